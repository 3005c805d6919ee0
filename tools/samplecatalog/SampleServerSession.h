#pragma once

// A data-store server over one pair of cache folders that serves the sample
// catalog from a local platform service, driven through its public
// operations and its offline-regions manager only, for the offline suites.
//
// The blocking forms wait at most a minute for each asynchronous answer and
// report a missing answer as a GoogleTest failure (then answer kUnknown, or
// what they had gathered). Not thread-safe: one test thread drives it; the
// server's own pool answers. The session owns its server; the network and
// the pool come from the caller and may be shared by sessions one after
// another.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mapsdk/datastore/server/DataStoreServer.h"
#include "mapsdk/offline/manager/AbstractCacheUpdateManager.h"
#include "platform/core/client/FetchOptions.h"
#include "platform/core/geo/TileKey.h"
#include "platform/core/http/Network.h"
#include "platform/core/thread/TaskScheduler.h"

namespace tesk::samplecatalog {

class SampleServerSession {
 public:
  using LayerAnswers = std::map<std::string, quellan::datastore::AbstractDataStoreServer::LayerResponse>;
  using Manager = quellan::datastore::AbstractCacheUpdateManager;

  /// Where the server finds the local platform service and its key, and
  /// the network and pool that it runs on.
  struct Endpoints {
    std::string lookup_url;
    std::string catalogs_url;
    std::string token_url;
    std::string key_id;
    std::string secret;
    std::shared_ptr<http::Network> network;
    std::shared_ptr<thread::TaskScheduler> scheduler;
  };

  /// The mutable and the protected cache folder of one server.
  struct CacheFolders {
    std::string mutable_path;
    std::string protected_path;

    /// "mutable" and "protected" below `folder`.
    static CacheFolders Below(const std::filesystem::path& folder);
  };

  /// What a prefetch answered: every answer (one is expected) and the last
  /// status that each region reported.
  struct PrefetchOutcome {
    std::vector<Manager::PrefetchResponse> answers;
    std::map<std::uint64_t, quellan::datastore::MapRegionPrefetchStatus> last_status;
  };

  /// A server over `folders`; nothing runs before Start.
  SampleServerSession(Endpoints endpoints, const CacheFolders& folders);
  ~SampleServerSession();
  SampleServerSession(const SampleServerSession&) = delete;
  SampleServerSession& operator=(const SampleServerSession&) = delete;

  /// Initialize, then the network mode; Initialize's answer (the network
  /// mode's is kept, NetworkModeAnswer).
  quellan::datastore::Error Start(bool online = true);
  quellan::datastore::Error NetworkModeAnswer() const { return network_mode_; }

  Manager& CacheUpdateManager() { return *server_->GetCacheUpdateManager(); }

  /// GetAvailableVersion of the sample catalog in the protected cache.
  client::ApiResponse<std::int64_t, quellan::datastore::Error> ProtectedVersion();
  /// Adds the sample catalog at `version` with its patch catalog; none (and
  /// a failure) when refused.
  std::optional<quellan::datastore::CatalogHandle> AddCatalog(std::int64_t version);

  /// Every layer of `group` for one tile, by layer name, once the load is
  /// done.
  LayerAnswers LoadGroup(quellan::datastore::CatalogHandle handle, const geo::TileKey& tile,
                         const std::string& group, client::FetchOptions fetch = client::OnlineIfNotFound);

  Manager::MapRegionsResponse GetMapRegions(quellan::datastore::CatalogHandle handle);
  /// PrefetchMapRegions; a second answer would come right after the first.
  PrefetchOutcome Prefetch(quellan::datastore::CatalogHandle handle, std::vector<std::uint64_t> region_ids,
                           std::vector<std::string> groups);
  /// GetMapRegions, then a prefetch of every listed region for every layer
  /// group the regions offer; the prefetch's error.
  quellan::datastore::Error PrefetchAll(quellan::datastore::CatalogHandle handle);

  /// UpdateMapRegions; with `cancel` the returned context is cancelled as
  /// soon as the call returns.
  Manager::UpdateResponse Update(quellan::datastore::CatalogHandle handle,
                                 quellan::datastore::MapRegionsUpdateRequest request, bool cancel = false);

  /// RemoveMapRegions of `region_ids` (none: every region of the catalog).
  Manager::RemoveMapRegionsResponse Remove(quellan::datastore::CatalogHandle handle,
                                           std::vector<std::uint64_t> region_ids);

 private:
  Endpoints endpoints_;
  quellan::datastore::Error network_mode_ = quellan::datastore::Error::kUnknown;
  std::unique_ptr<quellan::datastore::DataStoreServer> server_;
};

}  // namespace tesk::samplecatalog
