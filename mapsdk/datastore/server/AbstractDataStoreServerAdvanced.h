#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "mapsdk/datastore/common/TrafficStatistics.h"
#include "mapsdk/datastore/server/AbstractDataStoreServer.h"
#include "mapsdk/datastore/server/CatalogLink.h"
#include "mapsdk/datastore/common/EstimatedSizeRequest.h"
#include "mapsdk/datastore/server/PrefetchGroup.h"
#include "mapsdk/datastore/server/TileProtectionRequest.h"
#include "platform/core/client/AuthenticationSettings.h"

namespace quellan::decoder {
class AbstractSchemaDecoder;
}

namespace tesk::quellan::datastore {

class AbstractCacheUpdateManager;
struct LayerGroupSize;
/// One layer group's share of a download-size estimate.
using LayerGroupSizeEstimate = LayerGroupSize;

/// The server as the program that owns it reaches it: everything of
/// AbstractDataStoreServer, plus tile protection, prefetch groups and
/// catalog links, token providers, cache operations, size estimates,
/// statistics and release times. Same threading and error rules.
class AbstractDataStoreServerAdvanced : public AbstractDataStoreServer {
 public:
  using SizeEstimateCallback =
      std::function<void(client::ApiResponse<std::vector<LayerGroupSizeEstimate>, Error>)>;
  /// The catalog's release time on the steady clock.
  using ReleaseTimeCallback =
      std::function<void(client::ApiResponse<std::chrono::steady_clock::time_point, Error>)>;

  ~AbstractDataStoreServerAdvanced() override = default;

  virtual void Protect(const std::string& vkn, const TileProtectionRequest& request) = 0;
  /// Clears every tile protection of every catalog.
  virtual void Release() = 0;
  virtual void Release(const std::string& vkn, const TileProtectionRequest& request) = 0;
  virtual Error AddPrefetchGroup(CatalogHandle handle, PrefetchGroup group) = 0;
  virtual Error RemovePrefetchGroup(CatalogHandle handle, const std::string& master_layer_group) = 0;
  virtual bool AddLinkedCatalogs(const std::vector<CatalogLink>& links) = 0;
  virtual bool RemoveLinkedCatalogs(const std::vector<CatalogLink>& links) = 0;
  virtual bool SetTokenProvider(CatalogHandle handle,
                                client::AuthenticationSettings::TokenProviderCallback provider) = 0;
  virtual bool ClearCache() = 0;
  /// Not owned; lives as long as the server.
  virtual AbstractCacheUpdateManager* GetCacheUpdateManager() = 0;
  /// Not owned; lives as long as the server.
  virtual ::quellan::decoder::AbstractSchemaDecoder* GetDecoder() = 0;
  /// Bytes; 0 on every failure.
  virtual std::uint64_t GetCacheSize(cache::CacheType kind) = 0;
  virtual std::uint64_t SetCacheSize(std::uint64_t size_in_bytes) = 0;
  virtual StartAnswer GetEstimatedSize(CatalogHandle handle, EstimatedSizeRequest request,
                                       SizeEstimateCallback callback) = 0;
  /// The process-wide totals, the same for every server.
  virtual TrafficStatistics GetNetworkStatistics() = 0;
  virtual StartAnswer GetVersionReleaseTimePoint(CatalogHandle handle, ReleaseTimeCallback callback) = 0;
};

}  // namespace tesk::quellan::datastore
