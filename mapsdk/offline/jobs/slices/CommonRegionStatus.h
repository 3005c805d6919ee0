#pragma once

#include <cstdint>

namespace tesk::quellan::datastore {

/// The download progress of one region, counted in bundles: a requested
/// region sums its leaves, a leaf counts its own bundles. `bytes` is kept
/// for requested regions only and stays 0 for leaves. `paused` is set on
/// unfinished regions when a job pauses or ends early. A plain value.
struct CommonRegionStatus {
  std::uint64_t region_id = 0;
  std::uint64_t processed = 0;
  std::uint64_t total = 0;
  std::uint64_t bytes = 0;
  bool paused = false;

  /// A region with no bundles to process is never complete.
  bool IsComplete() const { return total != 0 && processed == total; }

  bool operator==(const CommonRegionStatus&) const = default;
};

}  // namespace tesk::quellan::datastore
