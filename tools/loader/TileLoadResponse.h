#pragma once

#include "mapsdk/datastore/client/TileLoadResult.h"
#include "mapsdk/datastore/common/Error.h"
#include "mapsdk/datastore/common/LayerLoadResult.h"
#include "mapsdk/datastore/server/AbstractDataStoreServer.h"
#include "platform/core/client/ApiResponse.h"

// The loader reads a tile load exactly as the data-store client answers it.
// These are the client's own types, under the short names of the loader's
// code:
// - LayerLoadResponse: one per-layer answer. Its payload's layer_name names
//   the layer, also when the answer failed; a failed answer carries neither
//   a layer nor a configuration.
// - TileLoadResult: the per-layer answers in the order the client collected
//   them; an entry's position is its "layer_index" in the raw output.
// - TileLoadResponse: a whole tile load, the error of the load with an empty
//   result when it failed.
namespace sorv::maps::ulvo {

using tesk::quellan::datastore::LayerLoadResult;
using tesk::quellan::datastore::TileLoadResult;
using LayerLoadResponse = tesk::quellan::datastore::AbstractDataStoreServer::LayerResponse;
using TileLoadResponse = tesk::client::ApiResponse<TileLoadResult, tesk::quellan::datastore::Error>;

}  // namespace sorv::maps::ulvo
