/*
 * Keeps running totals for the whole process. RecordStatistic adds to the single shared recorder,
 * whose mutex guards the totals for writers and readers alike.
 */
#include "mapsdk/datastore/common/NetworkStatisticsRecorder.h"

namespace tesk::quellan::datastore {

NetworkStatisticsRecorder& NetworkStatisticsRecorder::Instance() {
  static NetworkStatisticsRecorder recorder;
  return recorder;
}

void NetworkStatisticsRecorder::Record(std::int32_t type, std::uint64_t amount) {
  const std::lock_guard<std::mutex> lock(mutex_);
  switch (type) {
    case kTransferredBytes:
      totals_.transferred_bytes += amount;
      break;
    case kReceivedItem:
      totals_.received_items += amount;
      break;
    case kPatchedBundle:
      totals_.patched_bundles += amount;
      break;
    case kFailedPatch:
      totals_.failed_patches += amount;
      break;
    // An unknown type is dropped and changes no total.
    default:
      break;
  }
}

TrafficStatistics NetworkStatisticsRecorder::GetTotals() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  // Copied under the lock, so the returned totals all belong to the same moment.
  return totals_;
}

void RecordStatistic(std::int32_t type, std::uint64_t amount) {
  NetworkStatisticsRecorder::Instance().Record(type, amount);
}

}  // namespace tesk::quellan::datastore
