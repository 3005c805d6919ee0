/*
 * Turns integer offsets inside a tile into longitude and latitude, on a grid of 2^bits units per
 * 360 degrees. The constructor computes the tile's origin and the unit size once, and ToDegrees
 * adds the offsets to it.
 */
#include "tools/loader/WorldCoordinates.h"

#include <cmath>
#include <stdexcept>
#include <string>

namespace sorv::maps::ulvo {

WorldCoordinates::WorldCoordinates(const tesk::geo::TileKey& tile, std::int64_t tile_level, std::int64_t bits)
    : bits_(bits), tile_level_(tile_level) {
  // With 32 bits and level 14 the shift is 18, so column 13721 starts at 3596877824, about 121.487
  // degrees east. A refused shift returns before valid_ is set, and the error surfaces only when
  // ToDegrees throws.
  const std::int64_t shift = bits - tile_level;
  if (shift < 0 || shift > 31) {
    return;
  }
  valid_ = true;
  column_origin_ = static_cast<std::uint32_t>(tile.Column() << shift);
  row_origin_ = static_cast<std::uint32_t>(tile.Row() << shift);
  degrees_per_unit_ = 360.0 / std::ldexp(1.0, static_cast<int>(bits));
}

std::array<double, 2> WorldCoordinates::ToDegrees(std::uint32_t x, std::uint32_t y) const {
  if (!valid_) {
    throw std::runtime_error("Invalid world coordinate bits: " + std::to_string(bits_) +
                             " for tile level " + std::to_string(tile_level_));
  }
  const std::uint32_t east = column_origin_ + x;
  const std::uint32_t north = row_origin_ + y;
  return {static_cast<double>(east) * degrees_per_unit_ - 180.0,
          static_cast<double>(north) * degrees_per_unit_ - 90.0};
}

}  // namespace sorv::maps::ulvo
