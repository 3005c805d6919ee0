/*
 * Wipes the protected cache by one of two routes. With an initialized manager and a sound cache,
 * the helper clears it while the job registry holds the catalogs it knows, and the journal is then
 * reset. Otherwise the storage is closed, its folder deleted and the storage attached again. Both
 * routes drop the init status only after success, so a recorded refusal outlives a failed attempt.
 */
#include <memory>
#include <mutex>
#include <string>

#include "mapsdk/catalog/CacheHelper.h"
#include "mapsdk/catalog/CatalogManager.h"
#include "mapsdk/datastore/common/RequestTagScope.h"
#include "mapsdk/offline/journal/MapRegionsCommonJournal.h"
#include "mapsdk/offline/manager/CacheUpdateManager.h"
#include "mapsdk/offline/manager/CacheUpdateManagerJobs.h"
#include "mapsdk/offline/manager/src/ProtectedFolder.h"
#include "mapsdk/offline/manager/src/ManagerLog.h"
#include "platform/cache/generalized/GeneralizedCache.h"
#include "platform/core/utils/Directory.h"

// Clearing the protected cache on the caller's request.

namespace tesk::quellan::datastore {

using manager_log::kLogTag;

Error CacheUpdateManager::ClearCache() {
  const RequestTagScope scope("ClearCache");
  const std::string path = settings_.cache_settings.disk_path_protected.value_or(std::string());
  // A pending update leaves the manager initialized, so it is cleared through the helper and not
  // by deleting the folder.
  if (!catalog_manager_.IsProtectedCacheCorrupted() && IsInitialized()) {
    return ClearThroughHelper(path);
  }
  return ClearByDeletingFolder(path);
}

Error CacheUpdateManager::ClearThroughHelper(const std::string& path) {
  const std::shared_ptr<CacheUpdateManagerJobs> jobs = GetJobs();
  const std::shared_ptr<MapRegionsCommonJournal> journal = GetJournal();
  const std::shared_ptr<CacheHelper> helper = GetCacheHelper();
  if (!jobs || !journal || !helper) {
    TESK_LOG_WARNING(kLogTag, "%s: not initialized, aborting operation", "ClearCache");
    return Error::kPreconditionFailed;
  }
  // Success does more than report: it marks the known catalogs as being cleared. Every path from
  // here on has to reach EndClearCache, since a return in between would leave those catalogs held.
  const Error guard = jobs->CheckNoActiveJob();
  if (guard != Error::kNone) {
    TESK_LOG_WARNING(kLogTag, "ClearCache: failed, other jobs ongoing, error=%s", ErrorToString(guard).c_str());
    return guard;
  }
  const Error cleared = helper->ClearProtectedCache();
  if (cleared != Error::kNone) {
    TESK_LOG_WARNING(kLogTag, "ClearCache: failed to clear the cache, error=%s, cache_path='%s'",
                     ErrorToString(cleared).c_str(), path.c_str());
  } else {
    TESK_LOG_INFO(kLogTag, "ClearCache: cache wiped out due to user request, cache_path='%s'", path.c_str());
    // After a failed wipe this is skipped, and both the journal and the recorded refusals stay as
    // they were.
    journal->Reset();
    ClearInitStatus();
  }
  jobs->EndClearCache();
  return cleared;
}

Error CacheUpdateManager::ClearByDeletingFolder(const std::string& path) {
  TESK_LOG_INFO(kLogTag, "ClearCache: cache is %s, deleting cache folder, cache_path='%s'",
                catalog_manager_.IsProtectedCacheCorrupted() ? "corrupted" : "not initialized", path.c_str());
  // Tested before the storage is touched, so a server without a configured protected path loses
  // nothing, not even its open storage.
  if (path.empty()) {
    TESK_LOG_WARNING(kLogTag, "ClearCache: can't remove cache folder, cache_path='%s'", path.c_str());
    return Error::kPreconditionFailed;
  }
  // Deleting the folder does not close a database open in it: the storage
  // would go on writing into deleted files, and the reopened one would sit
  // beside it. Nothing is deleted unless the storage is known closed. A
  // server whose caches never opened (its folder in use by another process)
  // knows nothing of what is open in the folder: it deletes nothing.
  const std::shared_ptr<GeneralizedCache> open = catalog_manager_.GetGeneralizedCache();
  if (!open) {
    TESK_LOG_WARNING(kLogTag, "ClearCache: the caches were never opened, nothing deleted, cache_path='%s'",
                     path.c_str());
    return Error::kPreconditionFailed;
  }
  if (!protected_folder::CloseStorage(*open)) {
    TESK_LOG_WARNING(kLogTag, "ClearCache: failed to close cache, cache_path='%s'", path.c_str());
    return Error::kPreconditionFailed;
  }
  if (!utils::Directory::Remove(path)) {
    TESK_LOG_WARNING(kLogTag, "ClearCache: can't remove cache folder, cache_path='%s'", path.c_str());
    return Error::kPreconditionFailed;
  }
  std::shared_ptr<GeneralizedCache> cache;
  {
    // AcquireGeneralizedCache writes cache_, hence the exclusive lock. The local copy keeps the
    // cache alive and lets AttachProtected run after the lock is released.
    std::unique_lock lock(lock_);
    if (!cache_) {
      AcquireGeneralizedCache();
    }
    cache = cache_;
  }
  if (!cache) {
    TESK_LOG_WARNING(kLogTag, "ClearCache: failed to initialize cache, cache_path='%s'", path.c_str());
    return Error::kPreconditionFailed;
  }
  if (!cache->AttachProtected()) {
    TESK_LOG_WARNING(kLogTag, "ClearCache: can't open cache after cache folder removal, cache_path='%s'",
                     path.c_str());
    return Error::kPreconditionFailed;
  }
  TESK_LOG_INFO(kLogTag, "ClearCache: cache was wiped out, cache_path='%s'", path.c_str());
  // The corruption flag falls only once the new storage is open; an earlier return keeps the next
  // ClearCache on this route. No journal is made here, so a manager that had none still needs
  // Initialize.
  catalog_manager_.SetProtectedCacheCorrupted(false);
  ClearInitStatus();
  return Error::kNone;
}

}  // namespace tesk::quellan::datastore
