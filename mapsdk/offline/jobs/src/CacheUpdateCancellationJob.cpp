/*
 * Undoes a cancelled map update by one of two routes, chosen in Run(). Once the update job reports
 * its version as set, the job itself removes the unfinished region; before that, it hands over its
 * clear helper and the downloaded data is deleted step by step. The clearing loop watches the same
 * context_ that GetCancellationToken() hands out, so a caller can interrupt the removal between
 * two steps.
 */
#include "mapsdk/offline/jobs/CacheUpdateCancellationJob.h"

#include <algorithm>
#include <utility>

#include "mapsdk/datastore/common/MakeCancellationToken.h"
#include "mapsdk/offline/jobs/CacheUpdateJob.h"
#include "mapsdk/offline/jobs/ClearCatalogHelper.h"
#include "platform/core/log/Log.h"

namespace tesk::quellan::datastore {
namespace {

constexpr char kCacheUpdateCancellationJobLogTag[] = "CacheUpdateCancellationJob";

}  // namespace

CacheUpdateCancellationJob::CacheUpdateCancellationJob(std::shared_ptr<CacheUpdateJob> job) : job_(std::move(job)) {}

client::CancellationToken CacheUpdateCancellationJob::GetCancellationToken() const {
  return MakeCancellationToken(context_);
}

bool CacheUpdateCancellationJob::Run() {
  if (job_->IsVersionSet()) {
    return job_->RemoveUnfinishedRegion();
  }
  TESK_LOG_INFO(kCacheUpdateCancellationJobLogTag, "Starting to remove downloaded data, base_handle_=%zu",
                job_->GetBaseHandle());
  return ClearDownloadedData(job_->TakeClearCatalogHelper(), context_, job_->GetJobId(), job_->GetBaseHandle());
}

// Gives false only when the context was cancelled. A failed step or a null helper ends in the
// warning below and still gives true.
bool CacheUpdateCancellationJob::ClearDownloadedData(std::unique_ptr<ClearCatalogHelper> helper,
                                                     const client::CancellationContext& context, std::size_t job_id,
                                                     std::size_t base_handle) {
  bool last_step_succeeded = false;
  while (helper && !context.IsCancelled()) {
    const ClearCatalogHelper::ProgressResponse answer = helper->StepClear();
    last_step_succeeded = answer.IsSuccessful();
    if (!last_step_succeeded) {
      break;
    }
    const ClearCatalogHelper::Progress& progress = answer.GetResult();
    const std::uint64_t total = progress.tiles_total + progress.partitions_total;
    const std::uint64_t done = progress.tiles_done + progress.partitions_done;
    // The logging interval is a fifth of the total, held between 5 and 10: a total of 12 gives 2,
    // raised to 5; 40 gives 8; 200 gives 40, cut to 10.
    const std::uint64_t step = std::min<std::uint64_t>(std::max<std::uint64_t>(total / 5, 5), 10);
    if (done % step == 0) {
      TESK_LOG_INFO(
          kCacheUpdateCancellationJobLogTag,
          "Clearing catalog version progress, job_id=%zu, tiles_status=[%zu/%zu], partitions_status=[%zu/%zu]", job_id,
          static_cast<std::size_t>(progress.tiles_done), static_cast<std::size_t>(progress.tiles_total),
          static_cast<std::size_t>(progress.partitions_done), static_cast<std::size_t>(progress.partitions_total));
    }
    // With nothing to clear, total is 0 and the loop ends after its first successful step.
    if (done >= total || !progress.in_progress) {
      break;
    }
  }
  // Dropping the helper now releases the new-data protection of a step it
  // did not finish; the mark would otherwise outlive the process.
  helper.reset();
  // A cancel that arrives during the last step also counts as an interruption, even if that step
  // succeeded.
  if (context.IsCancelled()) {
    TESK_LOG_INFO(kCacheUpdateCancellationJobLogTag, "Removal downloaded data has been interrupted, base_handle_=%zu",
                  base_handle);
    return false;
  }
  if (last_step_succeeded) {
    TESK_LOG_INFO(kCacheUpdateCancellationJobLogTag, "The removal of downloaded data has finished, base_handle_=%zu",
                  base_handle);
  } else {
    TESK_LOG_WARNING(kCacheUpdateCancellationJobLogTag, "Failed to remove prefetched data, base_handle_=%zu",
                     base_handle);
  }
  return true;
}

}  // namespace tesk::quellan::datastore
