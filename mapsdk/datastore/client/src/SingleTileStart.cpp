/*
 * Starts loading one tile from one catalog. A refused start is logged, written to the optional out
 * parameter and passed to the callback, and the caller gets an empty token.
 */
#include "mapsdk/datastore/client/SingleTileStart.h"

#include <string>

#include "platform/core/log/Log.h"

namespace tesk::quellan::datastore {

client::CancellationToken StartSingleTileLoad(AbstractDataStoreServer& server, CatalogHandle server_handle,
                                              const TileRequest& request,
                                              const AbstractDataStoreServer::TileCallback& callback,
                                              std::optional<Error>* refused) {
  AbstractDataStoreServer::StartAnswer started = server.Load(server_handle, request, callback);
  // On success *refused is left untouched, so the caller has to set its initial value.
  if (started.IsSuccessful()) {
    return started.GetResult();
  }
  const std::string text = TileRequestToString(request);
  TESK_LOG_WARNING("DataStoreClient",
                   "Failed to start loading a tile, server_catalog_handle=%zu, request=%s, error=%s",
                   static_cast<std::size_t>(server_handle), text.c_str(),
                   ErrorToString(started.GetError()).c_str());
  // Written before the callback runs, so code in the callback can already see the refusal.
  if (refused != nullptr) {
    *refused = started.GetError();
  }
  // Runs on the calling thread, before this function returns; the caller must not hold a lock that
  // the callback takes.
  if (callback) {
    callback(client::ApiResponse<::quellan::decoder::QuellanTile, Error>(started.GetError()));
  }
  return client::CancellationToken();
}

}  // namespace tesk::quellan::datastore
