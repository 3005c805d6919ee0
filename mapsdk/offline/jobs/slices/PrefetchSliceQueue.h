#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <utility>

#include "mapsdk/offline/jobs/slices/PrefetchSlice.h"

namespace tesk::quellan::datastore {

/// The slice store of one job: slices are built into the pending list and
/// taken from its front one by one. A taken slice moves to the taken list
/// and stays alive there, so the reference TakeNext hands out stays valid
/// until the queue is destroyed.
///
/// Not thread-safe: the job's own task builds and takes its slices.
class PrefetchSliceQueue {
 public:
  /// The list that the slice builders push into.
  PrefetchSliceList& Pending() { return pending_; }
  const PrefetchSliceList& Pending() const { return pending_; }

  /// The first pending slice, moved to the taken list; nothing when no slice
  /// is pending.
  std::optional<std::reference_wrapper<PrefetchSlice>> TakeNext();

  /// Whether a pending slice carries that catalog handle.
  bool HasCatalog(std::size_t catalog_handle) const;

  bool Empty() const { return pending_.empty(); }

  /// Moves the taken slices out, latest taken first; references handed out
  /// by TakeNext now point into the returned list.
  PrefetchSliceList TakeTaken() { return std::exchange(taken_, {}); }

 private:
  PrefetchSliceList pending_;
  PrefetchSliceList taken_;
};

}  // namespace tesk::quellan::datastore
