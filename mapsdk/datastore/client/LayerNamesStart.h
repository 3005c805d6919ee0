#pragma once

#include "mapsdk/datastore/common/CatalogHandle.h"
#include "mapsdk/datastore/common/LayerNamesRequest.h"
#include "mapsdk/datastore/server/AbstractDataStoreServer.h"
#include "platform/core/client/CancellationToken.h"

namespace tesk::quellan::datastore {

/// The start step of the client's layer-names request: asks the server for
/// the names of a layer group at a level in one catalog and answers the
/// server's token. When the server refuses to start, the callback runs at
/// once on this thread with an empty list and the server's own error (a
/// permanent refusal such as kUnknownCatalogHandle must not read as a
/// retryable cancellation), and the token is empty.
client::CancellationToken StartLayerNamesRequest(AbstractDataStoreServer& server, CatalogHandle server_handle,
                                                 LayerNamesRequest request,
                                                 AbstractDataStoreServer::LayerNamesCallback callback);

}  // namespace tesk::quellan::datastore
