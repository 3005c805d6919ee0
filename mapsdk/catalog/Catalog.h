#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "mapsdk/catalog/MutableTokenProvider.h"
#include "mapsdk/catalog/ReferenceCountObject.h"
#include "mapsdk/datastore/common/AddCatalogSettings.h"
#include "mapsdk/datastore/common/Error.h"
#include "mapsdk/datastore/common/PendingContexts.h"
#include "mapsdk/datastore/common/PrefetchRequest.h"
#include "platform/core/client/ApiError.h"
#include "platform/core/client/ApiNoResult.h"
#include "platform/core/client/ApiResponse.h"
#include "platform/core/client/CancellationContext.h"
#include "platform/core/client/FetchOptions.h"
#include "platform/core/client/TeskClientSettings.h"
#include "platform/core/client/VKN.h"
#include "platform/core/geo/TileKey.h"
#include "platform/dataservice/read/AggregatedDataResult.h"
#include "platform/dataservice/read/CatalogClient.h"
#include "platform/dataservice/read/DataRequest.h"
#include "platform/dataservice/read/DataServiceResponses.h"
#include "platform/dataservice/read/PrefetchStatus.h"
#include "platform/dataservice/read/PrefetchTileResult.h"
#include "platform/dataservice/read/VersionedLayerClient.h"
#include "platform/dataservice/read/model/Partition.h"
#include "platform/dataservice/read/model/Partitions.h"

namespace tesk::quellan::datastore {

/// One versioned catalog of the platform, opened at one version (or none,
/// then its readers resolve the latest) and held by the catalog manager. It
/// reads through clients it owns: one catalog client for versions and one
/// layer client per layer, made on first use and held in shared ownership, so
/// a client handed out by GetLayerClient stays valid after SetVersion (which
/// drops only the catalog's references; later reads use new clients).
///
/// Asynchronous reads take the caller's CancellationContext by value and a
/// callback, return nothing and answer the callback exactly once: with the
/// reader's answer, or the cancelled answer (ApiError code 1, status -5,
/// "Cancelled"). Each runs as a request registered in the catalog's
/// PendingContexts, so it is cancelled by the caller's context, by
/// CancelPendingRequests[AndWait] and the destructor (after which every
/// operation is answered "Cancelled" at once), and, unless it reads
/// CacheOnly, by SetOnline(false). The blocking reads look at the cache only.
/// Tiles protected through ProtectTiles are counted, so that the last of
/// several users releases them.
///
/// Threads: any. The catalog's reader/writer lock guards the version, the
/// layer clients and the tile counts; no callback is called under it. The
/// destructor cancels every request and returns once every callback has run.
class Catalog : public ReferenceCountObject {
 public:
  /// The per-catalog settings record; the base catalog reads only `version`.
  using CatalogSettings = AddCatalogSettings;
  template <typename Response>
  using Callback = std::function<void(Response)>;
  /// A release time: steady-clock nanoseconds whose count is the release
  /// time in milliseconds times 1,000,000. Not comparable with now().
  using TimePoint = std::chrono::time_point<std::chrono::steady_clock, std::chrono::nanoseconds>;
  using TimePointResponse = client::ApiResponse<TimePoint, client::ApiError>;
  using NoResultResponse = client::ApiResponse<client::ApiNoResult, client::ApiError>;
  using PartitionCallback = std::function<void(dataservice::read::model::Partition)>;
  using LayerClient = dataservice::read::VersionedLayerClient;
  using TokenProviderCallback = client::AuthenticationSettings::TokenProviderCallback;

  /// Opens the catalog named by `vkn` at `settings.version`. When the client
  /// settings carry authentication settings, their token provider is taken
  /// over by a replaceable one (SetTokenProvider), which every client of the
  /// catalog then asks.
  Catalog(const std::string& vkn, const CatalogSettings& settings, client::TeskClientSettings client_settings,
          bool online);
  /// Cancels every request and waits until each has answered.
  virtual ~Catalog();

  Catalog(const Catalog&) = delete;
  Catalog& operator=(const Catalog&) = delete;

  // Reads.
  virtual void GetLatestVersion(client::CancellationContext context,
                                Callback<dataservice::read::CatalogVersionResponse> callback);
  virtual client::ApiResponse<std::int64_t, Error> GetLatestVersionSync(bool cache_only,
                                                                       std::optional<std::int64_t> start_version);
  /// Answers from the cache when the time was stored before; else, online,
  /// asks the version list and stores the time.
  virtual void GetVersionReleaseTimePoint(client::CancellationContext context, std::int64_t version,
                                          Callback<TimePointResponse> callback);
  virtual client::ApiResponse<dataservice::read::model::Data, Error> GetDataSync(
      const std::string& layer, std::optional<std::string> partition_id, std::optional<std::string> data_handle);
  virtual void GetData(const std::string& layer, std::optional<std::string> partition_id,
                       std::optional<std::string> data_handle, client::FetchOptions fetch_option,
                       std::optional<std::uint32_t> priority, client::CancellationContext context,
                       Callback<dataservice::read::DataResponse> callback);
  /// The blob `metadata` names in `layer`, by its data handle; a download
  /// ends once it runs well past the size the metadata gives.
  virtual void GetPartitionData(const std::string& layer, const dataservice::read::model::Partition& metadata,
                                client::FetchOptions fetch_option, client::CancellationContext context,
                                Callback<dataservice::read::DataResponse> callback);
  virtual client::ApiResponse<dataservice::read::model::Partitions, Error> GetPartitionsSync(
      const std::string& layer, std::vector<std::string> partition_ids);
  virtual void GetPartitions(const std::string& layer, std::vector<std::string> partition_ids,
                             client::FetchOptions fetch_option, client::CancellationContext context,
                             Callback<dataservice::read::PartitionsResponse> callback);
  /// Online only. A retried download streams earlier partitions again: the
  /// partition callback must take duplicates.
  virtual void StreamPartitions(const std::string& layer, PartitionCallback partition_callback,
                                Callback<NoResultResponse> callback, client::CancellationContext context);
  virtual void GetAggregatedData(const std::string& layer, const geo::TileKey& tile,
                                 client::FetchOptions fetch_option, client::CancellationContext context,
                                 Callback<dataservice::read::AggregatedDataResponse> callback);
  virtual client::ApiResponse<dataservice::read::AggregatedDataResult, Error> GetAggregatedDataSync(
      const std::string& layer, const geo::TileKey& tile);
  virtual void GetTileMetadata(const std::string& layer, const geo::TileKey& tile,
                               client::FetchOptions fetch_option, client::CancellationContext context,
                               Callback<dataservice::read::PartitionsResponse> callback);
  /// Online only: the request's tiles of the layer named like its layer group.
  virtual void PrefetchTiles(const PrefetchRequest& request, client::CancellationContext context,
                             Callback<dataservice::read::PrefetchTilesResponse> callback,
                             Callback<dataservice::read::PrefetchStatus> status_callback);

  // Cache protection; all blocking.
  virtual client::ApiResponse<client::ApiNoResult, Error> DeletePartitionFromCache(const std::string& layer,
                                                                                   const std::string& partition_id);
  virtual client::ApiResponse<client::ApiNoResult, Error> DeleteTileFromCache(const std::string& layer,
                                                                              const geo::TileKey& tile);
  virtual bool ProtectPartitions(const std::string& layer, const std::vector<std::string>& partition_ids);
  virtual bool ProtectPartition(const std::string& layer, const std::string& partition_id);
  /// Counted: adds one to each tile's count (a tile listed twice, two) and
  /// protects them in every layer that has a client.
  virtual void ProtectTiles(const std::vector<geo::TileKey>& tiles);
  /// In one layer: with `force` every tile, else those that are counted.
  virtual void ProtectLayerTiles(const std::string& layer, const std::vector<geo::TileKey>& tiles, bool force);
  virtual bool IsPartitionProtected(const std::string& layer, const std::string& partition_id);
  virtual CatalogSettings GetSettings() const;
  virtual bool IsPartitionCached(const std::string& layer, const std::string& partition_id);
  virtual bool IsTileCached(const std::string& layer, const geo::TileKey& tile);
  virtual bool ReleasePartitions(const std::string& layer, const std::vector<std::string>& partition_ids);
  virtual bool ReleasePartition(const std::string& layer, const std::string& partition_id);
  /// In one layer: with `force` every tile, counts untouched; else counts
  /// down, and the tiles whose count reaches 0 are released in every layer
  /// that has a client.
  virtual void ReleaseLayerTiles(const std::string& layer, const std::vector<geo::TileKey>& tiles, bool force);

  /// The layer's client, made on first use at the current version.
  virtual std::shared_ptr<LayerClient> GetLayerClient(const std::string& layer);

  const client::VKN& GetVkn() const { return vkn_; }
  /// The version, -1 while none is set.
  std::int64_t GetVersion() const;
  /// Drops the catalog's layer clients; later reads use new ones at `version`.
  void SetVersion(std::int64_t version);
  /// Going offline cancels every request that does not read CacheOnly.
  void SetOnline(bool online);
  void SetTokenProvider(TokenProviderCallback provider);
  /// `requested` while online, CacheOnly while offline.
  client::FetchOptions ResolveFetchOption(client::FetchOptions requested) const;
  /// Closes the registry and cancels every request; no waiting.
  void CancelPendingRequests();
  /// Closes the registry, cancels every request and waits for their answers.
  void CancelPendingRequestsAndWait();
  /// Counts each listed tile down; those reaching 0 are released in every layer.
  void ReleaseTiles(const std::vector<geo::TileKey>& tiles);
  /// Releases every counted tile in every layer and forgets the counts.
  void ReleaseAllTiles();

 protected:
  bool IsOnline() const { return online_.load(); }
  PendingContexts& GetPendingContexts() { return pending_contexts_; }
  const client::TeskClientSettings& GetClientSettings() const { return client_settings_; }
  dataservice::read::CatalogClient& GetCatalogClient() { return *catalog_client_; }

 private:
  using LayerClients = std::unordered_map<std::string, std::shared_ptr<LayerClient>>;

  // Whether the tile is counted now (under state_lock_ shared).
  std::vector<geo::TileKey> CountedTiles(const std::vector<geo::TileKey>& tiles) const;
  // Counts down under the exclusive lock held by the caller; the tiles whose
  // count reached 0.
  std::vector<geo::TileKey> CountDown(const std::vector<geo::TileKey>& tiles);
  // Every layer client, for calls made while state_lock_ is held.
  void ReleaseInAllLayers(const std::vector<geo::TileKey>& tiles);
  // A cache-only client over the catalog's cache, for the blocking reads.
  std::unique_ptr<LayerClient> MakeCacheOnlyClient(const std::string& layer) const;
  // Starts `request` on the layer's client with `fetch_option` resolved;
  // the one path of the blob reads.
  void StartDataRead(const std::string& layer, dataservice::read::DataRequest request,
                     client::FetchOptions fetch_option, client::CancellationContext context,
                     Callback<dataservice::read::DataResponse> callback);
  void OnVersionTimePointFetched(dataservice::read::VersionInfosResponse response, std::int64_t version,
                                 const std::shared_ptr<cache::KeyValueCache>& cache, const std::string& key,
                                 const Callback<TimePointResponse>& callback) const;

  PendingContexts pending_contexts_;
  client::TeskClientSettings client_settings_;
  mutable std::shared_mutex state_lock_;
  std::atomic<bool> online_;
  std::optional<std::int64_t> version_;
  client::VKN vkn_;
  std::unique_ptr<dataservice::read::CatalogClient> catalog_client_;
  LayerClients layer_clients_;
  std::unordered_map<geo::TileKey, std::int32_t> protected_tiles_;
  std::mutex token_provider_mutex_;
  MutableTokenProvider token_provider_;
};

}  // namespace tesk::quellan::datastore
