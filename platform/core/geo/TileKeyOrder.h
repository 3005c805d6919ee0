#pragma once

#include <tuple>

#include "platform/core/geo/TileKey.h"

namespace tesk::geo {

/// Orders tiles by level, then row, then column, each as an unsigned number.
/// TileKey itself has no order; ordered maps and sorts of tiles take this
/// one, so every such order agrees. The invalid key (level 32) sorts after
/// every valid one.
struct TileKeyOrder {
  bool operator()(const TileKey& a, const TileKey& b) const {
    return std::make_tuple(a.Level(), a.Row(), a.Column()) < std::make_tuple(b.Level(), b.Row(), b.Column());
  }
};

}  // namespace tesk::geo
