#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>

#include "mapsdk/datastore/common/CatalogHandle.h"
#include "mapsdk/datastore/common/Error.h"
#include "mapsdk/datastore/common/PendingContexts.h"
#include "mapsdk/datastore/common/PreparedServerSettings.h"
#include "mapsdk/offline/manager/AbstractCacheUpdateManager.h"
#include "platform/core/client/ApiResponse.h"
#include "platform/core/client/PendingRequests.h"

namespace tesk::quellan::datastore {

class CatalogManager;
class GeneralizedCache;

/// The data-store server's offline-regions manager: it keeps the protected
/// cache usable for offline work. The server creates one in its constructor
/// and drives it through the entries below: Initialize (once, only when a
/// protected cache path is set), SetOnline, ReleaseCatalog, the protected
/// catalog version and CancelAll before destruction.
///
/// Ownership: holds the server's CatalogManager by reference; the server
/// keeps it alive for the manager's whole life.
///
/// Threads: any. A reader/writer lock guards the initialized state;
/// Initialize holds it exclusively. Errors are answered as values; log tag
/// "CacheUpdateManager".
class CacheUpdateManager : public AbstractCacheUpdateManager {
 public:
  CacheUpdateManager(CatalogManager& catalog_manager, const PreparedServerSettings& settings);
  /// CancelAll, then the members go.
  ~CacheUpdateManager() override;
  CacheUpdateManager(const CacheUpdateManager&) = delete;
  CacheUpdateManager& operator=(const CacheUpdateManager&) = delete;

  /// kProtectedCacheCorrupted (manager stays uninitialized) when the catalog
  /// manager found the protected cache corrupted; kNone otherwise, also
  /// when the catalog manager holds no cache (manager stays uninitialized).
  Error Initialize();
  bool IsInitialized() const;
  /// The catalog's "<vkn>::offlineVersion" record; kNotFound without one,
  /// kPreconditionFailed before a successful Initialize.
  client::ApiResponse<std::int64_t, Error> GetAvailableProtectedVersion(const std::string& vkn);
  /// Ignored (with a warning) before initialization.
  void SetOnline(bool online);
  /// The server calls it when a catalog's last reference is gone.
  void ReleaseCatalog(CatalogHandle handle);
  /// Closes the request registry, cancels every request and task and waits
  /// for them.
  void CancelAll();

 private:
  CatalogManager& catalog_manager_;
  mutable std::shared_mutex lock_;
  bool initialized_ = false;
  std::shared_ptr<GeneralizedCache> cache_;
  std::shared_ptr<thread::TaskScheduler> scheduler_;
  PreparedServerSettings settings_;
  std::shared_ptr<client::PendingRequests> pending_requests_;
  PendingContexts pending_contexts_;
  std::atomic<bool> online_{true};
};

}  // namespace tesk::quellan::datastore
