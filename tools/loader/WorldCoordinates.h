#pragma once

#include <array>
#include <cstdint>

#include "platform/core/geo/TileKey.h"

namespace sorv::maps::ulvo {

/// Turns a layer's coordinate pairs into degrees. A pair (x, y) counts units
/// of 360 / 2^bits degrees from the south-west corner of the tile (column,
/// row) at `tile_level`:
///   longitude = ((column << (bits − tile_level)) + x) × 360 / 2^bits − 180
///   latitude  = ((row << (bits − tile_level)) + y) × 360 / 2^bits − 90
/// with each sum taken modulo 2^32, as the layers store them.
///
/// The bit count comes from a downloaded configuration. Only a shift of 0 to
/// 31 places is meaningful (and defined), so any other combination makes the
/// mapper unusable: Valid() is false and ToDegrees throws
/// std::runtime_error. Converters ask only when a layer has a pair to
/// convert, so a layer without coordinates never fails for it.
class WorldCoordinates {
 public:
  WorldCoordinates(const tesk::geo::TileKey& tile, std::int64_t tile_level, std::int64_t bits);

  bool Valid() const { return valid_; }

  /// [longitude, latitude] of the pair.
  std::array<double, 2> ToDegrees(std::uint32_t x, std::uint32_t y) const;

 private:
  std::uint32_t column_origin_ = 0;
  std::uint32_t row_origin_ = 0;
  double degrees_per_unit_ = 0.0;
  std::int64_t bits_ = 0;
  std::int64_t tile_level_ = 0;
  bool valid_ = false;
};

}  // namespace sorv::maps::ulvo
