#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mapsdk/catalog/AssetsCache.h"
#include "mapsdk/datastore/common/AssetsRequest.h"
#include "mapsdk/catalog/NonOwningPtr.h"
#include "mapsdk/catalog/ResourcePayloadData.h"
#include "mapsdk/datastore/common/CatalogHandle.h"
#include "mapsdk/datastore/common/EncodedTileData.h"
#include "mapsdk/datastore/common/Error.h"
#include "mapsdk/datastore/common/MultiRequestJoin.h"
#include "mapsdk/datastore/common/MultiRequestResult.h"
#include "mapsdk/datastore/common/TileRequest.h"
#include "mapsdk/decoder/CatalogConfiguration.h"
#include "platform/core/client/ApiResponse.h"
#include "platform/core/client/CancellationContext.h"
#include "platform/core/geo/TileKey.h"

namespace tesk::quellan::datastore {

class UlvoCatalog;

/// Loads assets (named files of file layers) for the data-store server:
/// groups the wanted assets by tile and layer group, serves what the assets
/// cache holds, reads the rest from each tile's bundle through the server's
/// encoded-tile read, decodes the file layers and hands each file's bytes to
/// the caller. PrefetchAssets only fetches those bundles into the catalog's
/// caches.
///
/// Stateless: every operation is static, and a call's state lives in the
/// callbacks of that call. The final callback runs exactly once, possibly
/// before the operation returns; the answer is a success whose lists say
/// which ids loaded and which failed (invalid ids first), or kRequestCancelled
/// once the returned collector is cancelled before every entry answered.
/// The operations return the call's collector, whose Cancel stops the call,
/// or null when the call had nothing to ask and was answered at once.
///
/// Threads: the per-resource callback runs on the calling thread for cached
/// assets and on the threads that deliver the bundle reads for the others,
/// so one call's callbacks may run concurrently. Its bytes are valid only
/// during the call. Log tag "LoadAssetsManager".
class LoadAssetsManager {
 public:
  /// One tile and layer group of a call, with its resources in request order.
  struct TileResources {
    geo::TileKey tile_key;
    std::string layer_group;
    std::vector<ResourceRequest> resources;
  };
  using TileResourcesList = std::vector<TileResources>;
  using AssetsResponse = client::ApiResponse<AssetsResult, Error>;
  /// The join of one call's entries, keyed by entry index.
  using Collector = MultiRequestJoin<MultiRequestResult<AssetsResult>>;
  using ResourceCallback = std::function<void(const ResourcePayloadData&)>;
  using FinalCallback = std::function<void(AssetsResponse)>;
  using EncodedTileResponse = client::ApiResponse<EncodedTileData, Error>;
  /// The server's encoded-tile read of one catalog (its bundle manager's
  /// GetEncodedTile): answers the callback once.
  using EncodedTileReader = std::function<void(CatalogHandle, const TileRequest&, client::CancellationContext,
                                               std::function<void(EncodedTileResponse)>)>;
  using Configuration = std::shared_ptr<::quellan::decoder::CatalogConfiguration>;

  /// The layer name of a layer text: what stands before its last '-', or
  /// the whole text without one.
  static std::string LayerName(const std::string& layer);

  /// Splits the resources into entries by tile (in order of first
  /// appearance) and layer group (likewise within a tile). Ids that are
  /// empty, whose layer has no layer group, or all of them without a
  /// configuration, go to `invalid_ids` in that order.
  static std::shared_ptr<TileResourcesList> CategorizeResourceIds(const Configuration& configuration,
                                                                  const std::vector<ResourceRequest>& resources,
                                                                  std::vector<std::string>& invalid_ids);

  /// Loads the assets: cached ones on this thread, the others from one
  /// bundle read per entry with the request's fetch option.
  static std::shared_ptr<Collector> LoadAssets(CatalogHandle catalog_handle, NonOwningPtr<UlvoCatalog> catalog,
                                               const Configuration& configuration, const AssetsRequest& request,
                                               const EncodedTileReader& read_encoded_tile, AssetsCache* assets_cache,
                                               ResourceCallback resource_callback, FinalCallback final_callback);

  /// Prefetches the bundles of the assets' tiles; an entry counts as
  /// prefetched when the first result of its prefetch succeeded.
  static std::shared_ptr<Collector> PrefetchAssets(NonOwningPtr<UlvoCatalog> catalog,
                                                   const Configuration& configuration, const AssetsRequest& request,
                                                   FinalCallback final_callback);
};

}  // namespace tesk::quellan::datastore
