#pragma once

#include <cstddef>
#include <memory>

#include "platform/core/client/CancellationContext.h"
#include "platform/core/client/CancellationToken.h"

namespace tesk::quellan::datastore {

class CacheUpdateJob;
class ClearCatalogHelper;

/// Undoes a cancelled update. When the update had already switched the
/// catalog to its target version, only the update's unfinished region is
/// removed (by the update job itself). Otherwise the data downloaded for the
/// target version is removed step by step through the update's
/// clear-catalog helper, with progress lines.
///
/// Made by the job registry for one cancelled CacheUpdateJob, run once in a
/// task of the manager, then dropped; it keeps the cancelled job alive and
/// takes its clear-catalog helper. Run blocks the calling thread; it must
/// run after the cancelled job has answered. The token of
/// GetCancellationToken stops Run before its next step; the protection the
/// helper placed for the step in progress is then released.
/// Log tag "CacheUpdateCancellationJob".
class CacheUpdateCancellationJob {
 public:
  explicit CacheUpdateCancellationJob(std::shared_ptr<CacheUpdateJob> job);

  CacheUpdateCancellationJob(const CacheUpdateCancellationJob&) = delete;
  CacheUpdateCancellationJob& operator=(const CacheUpdateCancellationJob&) = delete;

  /// A token whose cancel cancels this job's own context.
  client::CancellationToken GetCancellationToken() const;

  /// True when the undo ran to its end, false when the own context was
  /// cancelled; with the version already set, the answer of the update's
  /// removal of its unfinished region. A missing or failed clear-catalog
  /// helper is logged as a warning and still answers true: the target
  /// version's data is then left behind, but the update itself is undone.
  bool Run();

  /// The stepwise removal behind Run once the version was not set: steps
  /// `helper` (none: nothing was downloaded) until its plan is done, a step
  /// fails or `context` is cancelled, logging progress for `job_id`, and
  /// destroys it, which releases what it protected. The answer as for Run.
  static bool ClearDownloadedData(std::unique_ptr<ClearCatalogHelper> helper,
                                  const client::CancellationContext& context, std::size_t job_id,
                                  std::size_t base_handle);

 private:
  std::shared_ptr<CacheUpdateJob> job_;
  client::CancellationContext context_;
};

}  // namespace tesk::quellan::datastore
