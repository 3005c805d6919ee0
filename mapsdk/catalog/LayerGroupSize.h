#pragma once

#include <cstdint>
#include <string>

namespace tesk::quellan::datastore {

/// The download size of one region's data in one layer group, in bytes.
struct LayerGroupSize {
  std::string layer_group;
  std::uint64_t size = 0;
  std::uint64_t compressed_size = 0;

  friend bool operator==(const LayerGroupSize&, const LayerGroupSize&) = default;
};

}  // namespace tesk::quellan::datastore
