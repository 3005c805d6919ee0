/*
 * Sets up the offline map state over the protected cache and decides which operations may run on
 * it. Initialize obtains the cache, then the helper, the jobs and the journal, under an exclusive
 * hold of lock_; the getters take it shared and hand out shared pointers, so callers work on the
 * objects after the lock is released. A separate init status, under its own mutex, records why
 * operations are refused, and CheckPrecondition reads it before anything else. Mode changes and
 * catalog releases are passed on to the job registry.
 */
#include "mapsdk/offline/manager/CacheUpdateManager.h"

#include <cstddef>
#include <mutex>
#include <sstream>
#include <utility>

#include "mapsdk/catalog/CacheHelper.h"
#include "mapsdk/catalog/CatalogManager.h"
#include "mapsdk/catalog/UpdateRepository.h"
#include "mapsdk/offline/journal/MapRegionsCommonJournal.h"
#include "mapsdk/offline/journal/VirtualRegionsHelper.h"
#include "mapsdk/offline/manager/CacheUpdateManagerJobs.h"
#include "mapsdk/offline/manager/src/ManagerLog.h"
#include "platform/cache/generalized/GeneralizedCache.h"

namespace tesk::quellan::datastore {
namespace {

using manager_log::kLogTag;

const char* ModeName(bool online) { return online ? "online" : "offline"; }

const char* BoolName(bool value) { return value ? "true" : "false"; }

}  // namespace

CacheUpdateManager::CacheUpdateManager(CatalogManager& catalog_manager, const PreparedServerSettings& settings)
    : map_regions_data_(std::make_shared<MapRegionsCache>()),
      catalog_manager_(catalog_manager),
      scheduler_(settings.server_task_scheduler),
      settings_(settings),
      pending_requests_(std::make_shared<client::PendingRequests>()),
      virtual_regions_helper_(std::make_shared<VirtualRegionsHelper>()) {}

// Cancels and waits in the destructor body, while the members that pending work may use are still
// alive.
CacheUpdateManager::~CacheUpdateManager() { CancelAll(); }

// Holds lock_ exclusively to the end, so nothing called from here may use GetJobs, GetJournal,
// GetCacheHelper or IsInitialized, which take the same lock. The kPendingUpdate result is not a
// failed start: jobs and journal exist by then, and only the operations in the recorded mask are
// refused.
Error CacheUpdateManager::Initialize() {
  std::unique_lock lock(lock_);
  if (catalog_manager_.IsProtectedCacheCorrupted()) {
    TESK_LOG_WARNING(kLogTag, "Initialize: protected cache is corrupted, aborting initialization");
    SetProtectedCacheCorruptedStatus();
    return Error::kProtectedCacheCorrupted;
  }
  if (!AcquireGeneralizedCache()) {
    // The manager stays uninitialized and refuses every operation: say so
    // to the caller instead of reporting a start-up that did not happen.
    TESK_LOG_WARNING(kLogTag, "Initialize: failed to initialize cache");
    return Error::kPreconditionFailed;
  }
  UpdateRepository<GeneralizedCache> repository(cache_.get());
  CreateJobsAndJournal();
  if (!journal_) {
    TESK_LOG_WARNING(kLogTag, "Initialize: failed to initialize cache");
    return Error::kPreconditionFailed;
  }
  // A failure here is only logged, and initialization goes on with the journal as it is.
  if (!UpdatePoliticalView(*journal_, *cache_helper_)) {
    TESK_LOG_WARNING(kLogTag, "Initialize: failed to update political view");
  }
  if (repository.HasJournalBackup()) {
    TESK_LOG_WARNING(kLogTag, "Initialize: journal backup detected");
    const auto backup = repository.GetJournalBackup();
    // A backup that can't be read, or whose update names no catalog, counts as having no update
    // record, which blocks removal as well as prefetch.
    SetPendingUpdateStatus(backup.IsSuccessful() && !backup.GetResult().update.catalog_vkn.empty());
    return Error::kPendingUpdate;
  }
  TESK_LOG_INFO(kLogTag, "Initialized successfully");
  return Error::kNone;
}

bool CacheUpdateManager::IsInitialized() const {
  std::shared_lock lock(lock_);
  // The journal is made last in CreateJobsAndJournal, so a non-null one implies that the helper
  // and the jobs were set before it.
  return journal_ != nullptr;
}

// Writes cache_, so the caller must hold lock_ exclusively.
bool CacheUpdateManager::AcquireGeneralizedCache() {
  std::shared_ptr<GeneralizedCache> cache = catalog_manager_.GetGeneralizedCache();
  if (cache != cache_) {
    cache_ = std::move(cache);
  }
  return cache_ != nullptr;
}

// A helper already obtained is reused, while jobs and journal are made anew on each call. Without
// a helper both are left untouched, and Initialize detects the failure by the null journal.
void CacheUpdateManager::CreateJobsAndJournal() {
  if (!cache_helper_) {
    cache_helper_ = catalog_manager_.GetCacheHelper();
  }
  if (!cache_helper_) {
    return;
  }
  jobs_ = std::make_shared<CacheUpdateManagerJobs>(&catalog_manager_, &settings_, cache_helper_,
                                                   virtual_regions_helper_);
  journal_ = std::make_shared<MapRegionsCommonJournal>(catalog_manager_, *cache_helper_);
}

std::shared_ptr<CacheUpdateManagerJobs> CacheUpdateManager::GetJobs() const {
  std::shared_lock lock(lock_);
  return jobs_;
}

std::shared_ptr<MapRegionsCommonJournal> CacheUpdateManager::GetJournal() const {
  std::shared_lock lock(lock_);
  return journal_;
}

std::shared_ptr<CacheHelper> CacheUpdateManager::GetCacheHelper() const {
  std::shared_lock lock(lock_);
  return cache_helper_;
}

// Returns nullopt when the operation may go on. The init status is asked first because a corrupted
// cache can also leave the manager without a journal, and the caller should then get the
// corruption error, not kPreconditionFailed.
std::optional<Error> CacheUpdateManager::CheckPrecondition(CacheUpdateOperation operation) {
  const InitStatus status = GetInitStatus();
  if (status.Blocks(operation)) {
    const std::string name = CacheUpdateOperationName(operation);
    if (status.error == Error::kProtectedCacheCorrupted) {
      TESK_LOG_WARNING(kLogTag, "%s: protected cache is corrupted, aborting operation", name.c_str());
    } else if (status.error == Error::kPendingUpdate) {
      TESK_LOG_WARNING(kLogTag, "%s: pending update detected, aborting operation", name.c_str());
    }
    return status.error;
  }
  if (!IsInitialized()) {
    TESK_LOG_WARNING(kLogTag, "%s: not initialized, aborting operation", CacheUpdateOperationName(operation).c_str());
    return Error::kPreconditionFailed;
  }
  return std::nullopt;
}

void CacheUpdateManager::SetProtectedCacheCorruptedStatus() {
  std::lock_guard lock(init_status_mutex_);
  init_status_ = {Error::kProtectedCacheCorrupted, InitStatus::kAllOperations};
}

// Combines operation values into a bit mask: prefetch alone when there is an update record,
// prefetch and removal when there is none. The query for installed regions is added in neither
// case, as it can answer from the journal backup.
void CacheUpdateManager::SetPendingUpdateStatus(bool has_update_record) {
  std::uint32_t blocked = static_cast<std::uint32_t>(CacheUpdateOperation::kPrefetchMapRegions);
  if (!has_update_record) {
    blocked |= static_cast<std::uint32_t>(CacheUpdateOperation::kRemoveMapRegions);
  }
  std::lock_guard lock(init_status_mutex_);
  init_status_ = {Error::kPendingUpdate, blocked};
}

void CacheUpdateManager::ClearInitStatus() {
  std::lock_guard lock(init_status_mutex_);
  init_status_ = {};
}

InitStatus CacheUpdateManager::GetInitStatus() const {
  std::lock_guard lock(init_status_mutex_);
  return init_status_;
}

void CacheUpdateManager::SetOnline(bool online) {
  if (!IsInitialized()) {
    if (logging::Log::IsEnabled(logging::Level::kWarning, kLogTag)) {
      std::ostringstream text;
      text << "SetOnline(" << static_cast<const void*>(this) << ") Not initialized";
      TESK_LOG_WARNING(kLogTag, "%s", text.str().c_str());
    }
    return;
  }
  // The exchange sets the mode and returns the former one in a single step, so of several callers
  // asking for the same change only one carries it out. With online_ true, SetOnline(true) gets
  // true back and stops here, while SetOnline(false) goes on.
  if (online_.exchange(online) == online) {
    TESK_LOG_INFO(kLogTag, "CacheUpdateManager is already in the %s mode", ModeName(online));
    return;
  }
  // Going offline pauses the jobs and cancels pending contexts before the helper is switched.
  // Going online resumes no job here.
  if (!online) {
    if (const std::shared_ptr<CacheUpdateManagerJobs> jobs = GetJobs()) {
      jobs->PauseAll(true);
    }
    pending_contexts_.CancelPending();
  }
  if (const std::shared_ptr<CacheHelper> helper = GetCacheHelper()) {
    helper->SetOnline(online);
  }
  TESK_LOG_INFO(kLogTag, "CacheUpdateManager is set to the %s mode", ModeName(online));
}

void CacheUpdateManager::ReleaseCatalog(CatalogHandle handle) {
  const bool regions_erased =
      map_regions_data_->Locked([handle](std::map<CatalogHandle, MapRegionsData>& cache) {
        return cache.erase(handle) > 0;
      });
  // The map-regions lock is given back before the registry is asked.
  const std::shared_ptr<CacheUpdateManagerJobs> jobs = IsInitialized() ? GetJobs() : nullptr;
  const bool jobs_erased = jobs != nullptr && jobs->EraseCatalog(handle);
  TESK_LOG_INFO(kLogTag, "Catalog released, regions erased %s, active jobs erased %s, catalog_handle=%zu",
                BoolName(regions_erased), BoolName(jobs_erased), static_cast<std::size_t>(handle));
}

void CacheUpdateManager::CancelAll() {
  pending_contexts_.CancelAllAndWait();
  pending_requests_->CancelAllAndWait();
}

}  // namespace tesk::quellan::datastore
