#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "mapsdk/catalog/Catalog.h"
#include "mapsdk/catalog/ConfigurationData.h"
#include "mapsdk/catalog/LayersLayout.h"
#include "mapsdk/datastore/common/AggregatedCallbacksAsync.h"
#include "mapsdk/datastore/common/RequestsMerger.h"
#include "mapsdk/decoder/CatalogConfiguration.h"
#include "mapsdk/decoder/LayerDescriptors.h"
#include "platform/core/client/ApiError.h"
#include "platform/core/client/ApiNoResult.h"
#include "platform/core/client/ApiResponse.h"
#include "platform/core/client/CancellationContext.h"
#include "platform/core/client/FetchOptions.h"
#include "platform/core/client/NetworkStatistics.h"

namespace tesk::quellan::datastore {

/// Gets, decodes and keeps the configuration of one map catalog: the catalog
/// configuration (blob of partition "layer_groups") and the layer
/// descriptors (blob of "layer_descriptors") of layer "configuration", plus
/// the sorted list of layer names and the layers layout derived from the
/// configuration. Concurrent requests are merged at every step: one metadata
/// request in flight per catalog version, one blob request per data handle,
/// one decode of each kind per version. CacheOnly requests are never merged.
///
/// What a caller's cancel does to a merged download: the download runs
/// under a context of its own, not under the context of the caller that
/// started it. A caller that cancels leaves it and is answered cancelled at
/// once (a blob's caller through a catalog request of its own, as every
/// blob answer); every caller still waiting gets the download's own answer.
/// The download is cancelled only once every caller of it has cancelled
/// (the next caller then starts a new one), or when the catalog cancels its
/// requests (offline, shutdown). A decode is never cancelled.
///
/// Decoded objects are kept in memory together with the catalog version they
/// were decoded for; after the catalog changes version they are no longer
/// answered, and the next request fetches the new version's objects.
///
/// Ownership: the catalog owns the fetcher and must outlive it; before the
/// fetcher is destroyed the catalog must have cancelled and awaited its
/// pending requests, since their completions refer to the fetcher.
///
/// Threads: any. Every entry point answers exactly once, either before it
/// returns (from memory, on the caller's thread, with zero statistics) or
/// later on a task thread of the catalog. Errors are answers, never
/// exceptions; errors made here have code 0 (unknown), status -9 and are not
/// retryable. Log tag "Configuration".
class CatalogConfigurationFetcher {
 public:
  using CatalogConfigurationPtr = std::shared_ptr<::quellan::decoder::CatalogConfiguration>;
  using LayerDescriptorsPtr = std::shared_ptr<::quellan::decoder::LayerDescriptors>;
  using LayerNames = std::vector<std::string>;
  using LayersLayoutResult = std::pair<std::shared_ptr<const LayersLayout>, std::shared_ptr<const LayerNames>>;

  using CatalogConfigurationResponse =
      client::ApiResponse<CatalogConfigurationPtr, client::ApiError, client::NetworkStatistics>;
  using LayerDescriptorsResponse = client::ApiResponse<LayerDescriptorsPtr, client::ApiError>;
  using ConfigurationDataResponse =
      client::ApiResponse<ConfigurationData, client::ApiError, client::NetworkStatistics>;
  using LayersLayoutResponse = client::ApiResponse<LayersLayoutResult, client::ApiError, client::NetworkStatistics>;
  using FetchConfigurationResponse = client::ApiResponse<client::ApiNoResult, client::ApiError>;

  using CatalogConfigurationCallback = std::function<void(CatalogConfigurationResponse)>;
  using LayerDescriptorsCallback = std::function<void(LayerDescriptorsResponse)>;
  using ConfigurationDataCallback = std::function<void(ConfigurationDataResponse)>;
  using LayersLayoutCallback = std::function<void(const LayersLayoutResponse&)>;
  using FetchConfigurationCallback = std::function<void(FetchConfigurationResponse)>;

  explicit CatalogConfigurationFetcher(Catalog& catalog);
  virtual ~CatalogConfigurationFetcher();

  CatalogConfigurationFetcher(const CatalogConfigurationFetcher&) = delete;
  CatalogConfigurationFetcher& operator=(const CatalogConfigurationFetcher&) = delete;

  /// Always asks the metadata first. A CacheOnly caller stays on the cache
  /// for the blob as well; every other option reads the blob with
  /// OnlineIfNotFound.
  void GetCatalogConfiguration(client::FetchOptions fetch_option, client::CancellationContext context,
                               CatalogConfigurationCallback callback);
  void GetLayerDescriptors(client::FetchOptions fetch_option, client::CancellationContext context,
                           LayerDescriptorsCallback callback);
  /// From memory when both objects are decoded for the current version and
  /// the group is known; else downloads both. An unknown group is a success
  /// with a null group configuration.
  void GetLayerGroupConfiguration(const std::string& layer_group, client::FetchOptions fetch_option,
                                  client::CancellationContext context, ConfigurationDataCallback callback);
  void GetLayersLayout(client::FetchOptions fetch_option, client::CancellationContext context,
                       LayersLayoutCallback callback);
  /// Requests the metadata and both blobs with OnlineIfNotFound, even when
  /// the objects are decoded already; success or the first failure.
  void FetchConfiguration(client::CancellationContext context, FetchConfigurationCallback callback);

 private:
  using Partitions = dataservice::read::model::Partitions;
  using PartitionsResponse = dataservice::read::PartitionsResponse;
  using Blob = std::shared_ptr<std::vector<std::uint8_t>>;
  using BlobResponse = dataservice::read::DataResponse;
  using DescriptorsDownload = client::ApiResponse<LayerDescriptorsPtr, client::ApiError, client::NetworkStatistics>;
  using MetadataAggregator = AggregatedCallbacksAsync<Partitions>;
  using DataAggregator = AggregatedCallbacksAsync<Blob>;

  // The cached objects of one version; a member is null when it is not
  // decoded for that version.
  struct Snapshot {
    LayerDescriptorsPtr layer_descriptors;
    CatalogConfigurationPtr catalog_configuration;
    std::shared_ptr<const LayerNames> layer_names;
    std::shared_ptr<const LayersLayout> layers_layout;
  };

  Snapshot ReadCache(std::int64_t version) const;

  void FetchMetadata(std::int64_t version, client::FetchOptions fetch_option, client::CancellationContext context,
                     MetadataAggregator::Callback callback);
  void OnMetadataFetched(std::int64_t version, const std::shared_ptr<MetadataAggregator>& aggregator,
                         const PartitionsResponse& response);
  // Joins the download of the same data handle in flight; bounded by the
  // size `listed` gives.
  void FetchData(const dataservice::read::model::Partition& listed, client::FetchOptions fetch_option,
                 client::CancellationContext context, DataAggregator::Callback callback);
  void OnDataFetched(const std::string& data_handle, const std::shared_ptr<DataAggregator>& aggregator,
                     const BlobResponse& response);
  void FetchBlob(const dataservice::read::model::Partition& listed, client::FetchOptions fetch_option,
                 client::CancellationContext context, DataAggregator::Callback callback);

  void DownloadCatalogConfiguration(std::int64_t version, const Partitions& partitions,
                                    client::FetchOptions fetch_option, const Snapshot& snapshot,
                                    client::CancellationContext context, CatalogConfigurationCallback callback);
  void DownloadLayerDescriptors(std::int64_t version, const Partitions& partitions, client::FetchOptions fetch_option,
                                const Snapshot& snapshot, client::CancellationContext context,
                                std::function<void(DescriptorsDownload)> callback);
  void DownloadConfiguration(std::int64_t version, const Partitions& partitions, client::FetchOptions fetch_option,
                             const Snapshot& snapshot, client::CancellationContext context,
                             std::function<void(CatalogConfigurationResponse, DescriptorsDownload)> callback);

  CatalogConfigurationResponse DecodeCatalogConfiguration(std::int64_t version, const Blob& blob);
  DescriptorsDownload DecodeLayerDescriptors(std::int64_t version, const Blob& blob);
  ConfigurationData GetCachedLayerGroupConfiguration(std::int64_t version, const std::string& layer_group) const;

  Catalog& catalog_;
  mutable std::shared_mutex cache_lock_;
  LayerDescriptorsPtr layer_descriptors_;
  std::optional<std::int64_t> descriptors_version_;
  CatalogConfigurationPtr catalog_configuration_;
  std::shared_ptr<const LayerNames> layer_names_;
  std::shared_ptr<const LayersLayout> layers_layout_;
  std::optional<std::int64_t> configuration_version_;
  RequestsMerger<LayerDescriptorsPtr, std::optional<client::ErrorCode>> descriptors_merger_;
  RequestsMerger<CatalogConfigurationPtr, std::optional<client::ErrorCode>> configuration_merger_;
  std::mutex metadata_mutex_;
  // The metadata request in flight, by the catalog version it asks for.
  std::map<std::int64_t, std::shared_ptr<MetadataAggregator>> metadata_aggregators_;
  std::mutex data_mutex_;
  std::unordered_map<std::string, std::shared_ptr<DataAggregator>> data_aggregators_;
};

/// Whether both configuration partitions of `catalog` are in its cache at
/// its version; "layer_groups" is looked at only when "layer_descriptors" is
/// there.
bool IsConfigurationCached(Catalog& catalog);

}  // namespace tesk::quellan::datastore
