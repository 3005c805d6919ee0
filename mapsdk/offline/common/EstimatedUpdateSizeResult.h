#pragma once

#include <cstdint>
#include <vector>

#include "mapsdk/offline/common/BundleSize.h"

namespace tesk::quellan::datastore {

/// How large one installed region's data is at an update's target version
/// (`size`) and how many bytes its update downloads (`compressed_size`),
/// over every layer group of the update, with each bundle counted. A plain
/// value.
struct RegionUpdateSize {
  std::uint64_t region_id = 0;
  std::uint64_t size = 0;
  std::uint64_t compressed_size = 0;
  /// The bundles the region touches, per layer group in the order the
  /// layer groups are counted.
  std::vector<BundleSize> bundles;

  friend bool operator==(const RegionUpdateSize&, const RegionUpdateSize&) = default;
};

/// The answer of an update-size estimate: the regions that are not banned,
/// in journal order, and the catalog's totals, in which every bundle counts
/// once per layer group, each with a safety margin added. A plain value.
struct EstimatedUpdateSizeResult {
  std::vector<RegionUpdateSize> regions;
  std::uint64_t total_size = 0;
  std::uint64_t total_compressed_size = 0;

  friend bool operator==(const EstimatedUpdateSizeResult&, const EstimatedUpdateSizeResult&) = default;
};

}  // namespace tesk::quellan::datastore
