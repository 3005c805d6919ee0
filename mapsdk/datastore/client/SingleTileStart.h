#pragma once

#include <optional>

#include "mapsdk/datastore/common/CatalogHandle.h"
#include "mapsdk/datastore/common/TileRequest.h"
#include "mapsdk/datastore/server/AbstractDataStoreServer.h"
#include "platform/core/client/CancellationToken.h"

namespace tesk::quellan::datastore {

/// The start step of a one-catalog whole-tile load: asks the server's older
/// load for the tile and answers its token. When the server refuses to
/// start, it logs "Failed to start loading a tile, …" at warning level and
/// runs the callback at once on this thread with an empty tile and the
/// server's own error (a permanent refusal must not read as a retryable
/// cancellation), and records that error in `refused` when given; the token
/// is empty then.
client::CancellationToken StartSingleTileLoad(AbstractDataStoreServer& server, CatalogHandle server_handle,
                                              const TileRequest& request,
                                              const AbstractDataStoreServer::TileCallback& callback,
                                              std::optional<Error>* refused = nullptr);

}  // namespace tesk::quellan::datastore
