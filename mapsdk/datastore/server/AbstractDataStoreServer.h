#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mapsdk/datastore/common/AddCatalogSettings.h"
#include "mapsdk/datastore/common/AssetsRequest.h"
#include "mapsdk/datastore/common/CatalogHandle.h"
#include "mapsdk/datastore/common/CatalogListEntry.h"
#include "mapsdk/datastore/common/Error.h"
#include "mapsdk/datastore/common/LayerLoadPayload.h"
#include "mapsdk/datastore/common/LayerLoadResult.h"
#include "mapsdk/datastore/common/LayerNamesRequest.h"
#include "mapsdk/datastore/common/LayerPayloadData.h"
#include "mapsdk/datastore/common/MultiRequestResult.h"
#include "mapsdk/datastore/common/PrefetchRequest.h"
#include "mapsdk/datastore/common/PrefetchResult.h"
#include "mapsdk/datastore/common/ServerLoadRequest.h"
#include "mapsdk/datastore/common/TileCacheRequest.h"
#include "mapsdk/datastore/common/TileRequest.h"
#include "mapsdk/decoder/CatalogConfiguration.h"
#include "mapsdk/decoder/LayerGroupConfiguration.h"
#include "mapsdk/decoder/QuellanTile.h"
#include "platform/cache/CacheType.h"
#include "platform/core/client/ApiNoResult.h"
#include "platform/core/client/ApiResponse.h"
#include "platform/core/client/CancellationContext.h"
#include "platform/core/client/CancellationToken.h"
#include "platform/core/client/FetchOptions.h"
#include "platform/dataservice/read/PrefetchStatus.h"

namespace quellan::decoder {
class LayerDescriptors;
}

namespace tesk::quellan::datastore {

struct ResourcePayloadData;

/// The data-store server as its clients reach it: catalogs by VKN and
/// handle, tile loads in all their forms, prefetches, assets, configuration
/// queries and the network mode. A client holds the server through a shared
/// pointer and needs nothing of it beyond this interface, so it never links
/// the server itself. AbstractDataStoreServerAdvanced adds what only the
/// program that owns the server calls (protection, prefetch groups, cache
/// operations, statistics).
///
/// Threads: any thread may call any operation. Callbacks run once (the load
/// callbacks as their comments say) on the caller's thread, the server's
/// pool or the platform's threads, never under a lock of the caller's. A
/// callback that throws is caught where the server calls it, logged as an
/// error naming it, and its request goes on as if it had returned.
///
/// Errors are values: an operation that cannot start answers its Error (or
/// false, nothing, an empty list) and never throws for expected failures. An
/// answer ApiResponse<CancellationToken, Error> carries the token that
/// cancels the started work; when it is a failure the callback is dropped
/// without being called.
///
/// Out of memory: a call that takes callbacks throws std::bad_alloc only
/// before anything of its work has started, and then none of its callbacks
/// is ever called, so the caller may let go of what they use or start the
/// call again. Once anything of it may answer, the call throws nothing: a
/// shortage from then on is answered through its callbacks (kUnknown, the
/// reason naming out of memory).
class AbstractDataStoreServer {
 public:
  using AddCatalogCallback = std::function<void(client::ApiResponse<CatalogHandle, Error>)>;
  using LayerResponse = client::ApiResponse<LayerLoadResult, Error, LayerLoadPayload>;
  using LayerCallback = std::function<void(LayerResponse)>;
  using DoneCallback = std::function<void(client::ApiResponse<client::ApiNoResult, Error>)>;
  using TileCallback = std::function<void(client::ApiResponse<::quellan::decoder::QuellanTile, Error>)>;
  using EncodedPayloads = std::map<CatalogHandle, std::vector<LayerPayloadData>>;
  using EncodedCallback = std::function<void(client::ApiResponse<EncodedPayloads, Error>)>;
  using AssetDataCallback = std::function<void(const ResourcePayloadData&)>;
  using AssetsCallback = std::function<void(client::ApiResponse<AssetsResult, Error>)>;
  using PrefetchCallback = std::function<void(client::ApiResponse<MultiRequestResult<PrefetchResult>, Error>)>;
  using PrefetchStatusCallback = std::function<void(CatalogHandle, const dataservice::read::PrefetchStatus&)>;
  using VersionCallback = std::function<void(client::ApiResponse<std::int64_t, Error>)>;
  using LayerNamesCallback = std::function<void(client::ApiResponse<std::vector<std::string>, Error>)>;
  using LayerGroupConfigurationCallback = std::function<void(
      client::ApiResponse<std::shared_ptr<const ::quellan::decoder::LayerGroupConfiguration>, Error>)>;
  using CatalogConfigurationCallback = std::function<void(
      client::ApiResponse<std::shared_ptr<const ::quellan::decoder::CatalogConfiguration>, Error>)>;
  using LayerDescriptorsCallback = std::function<void(
      client::ApiResponse<std::shared_ptr<const ::quellan::decoder::LayerDescriptors>, Error>)>;
  using StartAnswer = client::ApiResponse<client::CancellationToken, Error>;

  virtual ~AbstractDataStoreServer() = default;

  /// Adds a catalog in the background; the callback gets its handle.
  virtual client::CancellationToken AddCatalog(const std::string& vkn, AddCatalogSettings settings,
                                               AddCatalogCallback callback) = 0;
  /// Adds a catalog and waits for its handle.
  virtual client::ApiResponse<CatalogHandle, Error> AddCatalog(const std::string& vkn,
                                                               AddCatalogSettings settings) = 0;
  /// Gives back one reference of a catalog; the last one removes it.
  virtual Error ReleaseCatalog(CatalogHandle handle) = 0;
  /// The handle of an added catalog (without version: its highest version);
  /// `add_reference` counts one more reference, which ReleaseCatalog gives
  /// back.
  virtual std::optional<CatalogHandle> GetCatalogHandle(const std::string& vkn, std::optional<std::int64_t> version,
                                                        bool add_reference) = 0;
  /// One entry per known handle of the list; an empty list asks for all.
  virtual std::vector<CatalogListEntry> GetCatalogs(const std::vector<CatalogHandle>& handles) = 0;
  /// The version a cache can serve without the network. Blocking.
  virtual client::ApiResponse<std::int64_t, Error> GetAvailableVersion(const std::string& vkn,
                                                                     cache::CacheType kind) = 0;
  /// Loads the request's layers from every catalog it names: `on_layer` once
  /// per requested layer (from worker threads, possibly at once), then
  /// `on_done` exactly once, successful once every catalog has answered even
  /// when layers failed. A catalog whose work breaks off (out of memory)
  /// fails the layers it had not answered, kUnknown naming the cause: what
  /// those answers need is made when the load is accepted. `on_done`
  /// answers kUnknown when `on_layer` threw while it was told a failed
  /// layer, since that answer may not have been kept. May throw
  /// std::bad_alloc before it starts, answering nothing. Cancelling `context` cancels the whole load, and
  /// only it: a download it shares with other requests (the catalog's
  /// configuration, a patched bundle) goes on for them.
  virtual void Load(const ServerLoadRequest& request, LayerCallback on_layer, DoneCallback on_done,
                    client::CancellationContext context) = 0;
  /// The older form: one decoded tile of one layer group; the callback runs
  /// at most once. May throw std::bad_alloc before it starts, answering
  /// nothing.
  virtual StartAnswer Load(CatalogHandle handle, TileRequest request, TileCallback callback) = 0;
  /// The encoded payloads of a tile in several catalogs, answered once, after
  /// the last catalog: every catalog's payloads, or, when any catalog failed
  /// (or a handle is listed twice, kInvalidArgument), the first failure with
  /// its reason and no payloads. The payload addresses are valid while the
  /// callback runs.
  virtual client::CancellationToken LoadEncoded(std::vector<CatalogHandle> handles, TileRequest request,
                                                EncodedCallback callback) = 0;
  virtual StartAnswer LoadAssets(CatalogHandle handle, AssetsRequest request, AssetDataCallback data_callback,
                                 AssetsCallback callback) = 0;
  /// Prefetches a layer group's tiles in several catalogs; `status_callback`
  /// may be empty. Answered once, after the last catalog: the entries of the
  /// catalogs that succeeded, or, when none did, the first failure with its
  /// reason.
  virtual StartAnswer Prefetch(std::vector<CatalogHandle> handles, PrefetchRequest request, PrefetchCallback callback,
                               PrefetchStatusCallback status_callback) = 0;
  virtual StartAnswer PrefetchAssets(CatalogHandle handle, AssetsRequest request, AssetsCallback callback) = 0;
  virtual StartAnswer GetLatestVersion(CatalogHandle handle, VersionCallback callback) = 0;
  virtual StartAnswer GetLayerNames(CatalogHandle handle, LayerNamesRequest request, LayerNamesCallback callback) = 0;
  /// The three configuration queries answer every outcome, refusals
  /// included, through the callback, exactly once.
  virtual void GetLayerGroupConfiguration(CatalogHandle handle, const std::string& layer_group,
                                          LayerGroupConfigurationCallback callback,
                                          client::CancellationContext context,
                                          client::FetchOptions fetch_option) = 0;
  virtual void GetCatalogConfiguration(CatalogHandle handle, CatalogConfigurationCallback callback,
                                       client::CancellationContext context, client::FetchOptions fetch_option) = 0;
  virtual void GetLayerDescriptors(CatalogHandle handle, LayerDescriptorsCallback callback,
                                   client::CancellationContext context, client::FetchOptions fetch_option) = 0;
  /// Whether the cache can serve the tile without the network.
  virtual bool IsCached(CatalogHandle handle, const TileCacheRequest& request) = 0;
  virtual Error SetNetworkMode(bool online) = 0;
  virtual bool IsOnline() = 0;
};

}  // namespace tesk::quellan::datastore
