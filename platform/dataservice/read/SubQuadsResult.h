#pragma once

#include <map>
#include <string>
#include <tuple>

#include "platform/core/client/ApiError.h"
#include "platform/core/client/ApiResponse.h"
#include "platform/core/client/NetworkStatistics.h"
#include "platform/core/geo/TileKey.h"

namespace tesk::dataservice::read {

/// Orders tiles by level, then row, then column.
struct TileKeyOrder {
  bool operator()(const geo::TileKey& a, const geo::TileKey& b) const {
    return std::make_tuple(a.Level(), a.Row(), a.Column()) < std::make_tuple(b.Level(), b.Row(), b.Column());
  }
};

/// The tiles below a quad-tree root with their data handles; an empty
/// handle marks a tile known to have no data.
using SubQuadsResult = std::map<geo::TileKey, std::string, TileKeyOrder>;
using SubQuadsResponse = client::ApiResponse<SubQuadsResult, client::ApiError, client::NetworkStatistics>;

}  // namespace tesk::dataservice::read
