/*
 * Drives a prefetch of map regions as a state machine: step_ says what runs next, and a successful
 * answer sets the next step and calls RunStep again. PrefetchTask prepares the job by locking the
 * cache, referencing the catalogs and entering them in the journal, then starts step 1. In the
 * handlers here, time points (5) lead to metadata (3) and metadata to slices (7), which repeat
 * until none is left and the catalog versions are written. state_mutex_ guards the step, the
 * handles and the step context, prefetch_catalogs_mutex_ the catalog list. RunStepOnce looks at
 * pause and cancel before it starts a step.
 */
#include <algorithm>
#include <sstream>

#include "mapsdk/catalog/UpdateRepository.h"
#include "mapsdk/datastore/common/CancellationLinks.h"
#include "mapsdk/datastore/common/RequestTagScope.h"
#include "mapsdk/datastore/common/DataMismatch.h"
#include "mapsdk/offline/common/JournalAlgorithmsQuery.h"
#include "mapsdk/offline/jobs/CachePrefetchJob.h"
#include "mapsdk/offline/jobs/src/StepError.h"
#include "platform/core/log/Log.h"
#include "platform/core/log/ScopedLogContext.h"

namespace tesk::quellan::datastore {
namespace {

constexpr const char* kRunLogTag = "CachePrefetchJob";

// Puts the separator before each item but the first, so {3, 7, 12} becomes "3, 7, 12" and an empty
// list becomes an empty string.
template <typename T>
std::string JoinList(const std::vector<T>& items) {
  std::ostringstream text;
  for (std::size_t i = 0; i < items.size(); ++i) {
    text << (i == 0 ? "" : ", ") << items[i];
  }
  return text.str();
}

std::string ErrorName(const std::optional<client::ApiError>& error) {
  return error ? ErrorToString(DownloadError(*error)) : std::string("none");
}

}  // namespace

// Returned by value under the lock, because RunStepOnce replaces step_context_ each time a step
// starts.
client::CancellationContext CachePrefetchJob::StepContext() {
  std::lock_guard<std::mutex> lock(state_mutex_);
  return step_context_;
}

// Hands out a copy, so that callers can loop over the catalogs and send requests without holding
// the mutex.
std::vector<CachePrefetchJob::PrefetchCatalog> CachePrefetchJob::PrefetchCatalogs() {
  std::lock_guard<std::mutex> lock(prefetch_catalogs_mutex_);
  return prefetch_catalogs_;
}

std::vector<std::size_t> CachePrefetchJob::Handles() {
  std::lock_guard<std::mutex> lock(state_mutex_);
  return handles_;
}

// An unknown handle gives an empty pointer, which callers must check; SetVersion turns it into
// kPreconditionFailed.
NonOwningPtr<UlvoCatalog> CachePrefetchJob::GetCatalog(std::size_t catalog_handle) {
  std::lock_guard<std::mutex> lock(prefetch_catalogs_mutex_);
  for (const PrefetchCatalog& entry : prefetch_catalogs_) {
    if (entry.handle == catalog_handle) {
      return entry.catalog;
    }
  }
  return {};
}

// Runs the whole setup and then the first step. A setup stage that fails ends the job through
// Finish with that stage's error, and the later stages do not run. The order matters: the cache
// helper must be locked before InitPrefetchCatalogs creates catalogs through it, and the journal
// must be set before the two calls that read and modify it.
void CachePrefetchJob::PrefetchTask(FinishCallback finish_callback, StatusCallback status_callback,
                                    std::shared_ptr<MapRegionsCommonJournal> journal,
                                    std::vector<LinkedCatalog> linked_catalogs) {
  bool paused = false;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    // A job that has left step 0 was started before. The call returns without replacing the stored
    // callbacks, and the ones passed in are dropped uncalled.
    if (step_ != 0) {
      return;
    }
    paused = pause_status_ != 0;
    // Stored before the first check that can end the job, so that they are in place for each
    // Finish below.
    finish_callback_ = std::move(finish_callback);
    status_callback_ = std::move(status_callback);
  }
  const Error locked = LockCacheHelper();
  if (locked != Error::kNone) {
    Finish(Response(locked));
    return;
  }
  SetJournal(journal);
  if (!journal) {
    TESK_LOG_ERROR(kRunLogTag, "Invalid MapRegionsJournal, aborting prefetch job, job_id=%zu, base_handle_=%zu",
                   GetJobId(), base_handle_);
    Finish(Response(Error::kInvalidArgument));
    return;
  }
  if (linked_catalogs.empty()) {
    TESK_LOG_ERROR(kRunLogTag,
                   "Invalid linked catalogs configuration, aborting prefetch job, job_id=%zu, base_handle_=%zu",
                   GetJobId(), base_handle_);
    Finish(Response(Error::kInvalidArgument));
    return;
  }
  // Keeps the order of linked_catalogs, whose first element is the base catalog.
  std::vector<std::size_t> handles;
  for (const LinkedCatalog& linked : linked_catalogs) {
    handles.push_back(linked.handle);
  }
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    handles_ = handles;
  }
  auto catalogs = InitPrefetchCatalogs(handles);
  if (!catalogs.IsSuccessful()) {
    TESK_LOG_WARNING(kRunLogTag,
                     "Failed to init prefetch catalogs, aborting prefetch job, job_id=%zu, base_handle_=%zu, error=%s",
                     GetJobId(), base_handle_, ErrorToString(catalogs.GetError()).c_str());
    Finish(Response(catalogs.GetError()));
    return;
  }
  {
    std::lock_guard<std::mutex> lock(prefetch_catalogs_mutex_);
    prefetch_catalogs_ = catalogs.MoveResult();
  }
  const Error configured = UpdateJournalConfiguration(linked_catalogs);
  if (configured != Error::kNone) {
    TESK_LOG_ERROR(kRunLogTag, "Failed to update the journal configuration, job_id=%zu, base_handle_=%zu",
                   GetJobId(), base_handle_);
    Finish(Response(configured));
    return;
  }
  // Read before step 1 starts, so the list shows what was installed before this job downloaded
  // anything.
  std::vector<InstalledRegions> installed = CollectInstalledRegions(linked_catalogs);
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    installed_regions_ = std::move(installed);
  }
  TESK_LOG_INFO(kRunLogTag,
                "Start prefetch: job_id=%zu, base_handle_=%zu, regions=[%s], layer_groups=[%s], task_count=%u, "
                "priority=%u",
                GetJobId(), base_handle_, JoinList(request_.region_ids).c_str(),
                JoinList(request_.layer_groups).c_str(), request_.task_count, request_.priority);
  // A job paused before it started still reports its regions and enters step 1, but its stopwatch
  // stays off. RunStep then parks it, provided the pause still stands when RunStepOnce reads the
  // status again.
  if (paused) {
    ReportUnfinishedRegions(false, Error::kNone);
  } else {
    std::lock_guard<std::mutex> lock(state_mutex_);
    stopwatch_.Start();
  }
  SetStep(1);
  RunStep();
}

// Checks the result of Lock and then IsLocked as well, and sets cache_locked_ only when both
// agree. A missing helper gives kUnknown, a refused lock its own error.
Error CachePrefetchJob::LockCacheHelper() {
  auto fail = [this](const char* message, std::optional<Error> error) {
    std::ostringstream line;
    line << "LockCacheHelper" << "(" << static_cast<const void*>(this) << ") " << message
         << ", job_id=" << GetJobId() << ", base_handle=" << base_handle_;
    if (error) {
      line << ", error=" << ErrorToString(*error);
    }
    TESK_LOG_ERROR(kRunLogTag, "%s", line.str().c_str());
  };
  if (!cache_helper_) {
    fail("CacheHelper is not set", std::nullopt);
    return Error::kUnknown;
  }
  const Error locked = cache_helper_->Lock();
  if (locked != Error::kNone) {
    fail("Failed to lock cache", locked);
    return locked;
  }
  if (!cache_helper_->IsLocked()) {
    fail("Invalid CacheHelper", Error::kPreconditionFailed);
    return Error::kPreconditionFailed;
  }
  std::lock_guard<std::mutex> lock(state_mutex_);
  cache_locked_ = true;
  return Error::kNone;
}

// References the handles first and creates the catalogs after that. It is all or nothing: if the
// third of three handles gives no catalog, the two already made are released and the references of
// all three are removed before the error goes back.
client::ApiResponse<std::vector<CachePrefetchJob::PrefetchCatalog>, Error> CachePrefetchJob::InitPrefetchCatalogs(
    const std::vector<std::size_t>& handles) {
  if (catalog_manager_ == nullptr) {
    return Error::kPreconditionFailed;
  }
  const Error referenced = catalog_manager_->AddReferences(handles);
  if (referenced != Error::kNone) {
    TESK_LOG_WARNING(kRunLogTag, "Failed to lock catalogs, aborting prefetch job, job_id=%zu, handles=[%s]",
                     GetJobId(), JoinList(handles).c_str());
    return referenced;
  }
  std::vector<PrefetchCatalog> catalogs;
  for (const std::size_t handle : handles) {
    NonOwningPtr<UlvoCatalog> catalog = cache_helper_->CreateCatalog(*catalog_manager_, handle, {});
    if (!catalog) {
      TESK_LOG_WARNING(kRunLogTag, "Invalid catalog, aborting prefetch job, job_id=%zu, handle=%zu", GetJobId(),
                       handle);
      for (PrefetchCatalog& made : catalogs) {
        cache_helper_->ReleaseCatalog(made.catalog);
      }
      // The job keeps no catalog, so nothing else would give these back.
      for (const std::size_t referenced_handle : handles) {
        catalog_manager_->RemoveReference(referenced_handle);
      }
      return Error::kUnknownCatalogHandle;
    }
    catalogs.push_back({handle, catalog});
  }
  return catalogs;
}

// Makes sure the journal has an entry for the base catalog, with the other linked catalogs as its
// dependencies. The base is matched by name and version, a dependency by name alone. With linked
// {A 5, B 2, C 3} and a journal holding A 5 with dependency B 1, B stays at 1, C is added at 3 and
// the change is reported. The list must not be empty, which PrefetchTask has checked.
Error CachePrefetchJob::UpdateJournalConfiguration(const std::vector<LinkedCatalog>& linked) {
  return GetJournal()->Modify([&linked](journal::CommonJournal& journal) {
    bool changed = false;
    const LinkedCatalog& base = linked.front();
    auto entry = std::find_if(journal.catalogs.begin(), journal.catalogs.end(), [&](const journal::CatalogEntry& e) {
      return e.vkn == base.vkn && e.version == base.version;
    });
    if (entry == journal.catalogs.end()) {
      journal::CatalogEntry added;
      added.vkn = base.vkn;
      added.version = base.version;
      added.metadata_type = CatalogMetadataType::kPartitions;
      journal.catalogs.push_back(std::move(added));
      // push_back may move the vector's elements, so the iterator is taken anew before it is used
      // below.
      entry = std::prev(journal.catalogs.end());
      changed = true;
    }
    for (std::size_t i = 1; i < linked.size(); ++i) {
      const bool known = std::any_of(entry->dependencies.begin(), entry->dependencies.end(),
                                     [&](const journal::DependencyEntry& d) { return d.vkn == linked[i].vkn; });
      if (!known) {
        journal::DependencyEntry dependency;
        dependency.vkn = linked[i].vkn;
        dependency.version = linked[i].version;
        dependency.metadata_type = CatalogMetadataType::kPartitions;
        dependency.type = CatalogLinkInternalType::kIndirect;
        entry->dependencies.push_back(std::move(dependency));
        changed = true;
      }
    }
    // False when everything was known already, so that an unchanged journal is not reported as
    // modified.
    return changed;
  });
}

// Reads all catalogs within one Read call, so the lists belong to the same state of the journal.
// The result has one element per linked catalog, in the same order, even where no region is
// installed.
std::vector<CachePrefetchJob::InstalledRegions> CachePrefetchJob::CollectInstalledRegions(
    const std::vector<LinkedCatalog>& linked) {
  return GetJournal()->Read([&linked](const journal::CommonJournal& journal) {
    std::vector<InstalledRegions> installed;
    for (const LinkedCatalog& catalog : linked) {
      installed.push_back({JournalAlgorithmsQuery(journal, catalog.vkn).GetInstalledRegions(), catalog.handle});
    }
    return installed;
  });
}

// Steps.

void CachePrefetchJob::SetStep(std::int32_t step) {
  // With no metadata slices to fetch, step 3 becomes step 7 and the job goes straight to the
  // tiles. The test comes before the lock because Handles takes state_mutex_ itself, and a
  // std::mutex must not be locked twice by one thread.
  if (step == 3 && !HasMetadataSlices(Handles())) {
    step = 7;
  }
  std::lock_guard<std::mutex> lock(state_mutex_);
  step_ = step;
}

void CachePrefetchJob::RunStep() {
  RunStepsFlat([this] { RunStepOnce(); });
}

// Odd steps start work. The methods they call move on to an even step (5 to 6, 3 to 4, 7 to 8),
// which means that an answer is awaited. Running an even step starts nothing, so a stray call
// cannot send the same requests twice.
void CachePrefetchJob::RunStepOnce() {
  std::int32_t step = 0;
  bool paused = false;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    step = step_;
    paused = pause_status_ != 0;
  }
  if (step != 9 && cancellation_context_.IsCancelled()) {
    // A step that answered after the caller's cancel began (its request
    // was done before the cancel could reach it) leads no further: the
    // job ends cancelled, not paused and not as a success. (Step 9: the
    // job has finished already.)
    Finish(Response(Error::kRequestCancelled));
    return;
  }
  if (paused) {
    // A parked job has no request that a cancel could reach, so the cancel is tied to Finish
    // directly. The weak pointer keeps the registered token from holding the job alive.
    std::weak_ptr<CachePrefetchJob> weak = Self();
    const bool parked = cancellation_context_.ExecuteOrCancelled([weak] {
      return client::CancellationToken([weak] {
        if (auto self = weak.lock()) {
          self->Finish(Response(Error::kRequestCancelled));
        }
      });
    });
    // The context was cancelled before the token could be registered, so nothing else would end
    // the job.
    if (!parked) {
      Finish(Response(Error::kRequestCancelled));
    }
    return;
  }
  // Each step gets its own child context, which allows its requests to be cancelled without
  // cancelling the whole job. It must be stored before the switch, since the steps fetch it
  // through StepContext.
  client::CancellationContext step_context = MakeChildCancellationContextsN(cancellation_context_, 1).front();
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    step_context_ = step_context;
    // A step that starts follows the answer of the one before: what a pause
    // cut before now is answered already.
    if (step == 1 || step == 3 || step == 5 || step == 7) {
      step_cut_by_pause_ = false;
    }
  }
  switch (step) {
    case 1:
      StartDataPrefetch();
      break;
    case 3:
      StartMetadataPrefetch();
      break;
    case 5:
      StartTimePointsPrefetch();
      break;
    case 7:
      PrefetchNextSlice();
      break;
    default:
      break;
  }
}

// Asks each catalog for the release time of its version and goes on once all have answered. The
// collector counts down and keeps the first error. With three catalogs, remaining goes 3, 2, 1, 0;
// if the first answer failed, the job still waits for the other two and then reports that failure.
void CachePrefetchJob::StartTimePointsPrefetch() {
  // Set before any request is sent, so that an answer arriving at once already finds the job in
  // the waiting step.
  SetStep(6);
  const std::vector<PrefetchCatalog> catalogs = PrefetchCatalogs();
  struct Collector {
    std::mutex mutex;
    std::size_t remaining = 0;
    std::optional<client::ApiError> error;
  };
  auto collector = std::make_shared<Collector>();
  collector->remaining = catalogs.size();
  std::weak_ptr<CachePrefetchJob> weak = Self();
  auto answer = [weak, collector](std::optional<client::ApiError> error) {
    {
      std::lock_guard<std::mutex> lock(collector->mutex);
      if (error && !collector->error) {
        collector->error = std::move(error);
      }
      // Anything but the last answer stops here. The test for zero comes first because remaining
      // is unsigned and would wrap around on a surplus answer.
      if (collector->remaining == 0 || --collector->remaining != 0) {
        return;
      }
    }
    if (auto self = weak.lock()) {
      self->ContinueOrFail([&] { self->OnTimePointsPrefetched(collector->error); });
    }
  };
  // Without catalogs no answer would ever arrive to move the job on, so it goes on directly.
  if (catalogs.empty()) {
    OnTimePointsPrefetched(std::nullopt);
    return;
  }
  const auto children = MakeChildCancellationContextsN(StepContext(), catalogs.size());
  for (std::size_t i = 0; i < catalogs.size(); ++i) {
    NonOwningPtr<UlvoCatalog> catalog = catalogs[i].catalog;
    const std::int64_t version = catalog->GetVersion();
    GetPendingContexts().Add(
        children[i],
        [catalog, version](client::CancellationContext context, std::function<void(Catalog::TimePointResponse)> done) {
          catalog->GetVersionReleaseTimePoint(std::move(context), version, std::move(done));
        },
        [answer](Catalog::TimePointResponse response) {
          answer(response.IsSuccessful() ? std::nullopt : StepError(response.GetError()));
        });
  }
}

// The 5 passed on with an error is the step that started these requests; the metadata and slice
// handlers pass 3 and 7 in the same way.
void CachePrefetchJob::OnTimePointsPrefetched(std::optional<client::ApiError> error) {
  TESK_LOG_INFO(kRunLogTag, "Catalog time points prefetching finished, job_id=%zu, error=%s", GetJobId(),
                ErrorName(error).c_str());
  if (error) {
    OnRequestError(*error, 5);
    return;
  }
  SetStep(3);
  RunStep();
}

void CachePrefetchJob::StartMetadataPrefetch() {
  SetStep(4);
  PrefetchMetadata(Handles(), request_.layer_groups, StepContext());
}

void CachePrefetchJob::OnMetadataPrefetched(std::optional<client::ApiError> error) {
  TESK_LOG_INFO(kRunLogTag, "Metadata prefetch finished, job_id=%zu, error=%s", GetJobId(), ErrorName(error).c_str());
  if (error) {
    OnRequestError(*error, 3);
    return;
  }
  SetStep(7);
  RunStep();
}

// Takes one slice per call; OnSliceCompleted returns to step 7 for the next one. Regions reported
// as finished are completed first, even when no slice is left, so the last regions are settled
// before the versions are written and the result is built.
void CachePrefetchJob::PrefetchNextSlice() {
  logging::ScopedLogContext scope(GetLogContext());
  SetStep(8);
  const NextSliceResult next = TakeNextSlice();
  const Error completed = CompleteRegions(next.finished_regions);
  if (completed != Error::kNone) {
    Finish(Response(completed));
    return;
  }
  if (next.slice != nullptr) {
    DownloadSlice(*next.slice, StepContext());
    return;
  }
  // Reached only when no slice is left. A job that fails or is cancelled earlier does not write
  // its catalog versions here.
  const Error versions = SetCatalogVersions();
  if (versions != Error::kNone) {
    Finish(Response(versions));
    return;
  }
  std::vector<FailedLayerGroup> failed;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    failed = failed_layer_groups_;
  }
  Finish(Response(MapRegionsPrefetchResult{CollectRegionStatuses(), std::move(failed)}));
}

// The region's status is updated on its last slice, before the tile is counted and the next step
// starts. A failed slice adds no progress.
void CachePrefetchJob::OnSliceCompleted(std::size_t catalog_handle, std::uint64_t region_id, bool last,
                                        std::optional<client::ApiError> error) {
  logging::ScopedLogContext scope(GetLogContext());
  if (error) {
    OnRequestError(*error, 7);
    return;
  }
  if (last) {
    const Error updated = UpdateRegionStatus(catalog_handle, region_id);
    if (updated != Error::kNone) {
      Finish(Response(updated));
      return;
    }
  }
  AddTileProgress(region_id, 1);
  SetStep(7);
  RunStep();
}

// Stops at the first error; versions written for earlier handles stay written.
Error CachePrefetchJob::SetCatalogVersions() {
  for (const std::size_t handle : Handles()) {
    const auto answer = SetVersion(handle);
    if (!answer.IsSuccessful()) {
      return answer.GetError();
    }
  }
  return Error::kNone;
}

// Writes the catalog's version to the cache as an offline version, once per catalog name. If
// handles 4 and 9 share a name, the version of 4 is written and the call for 9 succeeds without
// writing.
client::ApiResponse<client::ApiNoResult, Error> CachePrefetchJob::SetVersion(std::size_t catalog_handle) {
  // Looked up before state_mutex_ is taken, so the two mutexes are not held together.
  const NonOwningPtr<UlvoCatalog> catalog = GetCatalog(catalog_handle);
  std::lock_guard<std::mutex> lock(state_mutex_);
  if (!catalog) {
    return Error::kPreconditionFailed;
  }
  const std::string vkn = catalog->GetVkn().ToString();
  const std::int64_t version = catalog->GetVersion();
  RequestTagScope scope(catalog->GetVkn(), version);
  if (!cache_helper_ || !cache_helper_->IsLocked()) {
    TESK_LOG_ERROR(kRunLogTag, "Failed to set version, cache helper is not valid, job_id=%zu, handle=%zu",
                   GetJobId(), catalog_handle);
    return Error::kPreconditionFailed;
  }
  if (!written_vkns_.insert(vkn).second) {
    return client::ApiNoResult{};
  }
  const Error error = UpdateRepository<AbstractCacheHelper>(cache_helper_.get()).PutVersion(vkn, version,
                                                                                             VersionKind::kOffline);
  if (error != Error::kNone) {
    TESK_LOG_ERROR(kRunLogTag, "Failed to set version, error=%s, job_id=%zu, handle=%zu",
                   ErrorToString(error).c_str(), GetJobId(), catalog_handle);
    return error;
  }
  TESK_LOG_INFO(kRunLogTag, "Version is set, job_id=%zu, catalog=%s, version=%lld", GetJobId(), vkn.c_str(),
                static_cast<long long>(version));
  return client::ApiNoResult{};
}

// Regions carry kNone here; failed layer groups travel beside them in the prefetch result.
std::vector<MapRegionPrefetchStatus> CachePrefetchJob::CollectRegionStatuses() {
  std::vector<MapRegionPrefetchStatus> statuses;
  for (const CommonRegionStatus& status : GetAllStatuses()) {
    statuses.push_back({status.region_id, status.processed, status.total, status.bytes, Error::kNone, false});
  }
  return statuses;
}

}  // namespace tesk::quellan::datastore
