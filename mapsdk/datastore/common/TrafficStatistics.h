#pragma once

#include <cstdint>

namespace tesk::quellan::datastore {

/// A copy of the process-wide traffic totals.
struct TrafficStatistics {
  /// Bytes that HTTP requests moved, both directions.
  std::uint64_t transferred_bytes = 0;
  /// Data answers the map catalog received.
  std::uint64_t received_items = 0;
  std::uint64_t patched_bundles = 0;
  std::uint64_t failed_patches = 0;
};

}  // namespace tesk::quellan::datastore
