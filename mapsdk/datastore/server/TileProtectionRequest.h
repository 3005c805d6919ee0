#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/core/geo/GeoRectangle.h"
#include "platform/core/geo/TileKey.h"

namespace tesk::quellan::datastore {

/// The tiles that Protect and Release mark or clear in one catalog: those
/// covering `area` (radians) at every level up to `max_level`, plus
/// `tile_keys`. Without `version` the catalog's versions are looked up as
/// each operation says. Valid unless the area is empty and no tile is
/// listed.
struct TileProtectionRequest {
  geo::GeoRectangle area;
  std::vector<geo::TileKey> tile_keys;
  std::uint32_t max_level = 0;
  std::optional<std::int64_t> version;
  std::string layer_group;
};

/// The request in log lines, coordinates in degrees: "SW=(lat, lon), NE=(lat,
/// lon), tile_keys size=N, max_level=M", then ", version=V" when set and
/// ", layer_group=G" when not empty.
std::ostream& operator<<(std::ostream& stream, const TileProtectionRequest& request);

}  // namespace tesk::quellan::datastore
