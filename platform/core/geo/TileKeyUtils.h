#pragma once

#include <cstdint>
#include <vector>

#include "platform/core/geo/GeoCoordinates.h"
#include "platform/core/geo/GeoRectangle.h"
#include "platform/core/geo/ITilingScheme.h"
#include "platform/core/geo/TileKey.h"

namespace tesk::geo {

/// Turns points and rectangles into the tile keys that cover them.
class TileKeyUtils {
 public:
  /// The tile of `level` that covers `point`, or the invalid key when the
  /// point lies outside the projection's world or has no value (NaN).
  static TileKey GeoCoordinatesToTileKey(const ITilingScheme& scheme, const GeoCoordinates& point,
                                         std::uint32_t level);

  /// The tiles covering `rectangle`, row by row from the south, each row from
  /// west to east and wrapping past the antimeridian. Empty for an empty
  /// rectangle or one whose corners have no value.
  static std::vector<TileKey> GeoRectangleToTileKeys(const ITilingScheme& scheme, const GeoRectangle& rectangle,
                                                     std::uint32_t level);
};

}  // namespace tesk::geo
