#pragma once

#include <cstdint>
#include <vector>

#include "mapsdk/catalog/LayerGroupSize.h"

namespace tesk::quellan::datastore {

/// The download size of one map region: totals over all its layer groups,
/// and one entry per layer group in the order they were computed. A plain
/// value.
struct RegionSize {
  std::uint64_t size = 0;
  std::uint64_t compressed_size = 0;
  std::vector<LayerGroupSize> layer_groups;

  /// Adds the totals, and each layer group's sizes to the entry of the same
  /// name (exact comparison), appending a copy where there is none.
  RegionSize& operator+=(const RegionSize& other);

  friend bool operator==(const RegionSize&, const RegionSize&) = default;
};

}  // namespace tesk::quellan::datastore
