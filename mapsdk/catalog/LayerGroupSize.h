#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mapsdk/offline/common/BundleSize.h"

namespace tesk::quellan::datastore {

/// The download size of one layer group's data in bytes: of a region (the
/// bundle list then stays empty), or of a request, whose estimate also lists
/// each distinct bundle it counted, in the order it was first counted.
struct LayerGroupSize {
  std::string layer_group;
  std::uint64_t size = 0;
  std::uint64_t compressed_size = 0;
  std::vector<BundleSize> bundles{};

  friend bool operator==(const LayerGroupSize&, const LayerGroupSize&) = default;
};

}  // namespace tesk::quellan::datastore
