/*
 * Writes a tile request as tile id, '@', layer group; the string and stream forms repeat this
 * layout, so change both together.
 */
#include "mapsdk/datastore/common/TileRequest.h"

namespace tesk::quellan::datastore {

std::string TileRequestToString(const TileRequest& request) {
  return request.tile_key.ToTileId() + "@" + request.layer_group;
}

std::ostream& operator<<(std::ostream& stream, const TileRequest& request) {
  return stream << request.tile_key.ToTileId() << '@' << request.layer_group;
}

}  // namespace tesk::quellan::datastore
