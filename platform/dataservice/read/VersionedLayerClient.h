#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/client/ApiError.h"
#include "platform/core/client/ApiNoResult.h"
#include "platform/core/client/ApiResponse.h"
#include "platform/core/client/CancellationToken.h"
#include "platform/core/client/TeskClientSettings.h"
#include "platform/core/client/VKN.h"
#include "platform/core/geo/TileKey.h"
#include "platform/dataservice/read/AggregatedDataResult.h"
#include "platform/dataservice/read/DataRequest.h"
#include "platform/dataservice/read/DataServiceResponses.h"
#include "platform/dataservice/read/FutureWithToken.h"
#include "platform/dataservice/read/PartitionsRequest.h"
#include "platform/dataservice/read/PrefetchStatus.h"
#include "platform/dataservice/read/PrefetchTileResult.h"
#include "platform/dataservice/read/PrefetchTilesRequest.h"
#include "platform/dataservice/read/TileRequest.h"
#include "platform/dataservice/read/model/Partition.h"

namespace tesk::dataservice::read {

class VersionedLayerClientImpl;

/// Reads one layer of a versioned catalog: blobs by partition id or data
/// handle, partition metadata, tile metadata and the data of a tile or of
/// its closest ancestor. Every read answers exactly once, through its
/// callback or its future, also when cancelled or when the client goes.
/// Without a catalog version the first read resolves it, and it is kept.
class VersionedLayerClient {
 public:
  template <typename Response>
  using Callback = std::function<void(Response)>;

  VersionedLayerClient(client::VKN catalog, std::string layer_id, std::optional<std::int64_t> catalog_version,
                       client::TeskClientSettings settings);
  ~VersionedLayerClient();

  VersionedLayerClient(const VersionedLayerClient&) = delete;
  VersionedLayerClient& operator=(const VersionedLayerClient&) = delete;
  VersionedLayerClient(VersionedLayerClient&&) noexcept;
  VersionedLayerClient& operator=(VersionedLayerClient&&) noexcept;

  FutureWithToken<DataResponse> GetData(DataRequest request);
  client::CancellationToken GetData(DataRequest request, Callback<DataResponse> callback);
  FutureWithToken<PartitionsResponse> GetPartitions(PartitionsRequest request);
  client::CancellationToken GetPartitions(PartitionsRequest request, Callback<PartitionsResponse> callback);
  client::CancellationToken GetTileMetadata(TileRequest request, Callback<PartitionsResponse> callback);
  FutureWithToken<AggregatedDataResponse> GetAggregatedData(TileRequest request);
  client::CancellationToken GetAggregatedData(TileRequest request, Callback<AggregatedDataResponse> callback);

  // The streamed partition list and the cache operations.
  using PartitionCallback = std::function<void(model::Partition)>;
  using NoResultResponse = client::ApiResponse<client::ApiNoResult, client::ApiError>;

  /// Every partition of the layer, one at a time while the list downloads;
  /// then one answer. A retried download delivers earlier partitions again.
  client::CancellationToken StreamLayerPartitions(PartitionsRequest request, PartitionCallback partition_callback,
                                                  Callback<NoResultResponse> callback);

  /// Synchronous and without network; they refuse until the catalog
  /// version is known.
  bool RemoveFromCache(const geo::TileKey& tile);
  bool RemoveFromCache(const std::string& partition_id);
  NoResultResponse DeleteFromCache(const geo::TileKey& tile);
  NoResultResponse DeleteFromCache(const std::string& partition_id);
  bool IsCached(const geo::TileKey& tile, bool aggregated);
  bool IsCached(const std::string& partition_id);
  bool Protect(const std::vector<std::string>& partition_ids);
  bool Protect(const std::vector<geo::TileKey>& tiles);
  bool Release(const std::vector<std::string>& partition_ids);
  bool Release(const std::vector<geo::TileKey>& tiles);

 private:
  std::unique_ptr<VersionedLayerClientImpl> impl_;

 public:
  /// Fills the cache with the data of the requested tiles; reports progress
  /// after every tile and answers once.
  client::CancellationToken PrefetchTiles(PrefetchTilesRequest request, Callback<PrefetchTilesResponse> callback,
                                          Callback<PrefetchStatus> status_callback);
};

}  // namespace tesk::dataservice::read
