#pragma once

#include <string>

#include "platform/core/geo/TileKey.h"

namespace tesk::quellan::datastore {

/// Asks whether the cache can serve one tile of one layer group without the
/// network.
struct TileCacheRequest {
  geo::TileKey tile_key;
  std::string layer_group;
};

}  // namespace tesk::quellan::datastore
