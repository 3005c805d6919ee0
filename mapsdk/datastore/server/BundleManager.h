#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mapsdk/catalog/ConfigurationData.h"
#include "mapsdk/catalog/NonOwningPtr.h"
#include "mapsdk/datastore/common/Barrier.h"
#include "mapsdk/datastore/common/CatalogHandle.h"
#include "mapsdk/datastore/common/CatalogLoadRequest.h"
#include "mapsdk/datastore/common/EncodedTileData.h"
#include "mapsdk/datastore/common/Error.h"
#include "mapsdk/datastore/common/LayerLoadPayload.h"
#include "mapsdk/datastore/common/LayerLoadResult.h"
#include "mapsdk/datastore/common/LayerNamesRequest.h"
#include "mapsdk/datastore/common/PendingContexts.h"
#include "mapsdk/datastore/common/RequestsMerger.h"
#include "mapsdk/datastore/common/TileRequest.h"
#include "mapsdk/decoder/AbstractSchemaDecoder.h"
#include "mapsdk/decoder/LayerDescriptors.h"
#include "mapsdk/decoder/LayerGroupConfiguration.h"
#include "mapsdk/decoder/QuellanTile.h"
#include "platform/core/client/ApiNoResult.h"
#include "platform/core/client/ApiResponse.h"
#include "platform/core/client/CancellationContext.h"
#include "platform/core/client/FetchOptions.h"
#include "platform/core/client/NetworkStatistics.h"
#include "platform/core/geo/TileKey.h"
#include "platform/dataservice/read/AggregatedDataResult.h"

namespace tesk::quellan::datastore {

class CatalogManager;
class UlvoCatalog;

/// Serves the tiles of a catalog's layer groups out of bundles: finds the
/// bundle that holds a tile (the group's cached bundle index and cached
/// bundle first, then the catalog's aggregated tile data, cached and then
/// online unless the fetch option is CacheOnly), extracts the tile's layers
/// and decodes them per layer (LoadLayers) or into one QuellanTile
/// (GetDecodedTile), or hands out their encoded bytes (GetEncodedTile).
///
/// Ownership: the catalog manager is not owned and must outlive this
/// object; the decoder is shared. Every request registers in the manager's
/// own PendingContexts; the destructor cancels what is in flight and waits
/// until it has answered, so no continuation runs after the manager is gone.
///
/// Answers: each operation calls its callback exactly once (LoadLayers:
/// on_layer once per requested layer, then on_done once), on the thread that
/// completes the last step, or on the caller's thread when the answer is
/// known at once. The bundle index, partition and aggregated-data cache
/// reads of a lookup run, blocking, on the calling thread; nothing on that
/// thread waits for the network. No failure throws.
///
/// Threads: any thread may call any operation at any time; on_layer may be
/// called concurrently for different layer groups of one load.
/// Log tag "BundleManager".
class BundleManager {
 public:
  using Decoder = ::quellan::decoder::AbstractSchemaDecoder;
  using LayerDescriptorsPtr = std::shared_ptr<::quellan::decoder::LayerDescriptors>;
  using LayerGroupConfigurationPtr = std::shared_ptr<const ::quellan::decoder::LayerGroupConfiguration>;

  /// One layer group's configuration and the bundle that holds the tile. A
  /// failed bundle lookup is not a failure of the Data answer: it shows in
  /// `bundle`. A default Data has an invalid tile key and no bytes.
  struct Data {
    dataservice::read::AggregatedDataResponse bundle;
    LayerDescriptorsPtr layer_descriptors;
    LayerGroupConfigurationPtr layer_group_configuration;
  };

  using DataResponse = client::ApiResponse<Data, Error, client::NetworkStatistics>;
  using DataCallback = std::function<void(DataResponse)>;
  using DataMap = std::map<std::string, Data>;
  using DataMapResponse = client::ApiResponse<DataMap, Error, client::NetworkStatistics>;
  using DataMapCallback = std::function<void(DataMapResponse)>;

  using EncodedTileResponse = client::ApiResponse<EncodedTileData, Error>;
  using EncodedTileCallback = std::function<void(EncodedTileResponse)>;
  using DecodedTileResponse = client::ApiResponse<std::vector<::quellan::decoder::QuellanTile>, Error>;
  using DecodedTileCallback = std::function<void(DecodedTileResponse)>;
  using LayerNamesResponse = client::ApiResponse<std::vector<std::string>, Error>;
  using LayerNamesCallback = std::function<void(LayerNamesResponse)>;
  using ErrorCallback = std::function<void(Error)>;

  using LayerResponse = client::ApiResponse<LayerLoadResult, Error, LayerLoadPayload>;
  using LayerCallback = std::function<void(LayerResponse)>;
  using LoadDoneResponse = client::ApiResponse<client::ApiNoResult, Error, client::NetworkStatistics>;
  using LoadDoneCallback = std::function<void(LoadDoneResponse)>;
  using LayerGroupsCallback = std::function<void(std::vector<std::string>)>;

  /// `catalog_manager` is not owned. `political_view` goes to every bundle
  /// reader this manager opens.
  BundleManager(CatalogManager* catalog_manager, std::shared_ptr<Decoder> decoder,
                std::optional<std::string> political_view = std::nullopt);
  /// Cancels every request in flight and waits until each has answered.
  virtual ~BundleManager();

  BundleManager(const BundleManager&) = delete;
  BundleManager& operator=(const BundleManager&) = delete;

  /// The encoded payloads of the request's layers in its one layer group,
  /// with the buffers that keep their addresses alive; no byte is copied.
  virtual void GetEncodedTile(CatalogHandle catalog_handle, const TileRequest& request,
                              client::CancellationContext context, EncodedTileCallback callback);
  /// The decoded tile of the request's layer group (a list of one tile on
  /// success). Concurrent identical decodes run once.
  virtual void GetDecodedTile(CatalogHandle catalog_handle, const TileRequest& request,
                              client::CancellationContext context, DecodedTileCallback callback);
  /// The names of the layer group's layers at the request's level. An
  /// unknown catalog answers an empty list with kUnknownCatalogHandle.
  virtual void GetLayerNames(CatalogHandle catalog_handle, const LayerNamesRequest& request,
                             client::CancellationContext context, LayerNamesCallback callback);
  /// Fetches the layer group's configuration; answers its error alone.
  virtual void DownloadConfiguration(CatalogHandle catalog_handle, const std::string& layer_group,
                                     client::FetchOptions fetch_option, client::CancellationContext context,
                                     ErrorCallback callback);
  /// The per-catalog layer load: resolves the requested layers to layer
  /// groups, answers every requested layer once through `on_layer`, the
  /// sorted layer groups it touches through `on_layer_groups` (not called
  /// when none), and then calls `on_done` once. `layer_groups` are the
  /// preferred layer groups, passed on to the catalog unchanged.
  virtual void LoadLayers(CatalogHandle catalog_handle, const CatalogLoadRequest& request,
                          std::vector<std::string> layer_groups, LayerCallback on_layer,
                          client::CancellationContext context, LoadDoneCallback on_done,
                          LayerGroupsCallback on_layer_groups);
  /// Answers every layer of one group of a LoadLayers call from the group's
  /// data through `on_layer`, then arrives at `barrier`.
  virtual void ProcessLayerGroupData(DataResponse data, const CatalogLoadRequest& group_request,
                                     LayerLoadPayload payload_template, const LayerCallback& on_layer,
                                     const std::shared_ptr<Barrier>& barrier);
  /// Fetches the layer group's configuration and finds the bundle of `tile`
  /// at the same time; answers once both are in.
  virtual void FindBundle(NonOwningPtr<UlvoCatalog> catalog, CatalogHandle catalog_handle,
                          client::FetchOptions fetch_option, const std::string& layer_group,
                          const geo::TileKey& tile, client::CancellationContext context, DataCallback callback);

  /// The Data of the request's layer group, as a map of one entry.
  void GetData(CatalogHandle catalog_handle, const TileRequest& request, client::CancellationContext context,
               DataMapCallback callback);

  Decoder& GetDecoder() const { return *decoder_; }
  const std::optional<std::string>& GetPoliticalView() const { return political_view_; }
  /// The merger of concurrent identical decodes into a tile.
  RequestsMerger<::quellan::decoder::QuellanTile, bool>& GetDecodeMerger() { return decode_merger_; }

 private:
  CatalogManager* catalog_manager_;
  std::shared_ptr<Decoder> decoder_;
  RequestsMerger<::quellan::decoder::QuellanTile, bool> decode_merger_;
  PendingContexts pending_contexts_;
  std::optional<std::string> political_view_;
};

}  // namespace tesk::quellan::datastore
