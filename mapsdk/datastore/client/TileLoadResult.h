#pragma once

#include <vector>

#include "mapsdk/datastore/server/AbstractDataStoreServer.h"

namespace tesk::quellan::datastore {

/// The answer of the client's Load and TryLoad: one per-layer answer per
/// catalog and layer, in the order collected (unknown catalogs, refused
/// catalogs, cache hits, then the server's answers as they arrived). Each
/// answer's payload carries the client catalog handle.
using TileLoadResult = std::vector<AbstractDataStoreServer::LayerResponse>;

}  // namespace tesk::quellan::datastore
