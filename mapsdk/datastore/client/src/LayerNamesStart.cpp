/*
 * Starts a layer names request and turns a refused start into an answer through the callback, so
 * the caller has one place to handle errors.
 */
#include "mapsdk/datastore/client/LayerNamesStart.h"

#include <string>
#include <utility>
#include <vector>

namespace tesk::quellan::datastore {

client::CancellationToken StartLayerNamesRequest(AbstractDataStoreServer& server, CatalogHandle server_handle,
                                                 LayerNamesRequest request,
                                                 AbstractDataStoreServer::LayerNamesCallback callback) {
  // The callback is copied, not moved, because a refusal still needs it below.
  AbstractDataStoreServer::StartAnswer started =
      server.GetLayerNames(server_handle, std::move(request), callback);
  if (!started.IsSuccessful()) {
    if (callback) {
      callback(client::ApiResponse<std::vector<std::string>, Error>(started.GetError()));
    }
    return client::CancellationToken();
  }
  return started.GetResult();
}

}  // namespace tesk::quellan::datastore
