#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <cstdint>
#include <functional>

#include "mapsdk/datastore/client/AsyncLoadStart.h"
#include "mapsdk/datastore/client/AsyncResult.h"
#include "mapsdk/datastore/client/CatalogsConfigurationRequest.h"
#include "mapsdk/datastore/client/ClientCatalogSettings.h"
#include "mapsdk/datastore/client/ConfigurationAsyncResult.h"
#include "mapsdk/datastore/client/TileLoadRequest.h"
#include "mapsdk/datastore/client/TileLoadResult.h"
#include "mapsdk/datastore/common/CatalogListEntry.h"
#include "mapsdk/datastore/common/AssetsRequest.h"
#include "mapsdk/datastore/common/Error.h"
#include "mapsdk/datastore/common/LayerPayloadData.h"
#include "mapsdk/datastore/common/MultiRequestResult.h"
#include "mapsdk/datastore/common/PrefetchRequest.h"
#include "mapsdk/datastore/common/PrefetchResult.h"
#include "mapsdk/datastore/common/TileRequest.h"
#include "mapsdk/datastore/server/AbstractDataStoreServer.h"
#include "mapsdk/decoder/QuellanTile.h"
#include "platform/dataservice/read/PrefetchStatus.h"
#include "platform/core/client/ApiResponse.h"

namespace tesk::quellan::datastore {

/// The data-store client as callers reach it: catalogs under the client's
/// own handles (0, 1, … in the order of successful additions), tile loads
/// answered from the client's LRUs or the server, and the client's
/// lifecycle. Expected failures come back as Error values, never as
/// exceptions; after Shutdown every operation refuses with kForbidden.
///
/// The whole-tile forms (Load with a callback, LoadAsync, TryLoad with a
/// callback) answer one decoded tile per catalog, indexed by client handle,
/// from the client's decoded-tile LRU completed with what a cached tile
/// lacks. A refused asynchronous call never calls its callback.
///
/// Out of memory: Load, LoadAsync and AsyncResult::Then may throw
/// std::bad_alloc, only before anything of their work has started: their
/// callbacks are then never called. Once anything may answer they throw
/// nothing, and a shortage is answered through the callback (kUnknown, the
/// reason naming out of memory).
class AbstractDataStoreClient {
 public:
  using QuellanTile = ::quellan::decoder::QuellanTile;
  using Tiles = std::vector<QuellanTile>;
  using TileCallback = std::function<void(const QuellanTile&)>;
  using TilesCallback = std::function<void(const Tiles&)>;
  using AsyncTileCallback = std::function<void(client::ApiResponse<QuellanTile, Error>)>;
  using AsyncTilesCallback = std::function<void(client::ApiResponse<Tiles, Error>)>;
  using Payloads = std::vector<LayerPayloadData>;
  /// The payload records are valid only while the callback runs.
  using EncodedCallback = std::function<void(const Payloads&)>;
  using EncodedAllCallback = std::function<void(const std::vector<Payloads>&)>;
  using PrefetchCallback = std::function<void(client::ApiResponse<PrefetchResult, Error>)>;
  using PrefetchStatusCallback = std::function<void(const dataservice::read::PrefetchStatus&)>;
  using PrefetchAllCallback = std::function<void(client::ApiResponse<MultiRequestResult<PrefetchResult>, Error>)>;
  using PrefetchAllStatusCallback = std::function<void(std::size_t, const dataservice::read::PrefetchStatus&)>;
  using StartAnswer = client::ApiResponse<client::CancellationToken, Error>;

  virtual ~AbstractDataStoreClient() = default;

  /// Looks the catalog up on the server (no download) and answers its new
  /// client handle.
  virtual client::ApiResponse<std::size_t, Error> AddCatalog(const std::string& vkn,
                                                             ClientCatalogSettings settings) = 0;
  virtual std::optional<std::size_t> GetCatalogHandle(const std::string& vkn) = 0;
  /// The server's descriptions of this client's catalogs, with client
  /// handles.
  virtual std::vector<CatalogListEntry> GetCatalogs() = 0;
  /// Blocks until the server answers.
  virtual client::ApiResponse<std::int64_t, Error> GetLatestVersion(std::size_t catalog_handle) = 0;
  /// Returns at once; the answer comes through AsyncResult::Then. Its
  /// token cancels this load alone: a download it shares with other loads
  /// goes on for them, so a load is answered kRequestCancelled only when it
  /// was cancelled itself: by its token, by the client's cancels, by going
  /// offline, or by its client or server going.
  virtual AsyncResult Load(TileLoadRequest request) = 0;
  /// Blocking whole-tile load of one catalog; the callback runs at most
  /// once, on this thread, and not after a retryable failure.
  virtual Error Load(std::size_t catalog_handle, const TileRequest& request, const TileCallback& callback) = 0;
  /// Blocking whole-tile load of every catalog, likewise.
  virtual Error Load(const TileRequest& request, const TilesCallback& callback) = 0;
  /// Returns at once; the callback never runs on this thread inside the
  /// call: an answer ready that early is given on a thread of the library
  /// once the call has returned, and a start that the server refuses
  /// answers its error here, the callback never called (kUnknown when that
  /// thread of the library cannot be started).
  virtual AsyncLoadStart LoadAsync(std::size_t catalog_handle, const TileRequest& request,
                                   AsyncTileCallback callback) = 0;
  /// Answers once, after the last catalog that started: a tile per catalog
  /// (empty for one without the tile: kNotFound, kIncompleteData), or the
  /// first other failure with its reason, after which no further catalog
  /// starts. Returns at once; the callback never runs on this thread inside
  /// the call, as the one-catalog form's: a catalog whose start the server
  /// refuses counts as that catalog's failure, so once accepted the load is
  /// answered through the callback (kUnknown refuses it here, the callback
  /// never called, when the library's answer thread cannot be started).
  virtual StartAnswer LoadAsync(const TileRequest& request, AsyncTilesCallback callback) = 0;
  /// Answers at once from what the client holds, or starts one download and
  /// answers kNotReady.
  virtual client::ApiResponse<TileLoadResult, Error> TryLoad(TileLoadRequest request) = 0;
  /// Polling whole-tile load of every catalog: kNotReady while downloads
  /// run; then the callback (on this thread) and kNone, or a failure once.
  virtual Error TryLoad(const TileRequest& request, const TilesCallback& callback) = 0;
  /// Blocking loads of a tile's encoded payloads.
  virtual Error LoadEncoded(std::size_t catalog_handle, const TileRequest& request,
                            const EncodedCallback& callback) = 0;
  virtual Error LoadEncoded(const TileRequest& request, const EncodedAllCallback& callback) = 0;
  /// Prefetches into the server's cache; both return at once. The form over
  /// every catalog answers once, after the last: the entries of the catalogs
  /// that succeeded, by client handle, or, when none did, the first failure
  /// with its reason (a catalog whose start was refused fails with that
  /// cause).
  virtual StartAnswer Prefetch(const PrefetchRequest& request, PrefetchAllCallback callback,
                               PrefetchAllStatusCallback status_callback) = 0;
  virtual StartAnswer Prefetch(std::size_t catalog_handle, const PrefetchRequest& request, PrefetchCallback callback,
                               PrefetchStatusCallback status_callback) = 0;
  virtual StartAnswer PrefetchAssets(std::size_t catalog_handle, const AssetsRequest& request,
                                     AbstractDataStoreServer::AssetsCallback callback) = 0;
  virtual StartAnswer LoadAssets(std::size_t catalog_handle, const AssetsRequest& request,
                                 AbstractDataStoreServer::AssetDataCallback data_callback,
                                 AbstractDataStoreServer::AssetsCallback callback) = 0;
  /// Answers once every requested catalog answered, in arrival order.
  virtual ConfigurationAsyncResult GetCatalogsConfiguration(const CatalogsConfigurationRequest& request) = 0;
  /// Whether the server's cache holds the tile's data of the layer group.
  virtual bool IsCached(std::size_t catalog_handle, const TileRequest& request) = 0;
  virtual void ClearCachedResults() = 0;
  /// Cancels the requests in flight that may use the network; whether any.
  virtual bool CancelPendingRequests() = 0;
  /// Answers every request in flight with kRequestCancelled, refuses all
  /// later work and empties the LRUs; the catalogs stay held until
  /// destruction.
  virtual void Shutdown() = 0;
  virtual bool IsOnline() = 0;
};

}  // namespace tesk::quellan::datastore
