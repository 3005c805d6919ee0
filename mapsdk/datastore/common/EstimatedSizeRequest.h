#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/core/geo/GeoRectangle.h"
#include "platform/core/geo/TileKey.h"

namespace tesk::quellan::datastore {

/// What a download-size estimate covers: the tiles of `area`, or of
/// `geo_rectangle` when `area` is empty, per layer group, between two levels.
struct EstimatedSizeRequest {
  geo::GeoRectangle geo_rectangle;
  std::vector<geo::TileKey> area;
  std::vector<std::string> layer_groups;
  std::uint32_t min_level = 0;
  std::uint32_t max_level = 0;
};

}  // namespace tesk::quellan::datastore
