/*
 * Clears the cached data of the old catalog version during a cache update, and removes the data of
 * a region whose download was left unfinished. The commit policy picks between one removal of the
 * whole key prefix, with the new data protected first, and a stepwise removal through the clear
 * helper. Either result reaches OnOldVersionCleared, which goes back to the remaining slices,
 * applies a postponed pause or moves on towards clearing the old configuration. The target bundles
 * and the helper's ready flag are read under state_mutex_, while the cache work itself runs
 * outside that lock.
 */
#include <algorithm>

#include "mapsdk/offline/common/JournalAlgorithmsQuery.h"
#include "mapsdk/offline/jobs/CacheUpdateJob.h"
#include "mapsdk/offline/jobs/LeftoversScope.h"
#include "mapsdk/offline/jobs/RemoveRegionsHelper.h"
#include "mapsdk/offline/jobs/src/CacheUpdateJobRequests.h"
#include "platform/cache/generalized/GeneralizedCache.h"
#include "platform/core/log/Log.h"

namespace tesk::quellan::datastore {
namespace {

constexpr const char* kClearLogTag = "CacheUpdateJob";
constexpr const char* kConfigurationLayer = "configuration";
constexpr const char* kMapPackagesPartition = "map_packages";

// Writes each id as decimal text, so 21 becomes "21". Order and duplicates are kept, and an empty
// list gives an empty list.
std::vector<std::string> QuadKeyTexts(const std::vector<std::uint64_t>& ids) {
  std::vector<std::string> texts;
  texts.reserve(ids.size());
  for (const std::uint64_t id : ids) {
    texts.push_back(std::to_string(id));
  }
  return texts;
}

}  // namespace

// Lists the single keys that must outlive the prefix removal in ClearOnce. They all start with the
// prefix removed there: for vkn "a" and version 7 the list runs from "a::installedRegions" to
// "a::releaseTimestamp::7". A new bookkeeping key under this prefix has to be added here, or
// clearing at once leaves it unprotected.
std::vector<std::string> CacheUpdateJob::MakeProtectedKeys(const std::string& vkn, std::int64_t version) {
  const std::string prefix = vkn + "::";
  return {prefix + "installedRegions",
          prefix + "offlineVersion",
          prefix + "previousVersion",
          prefix + "internal::protected::politicalView",
          prefix + "internal::protected::installedRegions",
          prefix + "internal::protected::backup::installedRegions",
          prefix + "releaseTimestamp::" + std::to_string(version)};
}

// Takes a fifth of the total and holds it between 5 and 10: 12 gives 5, 40 gives 8 and 100 gives
// 10. The result is never zero, even for a total of zero, so ClearStepwise can divide by it.
std::uint64_t CacheUpdateJob::ClearingProgressStep(std::uint64_t total) {
  return std::min<std::uint64_t>(std::max<std::uint64_t>(total / 5, 5), 10);
}

void CacheUpdateJob::StartClearingOldVersion() {
  SetStep(16);
  using Answer = ProgressResponse;
  AddJobRequest<Answer>(
      StepContext(),
      [](CacheUpdateJob& job, std::function<void(Answer)> answer) {
        const client::CancellationContext context = job.StepContext();
        // With kOnComplete the version is switched after the last slice, so one sweep is enough.
        // Under any other policy slices may still be pending and clearing can run again after a
        // later region, which is why it goes by the regions installed so far.
        if (job.request_.commit_policy == CommitPolicy::kOnComplete) {
          job.ClearOnce(answer, context);
        } else {
          job.ClearStepwise(answer, context);
        }
      },
      [](CacheUpdateJob& job, Answer answer) { job.OnOldVersionCleared(answer); });
}

// Protects what the target version needs, removes everything under the catalog's prefix, then
// releases the protections. Cancellation is looked at on entry only; once protecting has begun,
// the method runs through to an answer.
void CacheUpdateJob::ClearOnce(const ProgressCallback& answer, const client::CancellationContext& context) {
  if (context.IsCancelled()) {
    answer(ProgressResponse(Error::kRequestCancelled));
    return;
  }
  const NonOwningPtr<UlvoCatalog> target = GetTargetCatalog();
  GeneralizedCache* cache = cache_helper_ ? cache_helper_->GetCache() : nullptr;
  if (!target || cache == nullptr) {
    answer(ProgressResponse(Error::kPreconditionFailed));
    return;
  }
  const std::string vkn = target->GetVkn().ToString();
  const std::vector<std::string> keys = MakeProtectedKeys(vkn, target->GetVersion());
  bool helper_ready = false;
  std::map<std::string, std::vector<std::uint64_t>> bundles;
  {
    // The bundle map is copied so that the slow cache calls below run without holding the mutex.
    std::lock_guard<std::mutex> lock(state_mutex_);
    helper_ready = clear_helper_ready_ && clear_catalog_helper_;
    bundles = target_bundles_;
  }
  // Besides what the clear helper plans for, every bundle that the download
  // plan holds at the target version is kept: regions new at the target
  // version and layer groups new to the update lie outside the helper's plan.
  // A key already protected counts as kept: a run killed between these
  // protections and their release leaves them in the stored list, and the
  // resumed run must still clear (and then release them).
  std::vector<std::string> unprotected_keys;
  for (const std::string& key : keys) {
    if (!cache->IsProtected(key)) {
      unprotected_keys.push_back(key);
    }
  }
  // The chain stops at the first protection that fails, and the steps after it are skipped. A
  // partition that is already protected is accepted as it is, and an empty key list counts as
  // success without a call to the cache.
  bool protected_all = (target->IsPartitionProtected(kConfigurationLayer, kMapPackagesPartition) ||
                        target->ProtectPartition(kConfigurationLayer, kMapPackagesPartition)) &&
                       target->ProtectConfiguration() &&
                       (unprotected_keys.empty() || cache->Protect(unprotected_keys));
  if (protected_all) {
    // A group none of whose bundles is cached answers false: nothing of it
    // needs keeping, so the answer is not a failure.
    for (const auto& [layer_group, roots] : bundles) {
      target->ProtectPartitions(layer_group, QuadKeyTexts(roots));
    }
  }
  // The helper adds its own protections only if all earlier ones held. Without a ready helper
  // there is nothing to add, and that is no failure.
  protected_all = protected_all && (!helper_ready || clear_catalog_helper_->ProtectNewData());
  if (!protected_all) {
    TESK_LOG_WARNING(kClearLogTag, "Failed to protect new data, job_id=%zu, base_handle=%zu", GetJobId(),
                     base_handle_);
    // Some protections may have been set before the failing one, so the full list is released, not
    // just the keys protected by this run.
    ReleaseProtections(keys);
    answer(ProgressResponse(Error::kUnknown));
    return;
  }
  TESK_LOG_INFO(kClearLogTag, "Started clearing old catalog data, job_id=%zu", GetJobId());
  const std::string prefix = vkn + "::";
  const bool removed = cache->RemoveKeysWithPrefix(prefix);
  if (!removed) {
    TESK_LOG_ERROR(kClearLogTag, "ClearOnce failed to remove keys with prefix, job_id=%zu, base_handle=%zu, prefix='%s'",
                   GetJobId(), base_handle_, prefix.c_str());
  }
  TESK_LOG_INFO(kClearLogTag, "Finished clearing old catalog data, job_id=%zu", GetJobId());
  // Compaction and release come before the removal's result is acted on, so a failed removal does
  // not leave the protections in place either.
  cache->Compact();
  ReleaseProtections(keys);
  if (!removed) {
    // The old version's data stays: answer the failure, so the update stays
    // pending and a resumed one clears again.
    answer(ProgressResponse(Error::kCacheIO));
    return;
  }
  // The progress stays at its default values; OnOldVersionCleared looks only at success or error.
  answer(ProgressResponse(ClearCatalogHelper::Progress{}));
}

// Undoes the protections of ClearOnce, on its failure path as well as after the removal. A missing
// helper, cache or catalog skips only its own part, and the results of the release calls are not
// checked.
void CacheUpdateJob::ReleaseProtections(const std::vector<std::string>& keys) {
  const NonOwningPtr<UlvoCatalog> target = GetTargetCatalog();
  GeneralizedCache* cache = cache_helper_ ? cache_helper_->GetCache() : nullptr;
  bool helper_ready = false;
  std::map<std::string, std::vector<std::uint64_t>> bundles;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    helper_ready = clear_helper_ready_ && clear_catalog_helper_;
    bundles = target_bundles_;
  }
  if (helper_ready) {
    clear_catalog_helper_->ReleaseNewData();
  }
  if (cache != nullptr) {
    cache->Release(keys);
  }
  if (target) {
    for (const auto& [layer_group, roots] : bundles) {
      target->ReleasePartitions(layer_group, QuadKeyTexts(roots));
    }
    target->ReleaseConfiguration();
    target->ReleasePartition(kConfigurationLayer, kMapPackagesPartition);
  }
}

// Calls the clear helper step by step until its counts are complete, it reports no more progress,
// it fails or the job is cancelled. The installed regions are read once before the loop, so a
// region installed later is not considered until the next clearing.
void CacheUpdateJob::ClearStepwise(const ProgressCallback& answer, const client::CancellationContext& context) {
  const std::string vkn = TargetVkn();
  std::vector<std::uint64_t> installed = Journal()->Read([&vkn](const journal::CommonJournal& journal) {
    return JournalAlgorithmsQuery(journal, vkn).GetInstalledRegions();
  });
  std::sort(installed.begin(), installed.end());
  bool helper_ready = false;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    helper_ready = clear_helper_ready_ && clear_catalog_helper_;
  }
  // The download step readies a helper only for a version change with old layer groups. Without
  // one there is nothing to clear, which is answered as success.
  if (!helper_ready) {
    answer(ProgressResponse(ClearCatalogHelper::Progress{}));
    return;
  }
  ProgressResponse result(ClearCatalogHelper::Progress{});
  while (true) {
    // Cancellation takes effect between two steps; what earlier steps removed stays removed.
    if (context.IsCancelled()) {
      answer(ProgressResponse(Error::kRequestCancelled));
      return;
    }
    result = clear_catalog_helper_->StepClear(installed);
    if (!result.IsSuccessful()) {
      break;
    }
    const ClearCatalogHelper::Progress& progress = result.GetResult();
    // With 30 tiles and 10 partitions the step is 8, so a line is logged whenever the sum of both
    // done counts is a multiple of 8, zero included.
    const std::uint64_t m = ClearingProgressStep(progress.tiles_total + progress.partitions_total);
    if ((progress.tiles_done + progress.partitions_done) % m == 0) {
      TESK_LOG_INFO(kClearLogTag,
                    "Clearing old catalog version progress, job_id= %zu, tiles_status = [%zu / %zu], "
                    "partitions_status = [%zu / %zu] ",
                    GetJobId(), static_cast<std::size_t>(progress.tiles_done),
                    static_cast<std::size_t>(progress.tiles_total), static_cast<std::size_t>(progress.partitions_done),
                    static_cast<std::size_t>(progress.partitions_total));
    }
    // Both counts must be complete to end here: 3 of 3 tiles with 1 of 2 partitions goes on. The
    // in_progress flag also ends the loop, so counts that never fill up cannot keep it running.
    const bool unfinished =
        progress.tiles_done != progress.tiles_total || progress.partitions_done != progress.partitions_total;
    if (!unfinished || !progress.in_progress) {
      break;
    }
  }
  answer(result);
}

void CacheUpdateJob::OnOldVersionCleared(const ProgressResponse& answer) {
  if (!answer.IsSuccessful()) {
    TESK_LOG_WARNING(kClearLogTag, "Clearing old catalog version data failed, error=%s, job_id=%zu, base_handle=%zu",
                     ErrorToString(answer.GetError()).c_str(), GetJobId(), base_handle_);
    Finish(Response(answer.GetError()));
    return;
  }
  TESK_LOG_INFO(kClearLogTag, "Clearing old catalog version data finished, job_id=%zu, base_handle=%zu", GetJobId(),
                base_handle_);
  // With slices left the job returns to 13, the step that OnSliceCompleted also uses to fetch the
  // next one. The step is set before the pause check, so a pause finds the job past the clearing.
  SetStep(Slices().Empty() ? 17 : 13);
  std::optional<bool> postponed;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    // Taking the value and emptying the member in one go under the lock applies a postponed pause
    // just once. Pause itself is called after the lock is given up.
    postponed = std::exchange(postponed_pause_, std::nullopt);
  }
  if (postponed) {
    Pause(*postponed, Error::kNone);
    return;
  }
  RunStep();
}

void CacheUpdateJob::ClearOldConfiguration() {
  SetStep(18);
  // Starts as true, so a job without a ready helper finishes successfully.
  bool cleared = true;
  {
    std::unique_lock<std::mutex> lock(state_mutex_);
    if (clear_helper_ready_ && clear_catalog_helper_) {
      ClearCatalogHelper* helper = clear_catalog_helper_.get();
      // The helper works without the mutex held, so the object behind the raw pointer must stay in
      // place until ClearConfiguration returns.
      lock.unlock();
      cleared = helper->ClearConfiguration();
    }
  }
  if (!cleared) {
    TESK_LOG_WARNING(kClearLogTag, "Clearing old configuration failed, job_id=%zu, base_handle=%zu", GetJobId(),
                     base_handle_);
    Finish(Response(Error::kCacheIO));
    return;
  }
  Finish(MakeSuccessResult());
}

// Finds the unfinished region through the next slice and removes that region's data. True means it
// was removed or there was no slice left; false means that a catalog or cache helper is missing or
// that the removal failed.
bool CacheUpdateJob::RemoveUnfinishedRegion() {
  const NextSliceResult next = TakeNextSlice();
  if (next.slice == nullptr) {
    TESK_LOG_INFO(kClearLogTag, "No unfinished region to remove, job_id=%zu, base_handle_=%zu", GetJobId(),
                  base_handle_);
    return true;
  }
  const std::uint64_t region_id = next.slice->region_id;
  TESK_LOG_INFO(kClearLogTag, "Start removing unfinished region, region_id=%llu, job_id=%zu, base_handle=%zu",
                static_cast<unsigned long long>(region_id), GetJobId(), base_handle_);
  const NonOwningPtr<UlvoCatalog> target = GetTargetCatalog();
  if (!target) {
    TESK_LOG_WARNING(kClearLogTag, "Prefetch catalog is missing, job_id=%zu, base_handle_=%zu", GetJobId(),
                     base_handle_);
    return false;
  }
  if (!cache_helper_) {
    TESK_LOG_WARNING(kClearLogTag, "CacheHelper is missing, job_id=%zu, base_handle_=%zu", GetJobId(), base_handle_);
    return false;
  }
  const auto journal = Journal();
  const std::string vkn = target->GetVkn().ToString();
  std::vector<RegionStatusRecord> statuses = journal->Read([&vkn](const journal::CommonJournal& entries) {
    return JournalAlgorithmsQuery(entries, vkn).GetRegionStatuses({}, true);
  });
  // Has to be worked out before the statuses are moved into the helper below.
  const std::vector<std::uint64_t> remaining = RemoveRegionsHelper::RegionsNotIn(statuses, {region_id});
  IndexMap indexes;
  CatalogMetadataType metadata_type = CatalogMetadataType::kPartitions;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    indexes = layer_group_indexes_;
    metadata_type = target_metadata_type_;
  }
  // The helper gets a fresh cancellation context instead of the job's step context, so cancelling
  // the current step does not cut this removal short.
  RemoveRegionsHelper helper(std::move(statuses), client::CancellationContext(),
                             RemoveRegionsHelper::MakeRegionRemovedCallback(*journal, vkn));
  // Declared outside the block so that the result is still there after the leftovers scope has
  // ended, and with it the cleanup.
  RemoveRegionsHelper::IdsResponse removed{std::vector<std::uint64_t>{}};
  {
    // A catalog that leaves the journal while this removal runs (another
    // job's removal, say) loses its cached data and offline version when
    // the removal ends, as after any removal.
    LeftoversScope leftovers(*journal, *cache_helper_);
    removed = RemoveUnfinishedRegionData(helper, indexes, *target, region_id, remaining, metadata_type);
  }
  if (!removed.IsSuccessful()) {
    TESK_LOG_WARNING(kClearLogTag, "Failed to remove unfinished region, job_id=%zu, base_handle=%zu, error=%s",
                     GetJobId(), base_handle_, ErrorToString(removed.GetError()).c_str());
    return false;
  }
  TESK_LOG_INFO(kClearLogTag, "Successfully removed unfinished region, region_id=%llu, job_id=%zu, base_handle=%zu",
                static_cast<unsigned long long>(region_id), GetJobId(), base_handle_);
  return true;
}

RemoveRegionsHelper::IdsResponse CacheUpdateJob::RemoveUnfinishedRegionData(
    RemoveRegionsHelper& helper, const IndexMap& indexes, UlvoCatalog& target, std::uint64_t region_id,
    const std::vector<std::uint64_t>& remaining, CatalogMetadataType metadata_type) {
  return helper.RemoveRegionsData(indexes, target, {region_id}, remaining, metadata_type, true);
}

}  // namespace tesk::quellan::datastore
