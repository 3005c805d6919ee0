/*
 * Formats a prefetch request for logs as its first and last tile, the tile count and the layer
 * group.
 */
#include "mapsdk/datastore/common/PrefetchRequest.h"

#include <sstream>

namespace tesk::quellan::datastore {

std::string PrefetchRequestToString(const PrefetchRequest& request) {
  std::ostringstream text;
  const bool named = !request.tile_keys.empty();
  // Named tile keys win when both lists are filled; the area is then left out.
  const auto& tiles = named ? request.tile_keys : request.area;
  if (tiles.empty()) {
    text << "[](0)@" << request.layer_group;
    return text.str();
  }
  text << (named ? "tiles:" : "area:") << '[' << tiles.front().ToTileId() << '-' << tiles.back().ToTileId() << "]("
       << tiles.size() << ")@" << request.layer_group;
  return text.str();
}

}  // namespace tesk::quellan::datastore
