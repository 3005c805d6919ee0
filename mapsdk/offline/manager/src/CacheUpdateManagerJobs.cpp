/*
 * Keeps the registry of jobs per catalog and decides which may start. A create call asks the
 * catalog's state through TryStart, and a matching end call gives the catalog back through Finish,
 * so a job whose end is not reported keeps its catalog held. One mutex covers the states and the
 * job sets, which makes admission and recording a single step to other threads. Cancelling a
 * prefetch pauses the other prefetches of the catalog until ResumePrefetchJobs.
 */
#include "mapsdk/offline/manager/CacheUpdateManagerJobs.h"

#include <algorithm>
#include <utility>

#include "mapsdk/catalog/AbstractCacheHelper.h"
#include "mapsdk/offline/jobs/CachePrefetchCancellationJob.h"
#include "mapsdk/offline/jobs/CachePrefetchJob.h"
#include "mapsdk/offline/jobs/CacheRemovalJob.h"
#include "mapsdk/offline/journal/MapRegionsCommonJournal.h"
#include "mapsdk/offline/journal/VirtualRegionsHelper.h"
#include "mapsdk/offline/manager/src/AdmissionScope.h"
#include "platform/core/log/Log.h"

namespace tesk::quellan::datastore {
namespace {

constexpr char kJobsLogTag[] = "CacheUpdateManagerJobs";

}  // namespace

CacheUpdateManagerJobs::CacheUpdateManagerJobs(CatalogManager* catalog_manager, const DataStoreServerSettings* settings,
                                               std::shared_ptr<AbstractCacheHelper> cache_helper,
                                               std::shared_ptr<VirtualRegionsHelper> virtual_regions_helper)
    : catalog_manager_(catalog_manager),
      settings_(settings),
      cache_helper_(std::move(cache_helper)),
      virtual_regions_helper_(std::move(virtual_regions_helper)) {}

CacheUpdateManagerJobs::~CacheUpdateManagerJobs() = default;

// Returns null when the catalog's state refuses a prefetch.
std::shared_ptr<CachePrefetchJob> CacheUpdateManagerJobs::CreatePrefetchJob(CatalogHandle catalog_handle,
                                                                            MapRegionsPrefetchRequest request) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A catalog seen for the first time gets its default state here.
  CatalogJobState& state = job_states_[catalog_handle];
  AdmissionScope admission(state);
  if (!state.TryStart(ActiveJobType::kPrefetch)) {
    return nullptr;
  }
  auto job = std::make_shared<CachePrefetchJob>(TakeJobId(), catalog_manager_, catalog_handle, std::move(request),
                                                settings_, cache_helper_, virtual_regions_helper_);
  prefetch_jobs_[catalog_handle].insert(job);
  admission.Keep();
  // A prefetch can be admitted while a cancellation is active, and the active type then stays the
  // cancellation. Such a job starts paused like its siblings, and as it is already in the set,
  // ResumePrefetchJobs wakes it with them.
  if (state.active_type == ActiveJobType::kPrefetchCancellation) {
    job->Pause(false, false, Error::kNone);
  }
  return job;
}

std::shared_ptr<CacheRemovalJob> CacheUpdateManagerJobs::CreateRemovalJob(
    CatalogHandle catalog_handle, std::shared_ptr<MapRegionsCommonJournal> journal) {
  std::lock_guard<std::mutex> lock(mutex_);
  CatalogJobState& state = job_states_[catalog_handle];
  AdmissionScope admission(state);
  if (!state.TryStart(ActiveJobType::kRemoval)) {
    return nullptr;
  }
  // Unlike a prefetch, the removal job is not recorded in the registry. Only the state knows of
  // it, and FinishRemovalJob ends it by the catalog handle alone.
  auto job = std::make_shared<CacheRemovalJob>(TakeJobId(), catalog_manager_, catalog_handle, std::move(journal),
                                               cache_helper_);
  admission.Keep();
  return job;
}

// Accepts only a job already marked as cancelled; otherwise it returns null and changes nothing.
std::shared_ptr<CachePrefetchCancellationJob> CacheUpdateManagerJobs::CancelPrefetchJob(
    CatalogHandle catalog_handle, std::shared_ptr<CachePrefetchJob> job) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!job || !job->IsCancelled()) {
    return nullptr;
  }
  CatalogJobState& state = job_states_[catalog_handle];
  // With prefetches A, B and C, cancelling A starts the cancellation, takes A out and pauses B and
  // C. Cancelling B meanwhile is not the first: the active type is already the cancellation, so B
  // is taken out and gets its own cancellation job, but C is not paused again.
  const bool first = state.TryStart(ActiveJobType::kPrefetchCancellation);
  if (state.active_type != ActiveJobType::kPrefetchCancellation) {
    return nullptr;
  }
  PrefetchJobSet& jobs = prefetch_jobs_[catalog_handle];
  // Taken out before the loop, so the cancelled job is not among those paused here or resumed
  // later.
  jobs.erase(job);
  if (first) {
    TESK_LOG_INFO(kJobsLogTag, "Prefetch job cancelled, pausing all parallel prefetch jobs, catalog_handle=%zu",
                  static_cast<std::size_t>(catalog_handle));
    for (const auto& parallel : jobs) {
      if (!parallel->GetCancellationContext().IsCancelled()) {
        parallel->Pause(false, false, Error::kNone);
      }
    }
  }
  return std::make_shared<CachePrefetchCancellationJob>(std::move(job));
}

void CacheUpdateManagerJobs::ResumePrefetchJobs(CatalogHandle catalog_handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only a true answer from Finish wakes the jobs; otherwise they stay paused for a later call.
  if (!job_states_[catalog_handle].Finish(ActiveJobType::kPrefetchCancellation)) {
    return;
  }
  TESK_LOG_INFO(kJobsLogTag, "Resume all prefetch jobs, catalog_handle=%zu", static_cast<std::size_t>(catalog_handle));
  for (const auto& job : prefetch_jobs_[catalog_handle]) {
    job->Resume(false);
  }
}

void CacheUpdateManagerJobs::RemovePrefetchJob(CatalogHandle catalog_handle,
                                               const std::shared_ptr<CachePrefetchJob>& job) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Erasing a job that CancelPrefetchJob has already taken out does nothing, but Finish still
  // runs, so the prefetch's admission is given back in that case too.
  prefetch_jobs_[catalog_handle].erase(job);
  job_states_[catalog_handle].Finish(ActiveJobType::kPrefetch);
}

void CacheUpdateManagerJobs::FinishRemovalJob(CatalogHandle catalog_handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  job_states_[catalog_handle].Finish(ActiveJobType::kRemoval);
}

// Works in two passes, so a refusal marks nothing: with catalog 1 idle and catalog 2 prefetching,
// it returns kNotReady and leaves 1 as it was. On success the marks stay until EndClearCache.
Error CacheUpdateManagerJobs::CheckNoActiveJob() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& [handle, state] : job_states_) {
    if (state.active_type != ActiveJobType::kNone) {
      TESK_LOG_WARNING(kJobsLogTag, "Could not clear protected cache, there is an active job, catalog_handle=%zu",
                       static_cast<std::size_t>(handle));
      return Error::kNotReady;
    }
  }
  for (auto& entry : job_states_) {
    entry.second.TryStart(ActiveJobType::kClearCache);
  }
  return Error::kNone;
}

void CacheUpdateManagerJobs::EndClearCache() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& entry : job_states_) {
    entry.second.Finish(ActiveJobType::kClearCache);
  }
}

std::vector<std::uint64_t> CacheUpdateManagerJobs::GetPrefetchRegionIds(CatalogHandle catalog_handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::uint64_t> ids;
  for (const auto& job : prefetch_jobs_[catalog_handle]) {
    const std::vector<std::uint64_t> requested = job->GetRequestedRegionIds();
    ids.insert(ids.end(), requested.begin(), requested.end());
  }
  // std::unique drops only adjacent repeats, hence the sort. Jobs asking for 7, 3 and 3, 9 give 7,
  // 3, 3, 9, then 3, 3, 7, 9 and finally 3, 7, 9.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

bool CacheUpdateManagerJobs::EraseCatalog(CatalogHandle catalog_handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (prefetch_jobs_.erase(catalog_handle) == 0) {
    return false;
  }
  return job_states_.erase(catalog_handle) != 0;
}

// Hands out a copy made under the mutex, so it may be out of date by the time the caller reads it.
// The lookup uses find and adds no entry for an unknown catalog.
std::optional<CatalogJobState> CacheUpdateManagerJobs::FindJobState(CatalogHandle catalog_handle) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = job_states_.find(catalog_handle);
  if (found == job_states_.end()) {
    return std::nullopt;
  }
  return found->second;
}

}  // namespace tesk::quellan::datastore
