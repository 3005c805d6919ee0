/*
 * Prints a protection request on one line for logs, giving the number of tile keys rather than the
 * keys. Version and layer group appear only when set, as in "SW=(1, 2), NE=(3, 4), tile_keys
 * size=2, max_level=14, version=5".
 */
#include "mapsdk/datastore/server/TileProtectionRequest.h"

namespace tesk::quellan::datastore {

std::ostream& operator<<(std::ostream& stream, const TileProtectionRequest& request) {
  const geo::GeoCoordinates south_west = request.area.SouthWest();
  const geo::GeoCoordinates north_east = request.area.NorthEast();
  stream << "SW=(" << south_west.GetLatitudeDegrees() << ", " << south_west.GetLongitudeDegrees() << "), NE=("
         << north_east.GetLatitudeDegrees() << ", " << north_east.GetLongitudeDegrees()
         << "), tile_keys size=" << request.tile_keys.size() << ", max_level=" << request.max_level;
  if (request.version) {
    stream << ", version=" << *request.version;
  }
  if (!request.layer_group.empty()) {
    stream << ", layer_group=" << request.layer_group;
  }
  return stream;
}

}  // namespace tesk::quellan::datastore
