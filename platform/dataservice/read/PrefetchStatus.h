#pragma once

#include <cstdint>

namespace tesk::dataservice::read {

/// Progress of a tile prefetch, reported after every finished tile.
struct PrefetchStatus {
  /// Tiles finished so far, succeeded plus failed.
  std::uint64_t completed_tiles = 0;
  /// Tiles scheduled for download.
  std::uint64_t total_tiles = 0;
  /// Bytes sent and received so far, the quad-tree queries included.
  std::uint64_t transferred_bytes = 0;
};

}  // namespace tesk::dataservice::read
