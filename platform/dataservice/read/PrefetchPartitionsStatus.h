#pragma once

#include <cstdint>

namespace tesk::dataservice::read {

/// Progress of a partition prefetch, reported after every finished download.
struct PrefetchPartitionsStatus {
  /// Downloads finished so far, succeeded plus failed.
  std::uint64_t completed_partitions = 0;
  /// Downloads scheduled: the partitions the metadata queries found.
  std::uint64_t total_partitions = 0;
  /// Bytes sent and received so far, the metadata queries included.
  std::uint64_t transferred_bytes = 0;
};

}  // namespace tesk::dataservice::read
