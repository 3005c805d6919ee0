#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "platform/core/client/ApiError.h"
#include "platform/core/client/ApiNoResult.h"
#include "platform/core/client/ApiResponse.h"
#include "platform/core/geo/TileKey.h"

namespace tesk::dataservice::read {

/// The outcome of prefetching one tile: success, or the error of its
/// download, with the tile whose data was fetched.
class PrefetchTileResult : public client::ApiResponse<client::ApiNoResult, client::ApiError> {
 public:
  PrefetchTileResult(const geo::TileKey& tile_key, client::ApiNoResult result)
      : ApiResponse(std::move(result)), tile_key_(tile_key) {}
  PrefetchTileResult(const geo::TileKey& tile_key, client::ApiError error)
      : ApiResponse(std::move(error)), tile_key_(tile_key) {}

  const geo::TileKey& GetTileKey() const { return tile_key_; }

 private:
  geo::TileKey tile_key_;
};

/// One entry per tile, in the order in which their downloads ended.
using PrefetchTilesResult = std::vector<std::shared_ptr<PrefetchTileResult>>;
using PrefetchTilesResponse = client::ApiResponse<PrefetchTilesResult, client::ApiError>;

}  // namespace tesk::dataservice::read
