#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/client/ApiError.h"
#include "platform/core/client/ApiLookupClient.h"
#include "platform/core/client/ApiNoResult.h"
#include "platform/core/client/ApiResponse.h"
#include "platform/core/client/CancellationContext.h"
#include "platform/core/client/CancellationToken.h"
#include "platform/core/client/TeskClientSettings.h"
#include "platform/core/client/VKN.h"
#include "platform/core/geo/TileKey.h"
#include "platform/dataservice/read/AggregatedDataResult.h"
#include "platform/dataservice/read/DataRequest.h"
#include "platform/dataservice/read/DataServiceResponses.h"
#include "platform/dataservice/read/FutureWithToken.h"
#include "platform/dataservice/read/PartitionsRequest.h"
#include "platform/dataservice/read/PrefetchPartitionsRequest.h"
#include "platform/dataservice/read/PrefetchPartitionsResult.h"
#include "platform/dataservice/read/PrefetchPartitionsStatus.h"
#include "platform/dataservice/read/PrefetchStatus.h"
#include "platform/dataservice/read/PrefetchTileResult.h"
#include "platform/dataservice/read/PrefetchTilesRequest.h"
#include "platform/dataservice/read/TaskSink.h"
#include "platform/dataservice/read/TileRequest.h"
#include "platform/dataservice/read/model/Partition.h"
#include "platform/dataservice/read/repositories/NamedMutexStorage.h"

namespace tesk::dataservice::read {

/// The work behind VersionedLayerClient: reads of one layer of one catalog
/// at one catalog version, each run as a task that answers exactly once.
/// The catalog version is given, or resolved by the first read that needs
/// it and then kept. The lookup client refers to the catalog and settings
/// members, so an instance never moves while it lives.
class VersionedLayerClientImpl {
 public:
  template <typename Response>
  using Callback = std::function<void(Response)>;

  VersionedLayerClientImpl(client::VKN catalog, std::string layer_id, std::optional<std::int64_t> catalog_version,
                           client::TeskClientSettings settings);
  virtual ~VersionedLayerClientImpl();

  VersionedLayerClientImpl(const VersionedLayerClientImpl&) = delete;
  VersionedLayerClientImpl& operator=(const VersionedLayerClientImpl&) = delete;

  /// Cancels every pending read without waiting; the client stays usable.
  virtual bool CancelPendingRequests();

  virtual FutureWithToken<DataResponse> GetData(TileRequest request);
  virtual client::CancellationToken GetData(TileRequest request, Callback<DataResponse> callback);
  virtual FutureWithToken<DataResponse> GetData(DataRequest request);
  virtual client::CancellationToken GetData(DataRequest request, Callback<DataResponse> callback);
  virtual FutureWithToken<PartitionsResponse> GetPartitions(PartitionsRequest request);
  virtual client::CancellationToken GetPartitions(PartitionsRequest request, Callback<PartitionsResponse> callback);
  virtual client::CancellationToken GetTileMetadata(TileRequest request, Callback<PartitionsResponse> callback);
  virtual FutureWithToken<AggregatedDataResponse> GetAggregatedData(TileRequest request);
  virtual client::CancellationToken GetAggregatedData(TileRequest request,
                                                      Callback<AggregatedDataResponse> callback);

  /// The catalog version every read uses.
  CatalogVersionResponse GetVersion(const std::optional<std::string>& billing_tag, client::FetchOptions fetch_option,
                                    client::CancellationContext context);

  // The streamed partition list and the cache operations.
  using PartitionCallback = std::function<void(model::Partition)>;
  using NoResultResponse = client::ApiResponse<client::ApiNoResult, client::ApiError>;

  /// Hands every partition of the layer to `partition_callback` while the
  /// list downloads, then answers `callback` once. Only the request's
  /// additional fields and billing tag count. A retried download delivers
  /// the partitions parsed before the retry again.
  virtual client::CancellationToken StreamLayerPartitions(PartitionsRequest request,
                                                          PartitionCallback partition_callback,
                                                          Callback<NoResultResponse> callback);

  /// Synchronous, cache only: they remove, test, protect and release what
  /// the reads stored for partitions and tiles, quad-tree records included.
  /// All refuse until the catalog version is known.
  virtual bool RemoveFromCache(const geo::TileKey& tile);
  virtual bool RemoveFromCache(const std::string& partition_id);
  virtual NoResultResponse DeleteFromCache(const geo::TileKey& tile);
  virtual NoResultResponse DeleteFromCache(const std::string& partition_id);
  /// With `aggregated`, a tile without an entry of its own is cached when
  /// its closest ancestor in the index has its blob cached.
  virtual bool IsCached(const geo::TileKey& tile, bool aggregated);
  virtual bool IsCached(const std::string& partition_id);
  virtual bool Protect(const std::vector<std::string>& partition_ids);
  virtual bool Protect(const std::vector<geo::TileKey>& tiles);
  virtual bool Release(const std::vector<std::string>& partition_ids);
  virtual bool Release(const std::vector<geo::TileKey>& tiles);

 private:
  template <typename Request, typename Response>
  using Read = Response (VersionedLayerClientImpl::*)(const Request&, client::CancellationContext);

  // One read as one task: the fetch-option rules, then the repositories.
  template <typename Request, typename Response>
  client::CancellationToken Schedule(Request request, Callback<Response> callback, std::uint32_t priority,
                                     Read<Request, Response> read);

  // The fetch-option rule and, for tile reads, the tile-key rule, in the
  // order the read gives them; then the catalog version.
  CatalogVersionResponse CheckAndResolve(client::FetchOptions fetch_option,
                                         const std::optional<std::string>& billing_tag,
                                         const std::optional<geo::TileKey>& tile, bool tile_key_first,
                                         const client::CancellationContext& context);

  DataResponse ReadData(const DataRequest& request, client::CancellationContext context);
  DataResponse ReadTileData(const TileRequest& request, client::CancellationContext context);
  PartitionsResponse ReadPartitions(const PartitionsRequest& request, client::CancellationContext context);
  PartitionsResponse ReadTileMetadata(const TileRequest& request, client::CancellationContext context);
  AggregatedDataResponse ReadAggregatedData(const TileRequest& request, client::CancellationContext context);

  client::VKN catalog_;
  std::string layer_id_;
  client::TeskClientSettings settings_;
  std::atomic<std::int64_t> catalog_version_;
  std::shared_ptr<client::ApiLookupClient> lookup_client_;
  repository::NamedMutexStorage mutex_storage_;
  TaskSink task_sink_;

  // Prefetch: fills the cache with the data of tiles or partitions through
  // the two-stage job chain, with a progress report after every item.
 public:
  virtual client::CancellationToken PrefetchTiles(PrefetchTilesRequest request,
                                                  Callback<PrefetchTilesResponse> callback,
                                                  Callback<PrefetchStatus> status_callback);
  virtual FutureWithToken<PrefetchTilesResponse> PrefetchTiles(PrefetchTilesRequest request,
                                                               Callback<PrefetchStatus> status_callback);
  virtual client::CancellationToken PrefetchPartitions(PrefetchPartitionsRequest request,
                                                       Callback<PrefetchPartitionsResponse> callback,
                                                       Callback<PrefetchPartitionsStatus> status_callback);
  virtual FutureWithToken<PrefetchPartitionsResponse> PrefetchPartitions(
      PrefetchPartitionsRequest request, Callback<PrefetchPartitionsStatus> status_callback);

 private:
  void RunPrefetchTiles(PrefetchTilesRequest request, const Callback<PrefetchTilesResponse>& callback,
                        Callback<PrefetchStatus> status_callback, client::CancellationContext operation,
                        const client::CancellationContext& context);
  void RunPrefetchPartitions(PrefetchPartitionsRequest request, const Callback<PrefetchPartitionsResponse>& callback,
                             Callback<PrefetchPartitionsStatus> status_callback, client::CancellationContext context);
  // One item's data: nothing for an empty handle, the cached blob promoted,
  // else downloaded and stored.
  DataResponse DownloadPrefetchData(const std::string& data_handle, const std::optional<std::string>& billing_tag,
                                    std::int64_t version, client::CancellationContext context);
};

}  // namespace tesk::dataservice::read
