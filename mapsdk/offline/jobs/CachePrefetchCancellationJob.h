#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/client/CancellationContext.h"

namespace tesk::quellan::datastore {

class AbstractCacheHelper;
class CachePrefetchJob;

/// Undoes a cancelled prefetch: for each catalog of the cancelled job it
/// removes from the protected cache what the job stored for regions that
/// were not installed before the job started, and those regions' journal
/// entries. Regions installed before, and the bundles they share, stay.
///
/// Made by the job registry for one cancelled CachePrefetchJob, run once in
/// a task of the manager, then dropped; it keeps the cancelled job alive and
/// moves its taken slices out of it. Run blocks the calling thread; it must
/// run after the cancelled job has answered. Its own cancellation context
/// (GetCancellationContext shares it) stops Run inside the data removal.
/// Log tag "CachePrefetchCancellationJob".
class CachePrefetchCancellationJob {
 public:
  explicit CachePrefetchCancellationJob(std::shared_ptr<CachePrefetchJob> job);

  CachePrefetchCancellationJob(const CachePrefetchCancellationJob&) = delete;
  CachePrefetchCancellationJob& operator=(const CachePrefetchCancellationJob&) = delete;

  /// A copy sharing the job's cancellation state.
  client::CancellationContext GetCancellationContext() const { return context_; }

  /// Undoes the prefetch of `region_ids` (the cancelled job's regions) in
  /// `layer_groups`, holding the protected-cache lock around all catalogs.
  /// True when the undo ran to its end; false when the own context was
  /// cancelled or the lock, a journal change or a data removal failed (each
  /// logged), so the caller can report the undo as aborted. A catalog that
  /// can no longer be made or referenced is skipped.
  bool Run(const std::vector<std::uint64_t>& region_ids, const std::vector<std::string>& layer_groups,
           const std::shared_ptr<AbstractCacheHelper>& cache_helper);

 private:
  std::shared_ptr<CachePrefetchJob> job_;
  client::CancellationContext context_;
};

}  // namespace tesk::quellan::datastore
