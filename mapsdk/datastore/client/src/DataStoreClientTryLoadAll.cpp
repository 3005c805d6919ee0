/*
 * Loads a tile from all catalogs by polling, with one download per catalog that needs it. TryLoad
 * looks in turn at the running downloads, the decoded tiles and the stored failures, and starts
 * downloads when none of them settles the call. StartTryLoadDownloads marks a catalog as pending
 * while it works on it and clears the mark last on its own exits; a started download's answer goes
 * to OnTryLoadTileDownloaded.
 */
#include <algorithm>
#include <memory>
#include <utility>

#include "mapsdk/datastore/client/DataStoreClientImpl.h"
#include "mapsdk/datastore/common/RetryableError.h"
#include "mapsdk/datastore/client/src/ClientLog.h"
#include "mapsdk/datastore/client/src/LoadSteps.h"

namespace tesk::quellan::datastore {

// The callback runs on the calling thread before the return, and not at all for kNotReady. It can
// also run together with an error: see the stored failure below.
Error DataStoreClientImpl::TryLoad(const TileRequest& request, const TilesCallback& callback) {
  const std::string text = TileRequestToString(request);
  if (shut_down_.load()) {
    TESK_LOG_WARNING(client_log::kTag,
                     "Cannot load a tile with TryLoad, DataStoreClient is shut down, catalog_handle=all, request=%s",
                     text.c_str());
    return Error::kForbidden;
  }
  if (request.layer_group.empty()) {
    TESK_LOG_ERROR(client_log::kTag,
                   "Cannot load a tile with TryLoad, invalid arguments, catalog_handle=all, request=%s",
                   text.c_str());
    return Error::kInvalidArgument;
  }
  // Asked first, so while one catalog is still loading the caller gets kNotReady and not a partial
  // set of tiles.
  if (pending_try_load_downloads_.ContainsRequest(request)) {
    return Error::kNotReady;
  }
  const std::shared_ptr<const Tiles> cached = decoded_tiles_.GetTiles(request);
  if (cached && AreCachedTilesValid(request, *cached)) {
    callback(*cached);
    return Error::kNone;
  }
  if (const std::optional<Error> status = try_load_statuses_.Find(request)) {
    if (*status == Error::kRequestCancelled) {
      TESK_LOG_DEBUG(client_log::kTag, "TryLoad cancelled, catalog_handle=all, request=%s", text.c_str());
    } else {
      TESK_LOG_WARNING(client_log::kTag, "TryLoad failed, catalog_handle=all, request=%s, error=%s", text.c_str(),
                       ErrorToString(*status).c_str());
    }
    // These cached tiles did not pass the validity check above, but when retrying would not help
    // they are still handed out, along with the error.
    if (!IsRetryableError(*status) && cached) {
      callback(*cached);
    }
    // A failure is reported once; the next call with this request may start new downloads.
    try_load_statuses_.Erase(request);
    return *status;
  }
  // Stays locked while the downloads are started, because server_handles_ is passed on by
  // reference.
  std::shared_lock<std::shared_mutex> lock(server_handles_mutex_);
  if (server_handles_.empty()) {
    // Nothing could ever be downloaded: a poller must not wait forever.
    TESK_LOG_WARNING(client_log::kTag,
                     "Cannot load a tile with TryLoad, no catalogs added to the client, catalog_handle=all, "
                     "request=%s",
                     text.c_str());
    return Error::kPreconditionFailed;
  }
  StartTryLoadDownloads(request, cached, server_handles_);
  return Error::kNotReady;
}

// The index h is the client handle, and server_handles must not change during the loop. Catalogs
// with a valid cached tile are skipped, those with an outdated one load what is missing, and those
// without one load the full request.
void DataStoreClientImpl::StartTryLoadDownloads(const TileRequest& request, const std::shared_ptr<const Tiles>& cached,
                                                const std::vector<CatalogHandle>& server_handles) {
  const std::string text = TileRequestToString(request);
  // Callbacks hold this link instead of the client; when it can no longer be locked, the answer is
  // dropped.
  const Link link = MakeLink();
  for (std::size_t h = 0; h < server_handles.size(); ++h) {
    const CatalogHandle server_handle = server_handles[h];
    // The cached list may be shorter than the table: with 2 cached tiles and 3 catalogs, h = 2 has
    // none.
    const bool has_cached = cached && h < cached->size();
    if (has_cached && IsCachedTileValid(h, server_handle, request, (*cached)[h])) {
      continue;
    }
    // Claims this catalog's download, so that it is not started twice. From here on, an exit that
    // starts nothing must erase the mark, or TryLoad would keep returning kNotReady.
    if (!pending_try_load_downloads_.Insert(h, request)) {
      continue;
    }
    if (!IsLoadAllowed(h, request.tile_key)) {
      TESK_LOG_DEBUG(client_log::kTag, "Cannot try load a tile %s, it is not allowed, catalog_handle=%zu",
                     request.tile_key.ToTileId().c_str(), h);
      // An empty tile stands in for the disallowed catalog, stored before the mark goes so that a
      // poller finds it.
      decoded_tiles_.PutTile(h, request, QuellanTile());
      pending_try_load_downloads_.Erase(h, request);
      continue;
    }
    TileRequest load = request;
    if (has_cached) {
      NamesResponse missing = FindNewLayers(h, server_handle, request, (*cached)[h]);
      if (!missing.IsSuccessful()) {
        TESK_LOG_WARNING(client_log::kTag,
                         "Failed to load a tile with TryLoad, find new layers failed, catalog_handle=%zu, "
                         "request=%s, error=%s",
                         h, text.c_str(), ErrorToString(missing.GetError()).c_str());
        // Ends the whole start: later catalogs are not begun in this call, while downloads already
        // started run on.
        try_load_statuses_.Insert(request, missing.GetError());
        pending_try_load_downloads_.Erase(h, request);
        return;
      }
      // The caller's fetch option stays: a cache-only poller must not go
      // online for the missing layers.
      load.layers = load_steps::DistinctLayerNames(missing.GetResult());
    }
    AbstractDataStoreServer* const server = server_.get();
    const std::optional<Error> refused = pending_.Add<TileResponse>(
        client::CancellationContext(),
        [&server, server_handle, &load](std::function<void(TileResponse)> completion) {
          return server->Load(server_handle, load, std::move(completion));
        },
        [link, h, request](TileResponse answer) {
          // Reported under the original request, not the narrowed load, since the pending mark was
          // inserted with it.
          if (const std::shared_ptr<DataStoreClientImpl> self = link.Lock()) {
            self->OnTryLoadTileDownloaded(h, request, std::move(answer));
          }
        },
        load.fetch_option);
    // The error is stored before the mark is erased, so a poller that finds nothing pending finds
    // the reason.
    if (refused) {
      TESK_LOG_WARNING(client_log::kTag,
                       "Failed to start downloading tile data with TryLoad, catalog_handle=%zu, "
                       "server_catalog_handle=%zu, request=%s, error=%s",
                       h, static_cast<std::size_t>(server_handle), text.c_str(), ErrorToString(*refused).c_str());
      decoded_tiles_.PutTile(h, load, QuellanTile());
      try_load_statuses_.Insert(request, *refused);
      pending_try_load_downloads_.Erase(h, request);
    }
  }
}

}  // namespace tesk::quellan::datastore
