#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "mapsdk/catalog/CacheHelper.h"
#include "mapsdk/catalog/CatalogManager.h"
#include "mapsdk/datastore/common/LogArguments.h"
#include "mapsdk/datastore/common/RepairLock.h"
#include "mapsdk/datastore/common/RequestTagScope.h"
#include "mapsdk/offline/manager/CacheUpdateManager.h"
#include "mapsdk/offline/manager/CacheUpdateManagerJobs.h"
#include "mapsdk/offline/manager/src/ManagerLog.h"
#include "mapsdk/offline/manager/src/ProtectedFolder.h"
#include "platform/cache/CacheSettings.h"
#include "platform/cache/generalized/GeneralizedCache.h"
#include "platform/core/utils/Directory.h"

// Repairing the protected cache and reopening the manager on it.

namespace tesk::quellan::datastore {
namespace {

using manager_log::kLogTag;

/// The answer of a repair refused before it touched anything (an update is
/// pending, or a job holds the cache): the caller repeats it later. It is
/// the value that kNoSpaceLeft, which asks the same of the caller, carries.
constexpr RepairStatus kRepairLater = static_cast<RepairStatus>(6);

}  // namespace

std::string CatalogRepairResultToString(const CatalogRepairResult& result) {
  return "('" + result.catalog_vkn + "', " + RepairStatusToString(result.status) + ")";
}

CacheUpdateManager::RepairResponse CacheUpdateManager::RepairAndOpenCache(const std::vector<std::string>& catalogs) {
  const RequestTagScope scope("RepairAndOpenCache");
  if (GetInitStatus().error == Error::kPendingUpdate) {
    TESK_LOG_WARNING(kLogTag, "RepairAndOpenCache: pending update, aborting repair");
    return kRepairLater;
  }
  const std::string path = settings_.cache_settings.disk_path_protected.value_or(std::string());
  if (path.empty()) {
    TESK_LOG_WARNING(kLogTag, "RepairAndOpenCache: protected cache path empty, aborting repair");
    return RepairStatus::kInvalidPath;
  }
  if (IsFolderReadOnly(path)) {
    TESK_LOG_WARNING(kLogTag, "RepairAndOpenCache: r/w permissions missing, aborting repair, cache_path='%s'",
                     path.c_str());
    return RepairStatus::kInvalidPath;
  }
  // A running job holds the protected cache: the validation could not lock
  // it, and a wipe would delete the job's data under it. The registry's clear
  // mark keeps new jobs of known catalogs out until the repair ends.
  const std::shared_ptr<CacheUpdateManagerJobs> jobs = GetJobs();
  if (jobs) {
    const Error guard = jobs->CheckNoActiveJob();
    if (guard != Error::kNone) {
      TESK_LOG_WARNING(kLogTag, "RepairAndOpenCache: other jobs ongoing, aborting repair, error=%s, cache_path='%s'",
                       ErrorToString(guard).c_str(), path.c_str());
      return kRepairLater;
    }
  }
  RepairResponse response = RepairUnderMarker(path, catalogs);
  if (jobs) {
    jobs->EndClearCache();
  }
  return response;
}

CacheUpdateManager::RepairResponse CacheUpdateManager::RepairUnderMarker(const std::string& path,
                                                                         const std::vector<std::string>& catalogs) {
  // A server without caches (one whose folder another process holds) has
  // nothing to repair: it leaves no marker, which would make the holder's
  // next open report an interrupted repair.
  const std::shared_ptr<GeneralizedCache> cache = catalog_manager_.GetGeneralizedCache();
  if (!cache) {
    TESK_LOG_WARNING(kLogTag, "RepairAndOpenCache: failed to get corrupted cache, cache_path='%s'", path.c_str());
    return RepairStatus::kBrokenDb;
  }
  if (!RepairLock::Create(path)) {
    TESK_LOG_WARNING(kLogTag, "RepairAndOpenCache: failed to create repair lock, aborting repair, cache_path='%s'",
                     path.c_str());
    return RepairStatus::kInvalidPath;
  }
  TESK_LOG_INFO(kLogTag, "RepairAndOpenCache: starting protected cache repair, cache_path='%s'", path.c_str());

  ProtectedCacheValidator::RepairResponse validated;
  {
    auto helper = std::make_shared<CacheHelper>(cache, settings_, cache::kVerifyChecksums);
    // The validation answers kBrokenDb also when it cannot lock the cache,
    // which says nothing about the database: that answer must not wipe the
    // folder, so the lock is taken (and held across the validation) here.
    const Error locked = helper->Lock();
    if (!helper->IsLocked()) {
      TESK_LOG_WARNING(kLogTag, "RepairAndOpenCache: failed to lock protected cache, error=%s, cache_path='%s'",
                       ErrorToString(locked).c_str(), path.c_str());
      return locked == Error::kNoSpaceLeft ? RepairStatus::kNoSpaceLeft : RepairStatus::kBrokenDb;
    }
    validated = ValidateProtectedCache(helper, catalogs);
    helper->Release();
  }

  if (validated.IsSuccessful()) {
    if (!RepairLock::Remove(path)) {
      TESK_LOG_WARNING(kLogTag, "RepairAndOpenCache: failed to release repair lock, cache_path='%s'", path.c_str());
      return RepairStatus::kInvalidPath;
    }
    std::vector<CatalogRepairResult> results;
    std::vector<std::string> texts;
    for (const auto& [vkn, status] : validated.GetResult()) {
      results.push_back({vkn, status});
      texts.push_back(CatalogRepairResultToString(results.back()));
    }
    TESK_LOG_INFO(kLogTag, "RepairAndOpenCache: protected cache repair completed, cache_path='%s', status=[%s]",
                  path.c_str(), JoinForLog(texts).c_str());
    OnCacheRepaired();
    return results;
  }
  if (validated.GetError() == RepairStatus::kBrokenDb) {
    return WipeBrokenCache(*cache, path);
  }
  TESK_LOG_WARNING(kLogTag, "RepairAndOpenCache: protected cache repair failed, cache_path='%s', error=%s",
                   path.c_str(), RepairStatusToString(validated.GetError()).c_str());
  return validated.GetError();
}

CacheUpdateManager::RepairResponse CacheUpdateManager::WipeBrokenCache(GeneralizedCache& cache,
                                                                       const std::string& path) {
  TESK_LOG_WARNING(kLogTag, "RepairAndOpenCache: database is broken, deleting the cache, cache_path='%s'",
                   path.c_str());
  if (!protected_folder::CloseStorage(cache)) {
    TESK_LOG_WARNING(kLogTag, "RepairAndOpenCache: failed to close cache, cache_path='%s'", path.c_str());
    return RepairStatus::kInvalidPath;
  }
  if (!utils::Directory::Remove(path)) {
    TESK_LOG_WARNING(kLogTag, "RepairAndOpenCache: can't remove cache folder, cache_path='%s'", path.c_str());
    return RepairStatus::kInvalidPath;
  }
  if (!cache.AttachProtected()) {
    TESK_LOG_WARNING(kLogTag, "RepairAndOpenCache: can't open empty cache, cache_path='%s'", path.c_str());
    return RepairStatus::kInvalidPath;
  }
  TESK_LOG_WARNING(kLogTag, "RepairAndOpenCache: cache wiped out, cache_path='%s'", path.c_str());
  OnCacheRepaired();
  return RepairStatus::kBrokenDb;
}

void CacheUpdateManager::OnCacheRepaired() {
  catalog_manager_.SetProtectedCacheCorrupted(false);
  {
    std::unique_lock lock(lock_);
    AcquireGeneralizedCache();
    CreateJobsAndJournal();
  }
  if (!UpdatePoliticalView()) {
    TESK_LOG_WARNING(kLogTag, "OnCacheRepaired: failed to update political view");
  }
  ClearInitStatus();
}

ProtectedCacheValidator::RepairResponse CacheUpdateManager::ValidateProtectedCache(
    const std::shared_ptr<CacheHelper>& helper, const std::vector<std::string>& catalogs) {
  return ProtectedCacheValidator(helper).RepairCache(catalogs);
}

bool CacheUpdateManager::IsFolderReadOnly(const std::string& path) const {
  return utils::Directory::IsReadOnly(path);
}

}  // namespace tesk::quellan::datastore
