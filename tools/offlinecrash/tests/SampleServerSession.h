#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mapsdk/datastore/server/DataStoreServer.h"
#include "mapsdk/offline/manager/AbstractCacheUpdateManager.h"
#include "platform/core/http/Network.h"
#include "platform/core/thread/TaskScheduler.h"

namespace tesk::offlinecrash::crash_test {

/// Where a test's servers find the local platform service, and the network
/// and pool that they share one after another.
struct SampleEndpoints {
  std::string lookup_url;
  std::string catalogs_url;
  std::string token_url;
  std::string key_id;
  std::string secret;
  std::shared_ptr<http::Network> network;
  std::shared_ptr<thread::TaskScheduler> scheduler;
};

/// A data-store server over a pair of cache folders ("mutable" and
/// "protected" below one folder), online against the local platform
/// service, with blocking forms of the public operations that the crash
/// checks use. Each blocking call waits at most a minute and reports a
/// missing answer as a test failure. One thread.
class SampleServerSession {
 public:
  using LayerAnswers = std::map<std::string, quellan::datastore::AbstractDataStoreServer::LayerResponse>;
  using Manager = quellan::datastore::AbstractCacheUpdateManager;

  SampleServerSession(const SampleEndpoints& endpoints, const std::filesystem::path& folders);
  ~SampleServerSession();

  /// Initialize, then the network mode on.
  quellan::datastore::Error Start();

  quellan::datastore::DataStoreServer& Server() { return *server_; }
  Manager& Offline() { return *server_->GetCacheUpdateManager(); }

  /// GetAvailableVersion of the sample catalog in the protected cache.
  client::ApiResponse<std::int64_t, quellan::datastore::Error> ProtectedVersion();
  /// Adds the sample catalog at `version` with its patch catalog; none (and
  /// a failure) when refused.
  std::optional<quellan::datastore::CatalogHandle> AddCatalog(std::int64_t version);

  /// Every layer of `group` for one tile, from the caches only.
  LayerAnswers LoadGroup(quellan::datastore::CatalogHandle handle, std::uint64_t tile, const std::string& group);

  /// GetMapRegions, then a prefetch of every listed region for every layer
  /// group the regions offer; the prefetch's error.
  quellan::datastore::Error PrefetchAll(quellan::datastore::CatalogHandle handle);

  /// UpdateMapRegions; with `cancel` the returned context is cancelled as
  /// soon as the call returns.
  Manager::UpdateResponse Update(quellan::datastore::CatalogHandle handle,
                                 quellan::datastore::MapRegionsUpdateRequest request, bool cancel);

  /// RemoveMapRegions of every region of the catalog.
  Manager::RemoveMapRegionsResponse RemoveAll(quellan::datastore::CatalogHandle handle);

 private:
  const SampleEndpoints& endpoints_;
  std::unique_ptr<quellan::datastore::DataStoreServer> server_;
};

}  // namespace tesk::offlinecrash::crash_test
