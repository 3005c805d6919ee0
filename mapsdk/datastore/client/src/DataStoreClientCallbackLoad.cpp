/*
 * Loads whole tiles for callers with a callback, from one catalog or from all, and blocks the
 * calling thread until the server has answered. A load looks in decoded_tiles_ first: a valid
 * entry goes straight to the callback, an outdated one is copied and completed with its missing
 * layers, and a miss is downloaded. In a list of tiles the index is the client catalog handle, so
 * a catalog without data still takes up an empty tile. A load that ends in a retryable error other
 * than kIncompleteData returns it without writing the cache or running the callback.
 */
#include <algorithm>
#include <future>
#include <memory>
#include <utility>

#include "mapsdk/datastore/client/DataStoreClientImpl.h"
#include "mapsdk/datastore/common/RetryableError.h"
#include "mapsdk/datastore/client/src/ClientLog.h"
#include "mapsdk/datastore/client/src/LoadSteps.h"

namespace tesk::quellan::datastore {

// Turns the server's asynchronous load into a blocking one: the completion registered through
// pending_ fulfils a promise, and this thread waits on its future. The promise is shared because
// both the completion and this call hold it. A refused start returns its error before the wait.
DataStoreClientImpl::TileResponse DataStoreClientImpl::LoadFromServer(CatalogHandle server_handle,
                                                                      const TileRequest& request) {
  auto promise = std::make_shared<std::promise<TileResponse>>();
  std::future<TileResponse> future = promise->get_future();
  AbstractDataStoreServer* const server = server_.get();
  const std::optional<Error> refused = pending_.Add<TileResponse>(
      client::CancellationContext(),
      [&server, server_handle, &request](std::function<void(TileResponse)> completion) {
        return server->Load(server_handle, request, std::move(completion));
      },
      [promise](TileResponse answer) { promise->set_value(std::move(answer)); }, request.fetch_option);
  const std::string text = TileRequestToString(request);
  if (refused) {
    TESK_LOG_WARNING(client_log::kTag, "Cannot start loading a tile, server_catalog_handle=%zu, request=%s, error=%s",
                     static_cast<std::size_t>(server_handle), text.c_str(), ErrorToString(*refused).c_str());
    return *refused;
  }
  TileResponse answer = future.get();
  TESK_LOG(::tesk::logging::Level::kTrace, client_log::kTag, "A tile is loaded, server_catalog_handle=%zu, request=%s",
                 static_cast<std::size_t>(server_handle), text.c_str());
  return answer;
}

// Works on a copy of the handles, so the lock is not held while the tiles are checked.
bool DataStoreClientImpl::AreCachedTilesValid(const TileRequest& request, const Tiles& tiles) {
  std::vector<CatalogHandle> handles;
  {
    std::shared_lock<std::shared_mutex> lock(server_handles_mutex_);
    handles = server_handles_;
  }
  // A list shorter than the catalogs lacks the later ones: with 2 cached tiles and 3 catalogs the
  // answer is false, and the update then downloads index 2.
  if (tiles.size() < handles.size()) {
    return false;
  }
  if (!request.tile_key.IsValid() || tiles.empty()) {
    return true;
  }
  for (std::size_t i = 0; i < tiles.size(); ++i) {
    // A tile beyond the known catalogs is checked without a server handle instead of reading past
    // the end of the list.
    const std::optional<CatalogHandle> server_handle =
        i < handles.size() ? std::optional<CatalogHandle>(handles[i]) : std::nullopt;
    if (!IsCachedTileValid(i, server_handle, request, tiles[i])) {
      return false;
    }
  }
  return true;
}

// Appends one tile for each catalog from tiles.size() on, so the same loop serves a full download
// (empty list) and the completion of a cached one: with 2 tiles and 4 catalogs it loads only
// indexes 2 and 3. The shared lock is held across the blocking loads, which keeps index and handle
// matched; a writer of the handle list waits until the loop is done.
Error DataStoreClientImpl::DownloadCatalogTiles(const TileRequest& request, Tiles& tiles) {
  std::shared_lock<std::shared_mutex> lock(server_handles_mutex_);
  const std::string text = TileRequestToString(request);
  std::optional<Error> error;
  bool incomplete = false;
  for (std::size_t i = tiles.size(); i < server_handles_.size(); ++i) {
    if (!IsLoadAllowed(i, request.tile_key)) {
      TESK_LOG(::tesk::logging::Level::kTrace, client_log::kTag, "Cannot download a catalog tile %s, it is not allowed, catalog_handle=%zu",
                     request.tile_key.ToTileId().c_str(), i);
      // The empty tile keeps the following tiles at the index of their own catalog.
      tiles.emplace_back();
      continue;
    }
    TileResponse answer = LoadFromServer(server_handles_[i], request);
    if (answer.IsSuccessful()) {
      tiles.push_back(answer.MoveResult());
      continue;
    }
    const Error failure = answer.GetError();
    // Cancellation and retryable errors end the loop at once and leave the list short; the
    // remaining catalogs are not asked.
    if (failure == Error::kRequestCancelled) {
      return failure;
    }
    if (failure == Error::kIncompleteData) {
      incomplete = true;
      tiles.emplace_back();
      continue;
    }
    if (IsRetryableError(failure)) {
      TESK_LOG_DEBUG(client_log::kTag, "Failed to download a catalog tile, catalog_handle=%zu, request=%s, error=%s",
                     i, text.c_str(), ErrorToString(failure).c_str());
      return failure;
    }
    TESK_LOG_WARNING(client_log::kTag, "Failed to download a catalog tile, catalog_handle=%zu, request=%s, error=%s",
                     i, text.c_str(), ErrorToString(failure).c_str());
    tiles.emplace_back();
    // A permanent failure does not stop the other catalogs, and the last one is reported. It
    // outranks incomplete data: if catalog 0 is incomplete, 1 fails permanently and 2 succeeds,
    // the list holds two empty tiles and a loaded one, and the answer is the error of catalog 1.
    error = failure;
  }
  if (error) {
    return *error;
  }
  return incomplete ? Error::kIncompleteData : Error::kNone;
}

Error DataStoreClientImpl::DownloadTiles(const TileRequest& request, const TilesCallback& callback) {
  Tiles tiles;
  const Error error = DownloadCatalogTiles(request, tiles);
  const std::string text = TileRequestToString(request);
  if (error == Error::kNone || error == Error::kIncompleteData) {
    TESK_LOG(::tesk::logging::Level::kTrace, client_log::kTag, "A tile is downloaded, catalog_handle=all, request=%s", text.c_str());
  } else if (IsRetryableError(error)) {
    TESK_LOG_WARNING(client_log::kTag, "Failed to download a tile, please retry, catalog_handle=all, request=%s, error=%s",
                     text.c_str(), ErrorToString(error).c_str());
    return error;
  } else {
    TESK_LOG_WARNING(client_log::kTag, "Failed to download a tile, catalog_handle=all, request=%s, error=%s",
                     text.c_str(), ErrorToString(error).c_str());
  }
  // Reached after a permanent error as well: the caller gets the tiles that did load, with empty
  // ones for the failed catalogs, and learns of the error from the return value.
  decoded_tiles_.StoreTiles(request, tiles);
  callback(tiles);
  return error;
}

// Adds to the tile the layers that the request names and the tile lacks. It changes only the
// caller's copy; writing the cache is left to the caller. When nothing is missing, the server is
// not asked.
Error DataStoreClientImpl::UpdateCachedTile(std::size_t client_handle, const TileRequest& request,
                                            QuellanTile& tile) {
  const std::string text = TileRequestToString(request);
  std::optional<CatalogHandle> server_handle;
  {
    std::shared_lock<std::shared_mutex> lock(server_handles_mutex_);
    if (client_handle < server_handles_.size()) {
      server_handle = server_handles_[client_handle];
    }
  }
  NamesResponse missing = FindNewLayers(client_handle, server_handle, request, tile);
  if (!missing.IsSuccessful()) {
    TESK_LOG_WARNING(client_log::kTag, "Failed to find new layers to decode, catalog_handle=%zu, request=%s, error=%s",
                     client_handle, text.c_str(), ErrorToString(missing.GetError()).c_str());
    return missing.GetError();
  }
  if (missing.GetResult().empty()) {
    return Error::kNone;
  }
  // Asks only for the missing layers, each name once, and keeps the tile, group and fetch option
  // of the original request.
  TileRequest update{request.tile_key, request.layer_group, load_steps::DistinctLayerNames(missing.GetResult()), request.fetch_option};
  std::shared_lock<std::shared_mutex> lock(server_handles_mutex_);
  // The lock was released while the missing layers were sought, so the handle is checked again
  // under the new lock. This also catches a handle that the first lookup did not find.
  if (client_handle >= server_handles_.size()) {
    TESK_LOG_WARNING(client_log::kTag, "Cannot update layers, unknown catalog handle %zu, size=%zu", client_handle,
                     server_handles_.size());
    return Error::kUnknownCatalogHandle;
  }
  const CatalogHandle handle = server_handles_[client_handle];
  TileResponse answer = LoadFromServer(handle, update);
  if (answer.IsSuccessful()) {
    tile.MergeMissingLayers(answer.GetResult());
    return Error::kNone;
  }
  const Error error = answer.GetError();
  if (error == Error::kRequestCancelled) {
    TESK_LOG_DEBUG(client_log::kTag,
                   "Failed to load new layers, the request is cancelled, catalog_handle=%zu, "
                   "server_catalog_handle=%zu, request=%s",
                   client_handle, static_cast<std::size_t>(handle), text.c_str());
  } else {
    TESK_LOG_WARNING(client_log::kTag,
                     "Failed to load new layers, catalog_handle=%zu, server_catalog_handle=%zu, request=%s, error=%s",
                     client_handle, static_cast<std::size_t>(handle), text.c_str(), ErrorToString(error).c_str());
  }
  return error;
}

Error DataStoreClientImpl::UpdateCachedTiles(const TileRequest& request, Tiles& tiles) {
  for (std::size_t i = 0; i < tiles.size(); ++i) {
    if (!IsLoadAllowed(i, request.tile_key)) {
      continue;
    }
    const Error error = UpdateCachedTile(i, request, tiles[i]);
    // Incomplete data and a tile not found count as nothing to add: that catalog keeps its tile as
    // it was, the loop goes on, and neither error reaches the caller.
    if (error != Error::kNone && error != Error::kIncompleteData && error != Error::kNotFound) {
      const std::string text = TileRequestToString(request);
      TESK_LOG_WARNING(client_log::kTag, "Failed to update layers, catalog_handle=%zu, request=%s", i, text.c_str());
      return error;
    }
  }
  return Error::kNone;
}

// Completes the tiles already in the list first and then appends those of catalogs beyond its end.
// In the reverse order the update would also run over the tiles just downloaded.
Error DataStoreClientImpl::UpdateCachedResult(const TileRequest& request, Tiles& tiles) {
  const Error error = UpdateCachedTiles(request, tiles);
  if (error == Error::kNone) {
    return DownloadCatalogTiles(request, tiles);
  }
  const std::string text = TileRequestToString(request);
  TESK_LOG_WARNING(client_log::kTag, "Failed to update layers, catalog_handle=all, request=%s", text.c_str());
  return error;
}

Error DataStoreClientImpl::Load(const TileRequest& request, const TilesCallback& callback) {
  const std::string text = TileRequestToString(request);
  if (shut_down_.load()) {
    TESK_LOG_WARNING(client_log::kTag, "Cannot load a tile, DataStoreClient is shut down, catalog_handle=all, request=%s",
                     text.c_str());
    return Error::kForbidden;
  }
  if (request.layer_group.empty()) {
    TESK_LOG_ERROR(client_log::kTag, "Cannot load a tile, invalid arguments, catalog_handle=all, request=%s",
                   text.c_str());
    return Error::kInvalidArgument;
  }
  const std::shared_ptr<const Tiles> cached = decoded_tiles_.GetTiles(request);
  if (!cached) {
    return DownloadTiles(request, callback);
  }
  if (AreCachedTilesValid(request, *cached)) {
    TESK_LOG(::tesk::logging::Level::kTrace, client_log::kTag, "A tile is loaded from the cache, catalog_handle=all, request=%s", text.c_str());
    callback(*cached);
    return Error::kNone;
  }
  // The cached list is shared and const, so the update works on a copy, and other holders never
  // see a half-merged tile.
  Tiles copy = *cached;
  const Error error = UpdateCachedResult(request, copy);
  // Incomplete data and permanent errors go on to the store and the callback with whatever the
  // copy holds by then; the error is still returned.
  if (error != Error::kNone && error != Error::kIncompleteData) {
    if (IsRetryableError(error)) {
      TESK_LOG_WARNING(client_log::kTag,
                       "Failed to update a cached tile, please retry, catalog_handle=all, request=%s, error=%s",
                       text.c_str(), ErrorToString(error).c_str());
      return error;
    }
    TESK_LOG_WARNING(client_log::kTag, "Failed to update a cached tile, catalog_handle=all, request=%s, error=%s",
                     text.c_str(), ErrorToString(error).c_str());
  }
  decoded_tiles_.ReplaceTiles(request, copy);
  callback(copy);
  return error;
}

Error DataStoreClientImpl::Load(std::size_t client_handle, const TileRequest& request, const TileCallback& callback) {
  const std::string text = TileRequestToString(request);
  if (shut_down_.load()) {
    TESK_LOG_WARNING(client_log::kTag, "Cannot load a tile, DataStoreClient is shut down, catalog_handle=%zu, request=%s",
                     client_handle, text.c_str());
    return Error::kForbidden;
  }
  if (request.layer_group.empty()) {
    TESK_LOG_ERROR(client_log::kTag, "Cannot load a tile, invalid arguments, catalog_handle=%zu, request=%s",
                   client_handle, text.c_str());
    return Error::kInvalidArgument;
  }
  // Here a tile that is not allowed is an error and the callback does not run, whereas the load
  // over all catalogs delivers an empty tile in that place.
  if (!IsLoadAllowed(client_handle, request.tile_key)) {
    TESK_LOG_DEBUG(client_log::kTag, "Cannot load a tile %s, it is not allowed, catalog_handle=%zu",
                   request.tile_key.ToTileId().c_str(), client_handle);
    return Error::kForbidden;
  }
  const std::optional<CatalogHandle> server_handle = GetServerCatalogHandle(client_handle);
  if (!server_handle) {
    return Error::kUnknownCatalogHandle;
  }
  QuellanTile tile;
  Error error = Error::kNone;
  const std::shared_ptr<const Tiles> cached = decoded_tiles_.GetTiles(request);
  // A cached list can be too short for this catalog: handle 2 in a list of 2 tiles is treated as a
  // miss and loaded from the server.
  if (cached && client_handle < cached->size()) {
    const QuellanTile& cached_tile = (*cached)[client_handle];
    if (IsCachedTileValid(client_handle, server_handle, request, cached_tile)) {
      callback(cached_tile);
      return Error::kNone;
    }
    tile = cached_tile;
    error = UpdateCachedTile(client_handle, request, tile);
  } else {
    TileResponse answer = LoadFromServer(*server_handle, request);
    if (answer.IsSuccessful()) {
      tile = answer.MoveResult();
    } else {
      error = answer.GetError();
      if (error == Error::kRequestCancelled) {
        TESK_LOG_DEBUG(client_log::kTag,
                       "The load is cancelled, catalog_handle=%zu, server_catalog_handle=%zu, request=%s",
                       client_handle, static_cast<std::size_t>(*server_handle), text.c_str());
      } else {
        TESK_LOG_WARNING(client_log::kTag,
                         "Failed to load a tile, catalog_handle=%zu, server_catalog_handle=%zu, request=%s, error=%s",
                         client_handle, static_cast<std::size_t>(*server_handle), text.c_str(),
                         ErrorToString(error).c_str());
      }
    }
  }
  // Returning here keeps an empty or half-updated tile out of the cache, so that a retry does not
  // find it there.
  if (IsRetryableError(error)) {
    TESK_LOG_WARNING(client_log::kTag, "Failed to load a tile, please retry, catalog_handle=%zu, request=%s, error=%s",
                     client_handle, text.c_str(), ErrorToString(error).c_str());
    return error;
  }
  // After a permanent error the tile is empty if there was no cached one, or else the cached copy;
  // it is stored and delivered all the same, and the error is returned as well.
  decoded_tiles_.PutTile(client_handle, request, tile);
  callback(tile);
  if (error != Error::kNone) {
    TESK_LOG_WARNING(client_log::kTag, "Failed to load a tile, catalog_handle=%zu, request=%s, error=%s",
                     client_handle, text.c_str(), ErrorToString(error).c_str());
  }
  return error;
}

// Stores each catalog's tile in the cache and answers them as a list indexed by handle. Handles
// may have gaps: results for 0 and 3 start with a list of 2, which grows to 4 and leaves 1 and 2
// empty.
DataStoreClientImpl::Tiles DataStoreClientImpl::StoreCatalogTiles(const TileRequest& request,
                                                                  MultiRequestResult<QuellanTile> results) {
  Tiles tiles(results.size());
  for (auto& [handle, tile] : results) {
    // Must come before the move below, which gives the tile's content away.
    decoded_tiles_.PutTile(handle, request, tile);
    if (handle >= tiles.size()) {
      tiles.resize(handle + 1);
    }
    tiles[handle] = std::move(tile);
  }
  return tiles;
}

}  // namespace tesk::quellan::datastore
