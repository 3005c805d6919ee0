/*
 * Decides whether a decoded tile holds the layers a request needs, either as a list of missing
 * layers or as a yes or no. The wanted names come from the request if it lists them, else from the
 * layer name cache, else from the server, whose answer is cached before it is used. The
 * asynchronous methods do the work and may call back before they return; FindNewLayers and
 * IsCachedTileValid wrap them and block until the answer is there. The cache is shared between
 * threads under layer_names_mutex_, and names leave it as copies.
 */
#include <future>
#include <memory>
#include <utility>

#include "mapsdk/datastore/client/DataStoreClientImpl.h"
#include "mapsdk/datastore/client/LayerNamesStart.h"
#include "mapsdk/datastore/client/src/ClientLog.h"

namespace tesk::quellan::datastore {

namespace {

// Level 0 has a single tile, so only row 0 and column 0 pass; level 5 allows 0 to 31. The level
// has to be checked first, since it is the shift count.
bool IsValidTileKeyForLayers(const geo::TileKey& key) {
  const std::int32_t level = key.Level();
  if (level < 0 || level >= 32) {
    return false;
  }
  const std::uint64_t size = std::uint64_t{1} << level;
  return key.Row() < size && key.Column() < size;
}

}  // namespace

DataStoreClientImpl::NamesResponse DataStoreClientImpl::FindLayerNames(std::size_t client_handle,
                                                                       const std::string& layer_group,
                                                                       std::uint32_t level) const {
  std::shared_lock<std::shared_mutex> lock(layer_names_mutex_);
  if (client_handle >= layer_names_.size()) {
    TESK_LOG_ERROR(client_log::kTag, "Cannot find layer names, unknown catalog handle %zu, size=%zu", client_handle,
                   layer_names_.size());
    return Error::kUnknownCatalogHandle;
  }
  // Find's result points into the table, so the names are copied into the response while the
  // shared lock is held. A miss is returned without a log line, because the callers answer it by
  // asking the server.
  const LayerNamesByLevel::Response found = layer_names_[client_handle].Find(layer_group, level);
  if (!found.IsSuccessful()) {
    return found.GetError();
  }
  return found.GetResult()->second;
}

void DataStoreClientImpl::RequestLayerNames(std::optional<CatalogHandle> server_handle, LayerNamesRequest request,
                                            client::CancellationContext context, NamesCallback callback) {
  if (!server_handle) {
    callback(Error::kUnknownCatalogHandle);
    return;
  }
  AbstractDataStoreServer* const server = server_.get();
  // The lambdas capture parameters and locals by reference, so they must not run after this method
  // has returned. request is moved because only the start uses it; callback is passed without a
  // move because the cancelled branch needs it too.
  context.ExecuteOrCancelled(
      [&] { return StartLayerNamesRequest(*server, *server_handle, std::move(request), callback); },
      [&] { callback(Error::kRequestCancelled); });
}

DataStoreClientImpl::NamesResponse DataStoreClientImpl::CacheLayerNames(std::size_t client_handle,
                                                                        const TileRequest& request,
                                                                        NamesResponse answer, NamesPurpose purpose) {
  const bool new_layers = purpose == NamesPurpose::kNewLayers;
  if (!answer.IsSuccessful()) {
    const std::string text = TileRequestToString(request);
    TESK_LOG_WARNING(client_log::kTag,
                     new_layers ? "Failed to get layer names for a layer group for new layers download, "
                                  "catalog_handle=%zu, request=%s, error=%s"
                                : "Failed to get layer names for a layer group for validity check, "
                                  "catalog_handle=%zu, request=%s, error=%s",
                     client_handle, text.c_str(), ErrorToString(answer.GetError()).c_str());
    return answer.GetError();
  }
  const auto level = static_cast<std::uint32_t>(request.tile_key.Level());
  // This value stands if the handle is past the end of the table; otherwise a failed Insert
  // replaces it. Both cases share the log line below, which is written after the lock is released.
  Error error = Error::kUnknownCatalogHandle;
  {
    std::unique_lock<std::shared_mutex> lock(layer_names_mutex_);
    if (client_handle < layer_names_.size()) {
      const LayerNamesByLevel::Response stored =
          layer_names_[client_handle].Insert(request.layer_group, level, answer.MoveResult());
      // The caller gets a copy of what the table now holds, since MoveResult has taken the names
      // out of answer.
      if (stored.IsSuccessful()) {
        return stored.GetResult()->second;
      }
      error = stored.GetError();
    }
  }
  const std::string text = TileRequestToString(request);
  TESK_LOG_WARNING(client_log::kTag,
                   new_layers ? "Failed to cache layer names for a layer group during new layers download, "
                                "catalog_handle=%zu, request=%s, error=%s"
                              : "Failed to cache layer names for a layer group during validity check, "
                                "catalog_handle=%zu, request=%s, error=%s",
                   client_handle, text.c_str(), ErrorToString(error).c_str());
  return error;
}

bool DataStoreClientImpl::HasAllLayers(const QuellanTile& tile, const std::vector<std::string>& names,
                                       std::uint32_t level) const {
  // The first missing name ends the search. An empty list is satisfied by any tile, so a layer
  // group without names makes a cached tile valid.
  for (const std::string& name : names) {
    if (!presence_.HasLayer(tile, name, level)) {
      return false;
    }
  }
  return true;
}

void DataStoreClientImpl::FindNewLayersAsync(std::size_t client_handle, std::optional<CatalogHandle> server_handle,
                                             const TileRequest& request, const QuellanTile& tile,
                                             client::CancellationContext context, NamesCallback callback) {
  // An invalid key reports no missing layers, as a success, so the caller has nothing to fetch.
  // The check also guards the cast below, where level -1 would become 4294967295.
  if (!IsValidTileKeyForLayers(request.tile_key)) {
    callback(std::vector<std::string>());
    return;
  }
  const auto level = static_cast<std::uint32_t>(request.tile_key.Level());
  if (!request.layers.empty()) {
    callback(presence_.FilterMissingLayers(tile, request.layers, level));
    return;
  }
  // Any failure here leads on to the server request, even an unknown client handle.
  // CacheLayerNames then refuses that one when the names arrive.
  NamesResponse cached = FindLayerNames(client_handle, request.layer_group, level);
  if (cached.IsSuccessful()) {
    callback(presence_.FilterMissingLayers(tile, cached.GetResult(), level));
    return;
  }
  const Link link = MakeLink();
  LayerNamesRequest names_request{request.layer_group, level, request.fetch_option};
  // The answer can arrive after the caller's references and even the client are gone, so the
  // lambda copies request and tile and holds a link instead of this. Lock gives a pointer that
  // keeps the client alive while the handler runs, or null, which is reported as cancelled.
  RequestLayerNames(server_handle, std::move(names_request), std::move(context),
                    [link, client_handle, request, level, tile, callback](NamesResponse answer) {
                      const std::shared_ptr<DataStoreClientImpl> self = link.Lock();
                      if (!self) {
                        callback(Error::kRequestCancelled);
                        return;
                      }
                      NamesResponse stored =
                          self->CacheLayerNames(client_handle, request, std::move(answer), NamesPurpose::kNewLayers);
                      if (!stored.IsSuccessful()) {
                        callback(stored.GetError());
                        return;
                      }
                      callback(self->presence_.FilterMissingLayers(tile, stored.GetResult(), level));
                    });
}

void DataStoreClientImpl::IsCachedTileValidAsync(std::size_t client_handle,
                                                 std::optional<CatalogHandle> server_handle,
                                                 const TileRequest& request, const QuellanTile& tile,
                                                 client::CancellationContext context,
                                                 std::function<void(bool)> callback) {
  // A tile the filter refuses counts as valid, because false would call for a reload that the same
  // filter refuses.
  if (!IsLoadAllowed(client_handle, request.tile_key)) {
    callback(true);
    return;
  }
  const auto level = static_cast<std::uint32_t>(request.tile_key.Level());
  if (!request.layers.empty()) {
    callback(HasAllLayers(tile, request.layers, level));
    return;
  }
  NamesResponse cached = FindLayerNames(client_handle, request.layer_group, level);
  if (cached.IsSuccessful()) {
    callback(HasAllLayers(tile, cached.GetResult(), level));
    return;
  }
  const Link link = MakeLink();
  LayerNamesRequest names_request{request.layer_group, level, request.fetch_option};
  RequestLayerNames(server_handle, std::move(names_request), std::move(context),
                    [link, client_handle, request, level, tile, callback](NamesResponse answer) {
                      const std::shared_ptr<DataStoreClientImpl> self = link.Lock();
                      if (!self) {
                        // Without the client the names can't be checked, so the tile counts as not
                        // valid, as it does when the names can't be fetched or cached.
                        callback(false);
                        return;
                      }
                      NamesResponse stored =
                          self->CacheLayerNames(client_handle, request, std::move(answer), NamesPurpose::kValidity);
                      callback(stored.IsSuccessful() && self->HasAllLayers(tile, stored.GetResult(), level));
                    });
}

DataStoreClientImpl::NamesResponse DataStoreClientImpl::FindNewLayers(std::size_t client_handle,
                                                                      std::optional<CatalogHandle> server_handle,
                                                                      const TileRequest& request,
                                                                      const QuellanTile& tile) {
  // The callback is copied on its way and a promise can't be, so the copies share one. If the
  // names were at hand, the promise is already set when get is reached. Otherwise this thread
  // sleeps until the answer comes, so it must not be the thread that has to deliver it.
  auto promise = std::make_shared<std::promise<NamesResponse>>();
  std::future<NamesResponse> future = promise->get_future();
  FindNewLayersAsync(client_handle, server_handle, request, tile, client::CancellationContext(),
                     [promise](NamesResponse answer) { promise->set_value(std::move(answer)); });
  return future.get();
}

bool DataStoreClientImpl::IsCachedTileValid(std::size_t client_handle, std::optional<CatalogHandle> server_handle,
                                            const TileRequest& request, const QuellanTile& tile) {
  auto promise = std::make_shared<std::promise<bool>>();
  std::future<bool> future = promise->get_future();
  // The context is new and not kept, so the caller has no means to cancel the wait through it.
  IsCachedTileValidAsync(client_handle, server_handle, request, tile, client::CancellationContext(),
                         [promise](bool valid) { promise->set_value(valid); });
  return future.get();
}

}  // namespace tesk::quellan::datastore
