#pragma once

#include <tuple>

#include "platform/core/geo/TileKey.h"

namespace tesk::dataservice::read::repository {

/// Orders tiles by level, then row, then column.
struct TileKeyOrder {
  bool operator()(const geo::TileKey& a, const geo::TileKey& b) const {
    return std::make_tuple(a.Level(), a.Row(), a.Column()) < std::make_tuple(b.Level(), b.Row(), b.Column());
  }
};

}  // namespace tesk::dataservice::read::repository
