#pragma once

#include <string>
#include <vector>

#include "platform/core/geo/TileKey.h"

namespace tesk::quellan::datastore {

/// One catalog's prefetch outcome: the requested tiles that the fetched data
/// covers, and the layer group.
struct PrefetchResult {
  std::vector<geo::TileKey> tile_keys;
  std::string layer_group;
};

}  // namespace tesk::quellan::datastore
