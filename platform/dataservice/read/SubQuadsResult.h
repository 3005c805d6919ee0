#pragma once

#include <map>
#include <string>

#include "platform/core/client/ApiError.h"
#include "platform/core/client/ApiResponse.h"
#include "platform/core/client/NetworkStatistics.h"
#include "platform/core/geo/TileKey.h"
#include "platform/core/geo/TileKeyOrder.h"

namespace tesk::dataservice::read {

/// The tiles below a quad-tree root with their data handles; an empty
/// handle marks a tile known to have no data.
using SubQuadsResult = std::map<geo::TileKey, std::string, geo::TileKeyOrder>;
using SubQuadsResponse = client::ApiResponse<SubQuadsResult, client::ApiError, client::NetworkStatistics>;

}  // namespace tesk::dataservice::read
