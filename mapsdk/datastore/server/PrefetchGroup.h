#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/core/geo/TileKey.h"

namespace tesk::quellan::datastore {

/// A layer group fetched in the background whenever a tile of its master
/// layer group loads. `tile_mapping` turns the master's tile into the tiles
/// to fetch besides the tile itself; without it only that tile is fetched.
struct LinkedLayerGroup {
  std::string name;
  std::function<std::vector<geo::TileKey>(const geo::TileKey&)> tile_mapping;
};

/// The layer groups linked to one master layer group of a catalog.
struct PrefetchGroup {
  std::string master_layer_group;
  std::vector<LinkedLayerGroup> linked_layer_groups;
};

}  // namespace tesk::quellan::datastore
