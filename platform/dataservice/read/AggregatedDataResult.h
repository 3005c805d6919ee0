#pragma once

#include <utility>

#include "platform/core/geo/TileKey.h"
#include "platform/dataservice/read/DataServiceResponses.h"

namespace tesk::dataservice::read {

/// The data found for a tile: its own, or that of its closest ancestor with
/// data, and the tile the data belongs to.
class AggregatedDataResult {
 public:
  const geo::TileKey& GetTile() const { return tile_key_; }
  void SetTile(const geo::TileKey& tile_key) { tile_key_ = tile_key; }

  const model::Data& GetData() const { return data_; }
  void SetData(model::Data data) { data_ = std::move(data); }

 private:
  geo::TileKey tile_key_;
  model::Data data_;
};

using AggregatedDataResponse = client::ApiResponse<AggregatedDataResult, client::ApiError, client::NetworkStatistics>;

}  // namespace tesk::dataservice::read
