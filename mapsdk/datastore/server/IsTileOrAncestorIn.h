#pragma once

#include <set>

#include "platform/core/geo/TileKey.h"
#include "platform/core/geo/TileKeyOrder.h"

namespace tesk::quellan::datastore {

/// Whether `tile` or one of its ancestors, up to level 0, is in `tiles`: a
/// prefetched tile covers every tile below it. Reads the set only.
inline bool IsTileOrAncestorIn(const std::set<geo::TileKey, geo::TileKeyOrder>& tiles, geo::TileKey tile) {
  for (; tile.IsValid(); tile = tile.Parent()) {
    if (tiles.count(tile) != 0) {
      return true;
    }
  }
  return false;
}

}  // namespace tesk::quellan::datastore
