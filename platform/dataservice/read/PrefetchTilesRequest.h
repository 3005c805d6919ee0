#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/geo/TileKey.h"

namespace tesk::dataservice::read {

/// Asks to fill the cache with the data of tiles of a layer: the given
/// tiles themselves, or every tile on their paths within a level range.
/// A range counts only when min <= max and both are below 32; otherwise
/// (the default 32/32 among them) the given tiles alone are fetched.
class PrefetchTilesRequest {
 public:
  static constexpr std::uint32_t kNoLevel = 32;
  static constexpr std::uint32_t kDefaultPriority = 100;

  const std::vector<geo::TileKey>& GetTileKeys() const { return tile_keys_; }
  PrefetchTilesRequest& WithTileKeys(std::vector<geo::TileKey> value) {
    tile_keys_ = std::move(value);
    return *this;
  }

  std::uint32_t GetMinLevel() const { return min_level_; }
  PrefetchTilesRequest& WithMinLevel(std::uint32_t value) {
    min_level_ = value;
    return *this;
  }

  std::uint32_t GetMaxLevel() const { return max_level_; }
  PrefetchTilesRequest& WithMaxLevel(std::uint32_t value) {
    max_level_ = value;
    return *this;
  }

  const std::optional<std::string>& GetBillingTag() const { return billing_tag_; }
  PrefetchTilesRequest& WithBillingTag(std::optional<std::string> value) {
    billing_tag_ = std::move(value);
    return *this;
  }

  /// A tile without data of its own is served by its closest ancestor
  /// that has data.
  bool GetDataAggregation() const { return data_aggregation_; }
  PrefetchTilesRequest& WithDataAggregation(bool value) {
    data_aggregation_ = value;
    return *this;
  }

  std::uint32_t GetPriority() const { return priority_; }
  PrefetchTilesRequest& WithPriority(std::uint32_t value) {
    priority_ = value;
    return *this;
  }

  bool HasLevelRange() const { return min_level_ <= max_level_ && max_level_ < kNoLevel; }

 private:
  std::vector<geo::TileKey> tile_keys_;
  std::uint32_t min_level_ = kNoLevel;
  std::uint32_t max_level_ = kNoLevel;
  std::optional<std::string> billing_tag_;
  bool data_aggregation_ = false;
  std::uint32_t priority_ = kDefaultPriority;
};

}  // namespace tesk::dataservice::read
