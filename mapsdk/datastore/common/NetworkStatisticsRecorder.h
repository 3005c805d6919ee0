#pragma once

#include <cstdint>
#include <mutex>

#include "mapsdk/datastore/common/TrafficStatistics.h"

namespace tesk::quellan::datastore {

/// The process-wide running totals of what the data store moves. They grow
/// for the life of the process and are never reset. Any thread may record
/// and read; one mutex serialises them.
class NetworkStatisticsRecorder {
 public:
  /// Statistic types as the callers record them.
  enum Type : std::int32_t {
    kTransferredBytes = 0,
    kReceivedItem = 1,
    kPatchedBundle = 2,
    kFailedPatch = 3,
    /// A read of the generalized cache that found a value; no total counts
    /// it.
    kCacheHit = 4,
    /// A read of the generalized cache that found nothing; no total counts
    /// it.
    kCacheMiss = 5,
  };

  /// The recorder, created on first use.
  static NetworkStatisticsRecorder& Instance();

  /// Adds `amount` to the total of `type`; the cache kinds and unknown
  /// types change nothing.
  void Record(std::int32_t type, std::uint64_t amount);
  TrafficStatistics GetTotals() const;

 private:
  NetworkStatisticsRecorder() = default;

  mutable std::mutex mutex_;
  TrafficStatistics totals_;
};

/// Records on the process-wide recorder; what every caller uses.
void RecordStatistic(std::int32_t type, std::uint64_t amount);

}  // namespace tesk::quellan::datastore
