#include "mapsdk/offline/manager/CacheUpdateManager.h"

#include <cstddef>
#include <mutex>
#include <sstream>
#include <utility>

#include "mapsdk/catalog/CacheHelper.h"
#include "mapsdk/catalog/CatalogManager.h"
#include "mapsdk/catalog/UpdateRepository.h"
#include "platform/cache/generalized/GeneralizedCache.h"
#include "platform/core/log/Log.h"

namespace tesk::quellan::datastore {
namespace {

constexpr char kLogTag[] = "CacheUpdateManager";

const char* ModeName(bool online) { return online ? "online" : "offline"; }

}  // namespace

CacheUpdateManager::CacheUpdateManager(CatalogManager& catalog_manager, const PreparedServerSettings& settings)
    : catalog_manager_(catalog_manager),
      scheduler_(settings.server_task_scheduler),
      settings_(settings),
      pending_requests_(std::make_shared<client::PendingRequests>()) {}

CacheUpdateManager::~CacheUpdateManager() { CancelAll(); }

Error CacheUpdateManager::Initialize() {
  std::unique_lock lock(lock_);
  if (catalog_manager_.IsProtectedCacheCorrupted()) {
    TESK_LOG_WARNING(kLogTag, "Initialize: protected cache is corrupted, aborting initialization");
    return Error::kProtectedCacheCorrupted;
  }
  std::shared_ptr<GeneralizedCache> cache = catalog_manager_.GetGeneralizedCache();
  if (cache != cache_) {
    cache_ = std::move(cache);
  }
  if (!cache_) {
    TESK_LOG_WARNING(kLogTag, "Initialize: failed to initialize cache");
    return Error::kNone;
  }
  initialized_ = true;
  TESK_LOG_INFO(kLogTag, "Initialized successfully");
  return Error::kNone;
}

bool CacheUpdateManager::IsInitialized() const {
  std::shared_lock lock(lock_);
  return initialized_;
}

client::ApiResponse<std::int64_t, Error> CacheUpdateManager::GetAvailableProtectedVersion(const std::string& vkn) {
  std::shared_ptr<GeneralizedCache> cache;
  {
    std::shared_lock lock(lock_);
    if (!initialized_) {
      TESK_LOG_WARNING(kLogTag, "GetAvailableProtectedVersion: not initialized, aborting operation");
      return Error::kPreconditionFailed;
    }
    cache = cache_;
  }
  UpdateRepository<GeneralizedCache> repository(cache.get());
  const std::optional<std::int64_t> version = repository.GetVersion(vkn, VersionKind::kOffline);
  if (!version) {
    TESK_LOG_WARNING(kLogTag, "No available version in the journal, vkn='%s'", vkn.c_str());
    return Error::kNotFound;
  }
  return *version;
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
  if (online_.exchange(online) == online) {
    TESK_LOG_INFO(kLogTag, "CacheUpdateManager is already in the %s mode", ModeName(online));
    return;
  }
  if (!online) {
    pending_contexts_.CancelPending();
  }
  if (std::shared_ptr<CacheHelper> helper = catalog_manager_.GetCacheHelper()) {
    helper->SetOnline(online);
  }
  TESK_LOG_INFO(kLogTag, "CacheUpdateManager is set to the %s mode", ModeName(online));
}

void CacheUpdateManager::ReleaseCatalog(CatalogHandle handle) {
  // No regions are parsed and no jobs run yet, so nothing is erased.
  TESK_LOG_INFO(kLogTag, "Catalog released, regions erased %s, active jobs erased %s, catalog_handle=%zu", "false",
                "false", static_cast<std::size_t>(handle));
}

void CacheUpdateManager::CancelAll() {
  pending_contexts_.CancelAllAndWait();
  pending_requests_->CancelAllAndWait();
}

}  // namespace tesk::quellan::datastore
