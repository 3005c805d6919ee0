/*
 * Controls the life of a prefetch job: pausing, resuming, cancelling, handling failed requests,
 * answering the caller once and giving back catalogs and the cache lock. A failed request goes
 * through OnRequestError to a scheduled ProcessRequestError, which either notes the step to run
 * again or calls Finish. state_mutex_ guards the step, the pause bits and the callbacks, and it is
 * released before callbacks or steps run, because those may call back into the job. Step 9 marks a
 * finished job, which Pause and Resume leave alone. Scheduled work holds the job weakly, except
 * the final cleanup, which keeps it alive.
 */
#include "mapsdk/offline/jobs/CachePrefetchJob.h"

#include <sstream>
#include <string>

#include "mapsdk/datastore/common/CancelledResponse.h"
#include "mapsdk/datastore/common/DataMismatch.h"
#include "mapsdk/offline/jobs/src/StorageRefusal.h"
#include "platform/core/client/HttpResponse.h"
#include "platform/core/client/ScheduleTaskContext.h"
#include "platform/core/log/Log.h"
#include "platform/core/log/ScopedLogContext.h"
#include "platform/core/thread/TaskFailure.h"

namespace tesk::quellan::datastore {
namespace {

constexpr const char* kCachePrefetchJobLogTag = "CachePrefetchJob";
// Two separate bits let both kinds of pause hold at once: 1 | 2 is 3, and a manual resume then
// leaves 2, so the job stays paused until the automatic bit is cleared as well.
constexpr std::uint32_t kManualBit = 1;
constexpr std::uint32_t kAutomaticBit = 2;

const char* BoolText(bool value) { return value ? "true" : "false"; }

using NoResult = client::ApiResponse<client::ApiNoResult, client::ApiError>;

}  // namespace

// The base class is built first, so it reads the fields of request before request_ takes them by
// move. answer_delivery_ uses task_scheduler_, which therefore has to be declared ahead of it, as
// members are built in declaration order.
CachePrefetchJob::CachePrefetchJob(std::size_t job_id, CatalogManager* catalog_manager, std::size_t base_handle,
                                   MapRegionsPrefetchRequest request, const DataStoreServerSettings* settings,
                                   std::shared_ptr<AbstractCacheHelper> cache_helper,
                                   std::shared_ptr<VirtualRegionsHelper> virtual_regions_helper)
    : CachePrefetchBase(job_id, request.priority, request.billing_tag, request.task_count, request.region_ids),
      catalog_manager_(catalog_manager),
      base_handle_(base_handle),
      request_(std::move(request)),
      settings_(settings),
      cache_helper_(std::move(cache_helper)),
      virtual_regions_helper_(std::move(virtual_regions_helper)),
      task_scheduler_(settings != nullptr ? settings->task_scheduler : nullptr),
      answer_delivery_(task_scheduler_, kCachePrefetchJobLogTag, "The answer of a prefetch job"),
      pending_requests_(std::make_shared<client::PendingRequests>()) {}

// Cleanup can run from here because it does not call Self(): shared_from_this throws once the last
// owner is gone. Weak pointers held by requests that are still pending no longer lock at this
// point, so their handlers leave the job alone.
CachePrefetchJob::~CachePrefetchJob() {
  // Nothing may leave a destructor: a cleanup that breaks off (out of
  // memory) is logged; what it did not give back is as after a kill.
  try {
    Cleanup();
  } catch (...) {
    thread::LogCaughtException("CachePrefetchJob", "The cleanup of a dropped prefetch job", "broke off");
  }
}

// Works only while a shared_ptr owns the job, so neither the constructor nor the destructor may
// call it.
std::shared_ptr<CachePrefetchJob> CachePrefetchJob::Self() {
  return std::static_pointer_cast<CachePrefetchJob>(shared_from_this());
}

std::vector<std::uint64_t> CachePrefetchJob::GetRegionIds() {
  std::vector<std::uint64_t> ids;
  for (const CommonRegionStatus& status : GetAllStatuses()) {
    ids.push_back(status.region_id);
  }
  return ids;
}

std::vector<CachePrefetchJob::InstalledRegions> CachePrefetchJob::GetInstalledRegions() {
  std::lock_guard<std::mutex> lock(state_mutex_);
  return installed_regions_;
}

bool CachePrefetchJob::HasStatusCallback() {
  std::lock_guard<std::mutex> lock(state_mutex_);
  return static_cast<bool>(status_callback_);
}

// The callback is copied under the lock and called after it, so it may call Pause or Resume, which
// take the same non-recursive mutex.
void CachePrefetchJob::ReportRegionStatus(const CommonRegionStatus& status, Error error) {
  StatusCallback callback;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    callback = status_callback_;
  }
  if (callback) {
    callback({status.region_id, status.processed, status.total, status.bytes, error, status.paused});
  }
}

bool CachePrefetchJob::IsPatchMetadataRequired(std::size_t /*catalog_handle*/) { return false; }

// Control.

void CachePrefetchJob::Cancel(std::uint8_t kind) {
  // The flag is up from Pause until the compaction has answered. A cancel in that time is dropped,
  // not queued, so the caller has to repeat it.
  if (optimization_in_progress_.load()) {
    TESK_LOG_WARNING(kCachePrefetchJobLogTag,
                     "Cache optimization still in progress, cancel is ignored, job_id=%zu, base_handle_=%zu",
                     GetJobId(), base_handle_);
    return;
  }
  // The kind is stored plus one so that 0 can mean "not cancelled": kind 0 gives 1, and kind 1
  // gives 2, the value Finish looks for. A later call replaces the stored kind but does not cancel
  // the context a second time.
  if (job_status_.exchange(static_cast<std::int32_t>(kind) + 1) == 0) {
    cancellation_context_.CancelOperation();
  }
}

// Sets one pause bit and, when it is the first, stops the stopwatch and cancels the running step.
// The caller hears of a manual pause only; with optimize_cache that report waits until the
// compaction has answered.
void CachePrefetchJob::Pause(bool triggered_manually, bool optimize_cache, Error error) {
  const std::uint32_t bit = triggered_manually ? kManualBit : kAutomaticBit;
  bool was_running = false;
  client::CancellationContext step_context;
  double elapsed = 0.0;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    if ((pause_status_ & bit) != 0 || step_ == 9) {
      return;
    }
    // True for the first pause only. Going from 0 to 2 cuts the step; a manual pause after that
    // makes 3 and finds nothing left to cut.
    was_running = pause_status_ == 0;
    pause_status_ |= bit;
    if (was_running) {
      stopwatch_.Pause();
      // Set before the step is cancelled below, so that IsPauseCancel already sees it when the
      // cancelled request comes back.
      step_cut_by_pause_ = true;
    }
    step_context = step_context_;
    elapsed = stopwatch_.ElapsedSeconds();
  }
  if (was_running) {
    // Cancelled outside the lock, so whatever this sets off can take state_mutex_.
    step_context.CancelOperation();
  }
  TESK_LOG_INFO(kCachePrefetchJobLogTag,
                "Job paused, job_id=%zu, triggered_manually=%s, base_handle_=%zu, error=%s, job_duration=%.4fs",
                GetJobId(), BoolText(triggered_manually), base_handle_, ErrorToString(error).c_str(), elapsed);
  if (!optimize_cache) {
    if (triggered_manually) {
      ReportUnfinishedRegions(false, error);
    }
    return;
  }
  optimization_in_progress_.store(true);
  StartCacheOptimization(triggered_manually, error);
}

// Registers a pending request that is answered when the scheduled compaction ends. on_done ignores
// the kind of answer, so the in-progress flag is cleared after a cancelled compaction as well;
// otherwise Cancel and Resume would stay ignored.
void CachePrefetchJob::StartCacheOptimization(bool triggered_manually, Error error) {
  using Answer = client::ApiResponse<client::ApiNoResult, Error>;
  std::weak_ptr<CachePrefetchJob> weak = Self();
  auto on_done = [weak, triggered_manually, error](Answer /*answer*/) {
    auto self = weak.lock();
    if (!self) {
      return;
    }
    {
      // The flag changes under the mutex so that a thread testing it under the same mutex cannot
      // miss the notification between its test and its wait.
      std::lock_guard<std::mutex> lock(self->optimization_mutex_);
      self->optimization_in_progress_.store(false);
    }
    self->optimization_done_.notify_all();
    if (triggered_manually) {
      self->ReportUnfinishedRegions(false, error);
    }
  };
  auto execute = [weak](std::function<void(Answer)> completion) -> client::CancellationToken {
    auto self = weak.lock();
    if (!self) {
      completion(Answer(Error::kRequestCancelled));
      return client::CancellationToken();
    }
    // The task body does nothing; the compaction runs in the completion handler, and only for a
    // successful result. A task cancelled earlier skips Optimize but still answers, which ends the
    // pending request.
    client::ScheduleTaskContext(
        self->task_scheduler_, self->pending_requests_,
        [](client::CancellationContext) { return NoResult(client::ApiNoResult{}); },
        [weak, completion](NoResult result) {
          auto job = weak.lock();
          if (!job) {
            completion(Answer(Error::kRequestCancelled));
            return;
          }
          if (result.IsSuccessful()) {
            TESK_LOG_INFO(kCachePrefetchJobLogTag, "Cache optimization on pause started, job_id=%zu, base_handle_=%zu",
                          job->GetJobId(), job->base_handle_);
            if (job->cache_helper_) {
              job->cache_helper_->Optimize();
            }
            TESK_LOG_INFO(kCachePrefetchJobLogTag, "Cache optimization on pause finished, job_id=%zu, base_handle_=%zu",
                          job->GetJobId(), job->base_handle_);
            completion(Answer(client::ApiNoResult{}));
          } else {
            TESK_LOG_INFO(kCachePrefetchJobLogTag,
                          "Cache optimization on pause cancelled, job_id=%zu, base_handle_=%zu", job->GetJobId(),
                          job->base_handle_);
            completion(Answer(Error::kRequestCancelled));
          }
        },
        thread::TaskScheduler::kDefaultPriority);
    // Cancelling does not stop the optimisation, and its token does not
    // wait for it: the answer that ends the wait resets this request's
    // context first, which waits for the cancel. Whoever must not give the
    // cache lock back under a running compaction waits for this request's
    // answer instead (CancelAllAndWait), which comes after the compaction.
    return client::CancellationToken();
  };
  // Uses a fresh context and not the step's, which Pause may just have cancelled.
  GetPendingContexts().Add<Answer>(client::CancellationContext(), std::move(execute), std::move(on_done),
                                   client::CacheOnly);
}

// Clears one pause bit and runs the step again only when no bit is left. It does nothing while the
// cache is being optimized, after the job has finished, or when that kind of pause is not set.
void CachePrefetchJob::Resume(bool triggered_manually) {
  if (optimization_in_progress_.load()) {
    TESK_LOG_WARNING(kCachePrefetchJobLogTag,
                     "Cache optimization still in progress, resume is ignored, job_id=%zu, base_handle_=%zu",
                     GetJobId(), base_handle_);
    return;
  }
  if (catalog_manager_ != nullptr && !catalog_manager_->IsOnline()) {
    TESK_LOG_WARNING(kCachePrefetchJobLogTag,
                     "KESTROM is set to offline, cannot resume job, job_id=%zu, base_handle_=%zu", GetJobId(),
                     base_handle_);
    if (!triggered_manually) {
      std::lock_guard<std::mutex> lock(state_mutex_);
      // Only an automatic pause turns into one that waits for the caller; a
      // job that is not paused automatically keeps its state.
      if ((pause_status_ & kAutomaticBit) != 0) {
        // Both 2 and 3 become 1, so from now on only a manual resume can start the job again.
        pause_status_ = (pause_status_ & ~kAutomaticBit) | kManualBit;
      }
    }
    ReportUnfinishedRegions(false, Error::kOffline);
    return;
  }
  const std::uint32_t bit = triggered_manually ? kManualBit : kAutomaticBit;
  std::uint32_t remaining = 0;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    if ((pause_status_ & bit) == 0 || step_ == 9) {
      return;
    }
    // Logged with the automatic bit first: "10" is an automatic pause, "01" a manual one, "11"
    // both.
    const char status[3] = {(pause_status_ & kAutomaticBit) != 0 ? '1' : '0',
                            (pause_status_ & kManualBit) != 0 ? '1' : '0', '\0'};
    TESK_LOG_INFO(kCachePrefetchJobLogTag,
                  "Resuming job, job_id=%zu, triggered_manually=%s, base_handle_=%zu, pause_status_=%s", GetJobId(),
                  BoolText(triggered_manually), base_handle_, status);
    pause_status_ &= ~bit;
    remaining = pause_status_;
  }
  if (triggered_manually) {
    ReportUnfinishedRegions(true, Error::kNone);
  }
  // From 3, a manual resume leaves 2: the regions are reported above, but the stopwatch and the
  // step wait for the automatic resume.
  if (remaining == 0) {
    {
      std::lock_guard<std::mutex> lock(state_mutex_);
      stopwatch_.Start();
    }
    RunStep();
  }
}

// Decides at once whether to pause the job and leaves the rest to a scheduled handler, so the next
// step does not start inside the failed request's own callback. That handler ignores its result
// and so also runs when the task was cancelled.
void CachePrefetchJob::OnRequestError(const client::ApiError& api_error, std::int32_t resume_step) {
  const Error error = DownloadError(api_error);
  bool retryable = false;
  if (settings_ != nullptr && settings_->retry_settings.retry_condition) {
    // The condition sees the HTTP status with an empty body, so it cannot judge by the response
    // text. Without settings or a condition nothing counts as retryable.
    retryable = settings_->retry_settings.retry_condition(client::HttpResponse(api_error.GetHttpStatus(), ""));
  }
  bool paused = false;
  // A job without a status callback could not tell anyone that it is waiting, so it goes on to
  // fail with the error.
  if (retryable && HasStatusCallback()) {
    TESK_LOG_WARNING(kCachePrefetchJobLogTag,
                     "Retryable error occurred, pausing prefetch job, job_id=%zu, error=%s, base_handle_=%zu",
                     GetJobId(), ErrorToString(error).c_str(), base_handle_);
    Pause(true, request_.optimize_cache_on_pause, error);
    paused = true;
  }
  std::weak_ptr<CachePrefetchJob> weak = Self();
  client::ScheduleTaskContext(
      task_scheduler_, pending_requests_,
      [](client::CancellationContext) { return NoResult(client::ApiNoResult{}); },
      [weak, error, paused, resume_step, api_error](NoResult /*ran or cancelled*/) {
        if (auto self = weak.lock()) {
          // A next step that throws ends the job with an error, as a failed
          // step does.
          thread::RunOrFail(
              kCachePrefetchJobLogTag, "A step of a prefetch job",
              [&] { self->ProcessRequestError(error, paused, resume_step, api_error); },
              [&](const std::string& cause) { self->Finish(MakeThrownResponse<Response>(cause)); });
        }
      },
      thread::TaskScheduler::kDefaultPriority);
}

void CachePrefetchJob::ProcessRequestError(Error error, bool paused, std::int32_t resume_step,
                                           const client::ApiError& api_error) {
  if (error == Error::kOffline) {
    TESK_LOG_DEBUG(kCachePrefetchJobLogTag, "Ignoring offline error, job_id=%zu, base_handle_=%zu", GetJobId(),
                   base_handle_);
    // Rerunning at once against catalogs that refuse everything would spin
    // through the scheduler until the manager pauses the job: park it as a
    // refused resume while offline does, until the caller resumes it.
    if (!paused) {
      Pause(true, false, Error::kOffline);
    }
  } else if (!paused && !IsPauseCancel(error)) {
    std::ostringstream line;
    line << "ProcessRequestError" << "(" << static_cast<const void*>(this) << ") " << "Error occurred"
         << ", job_id=" << GetJobId() << ", error=[" << ErrorToString(DownloadError(api_error));
    if (!api_error.GetMessage().empty()) {
      line << ", " << api_error.GetMessage();
    }
    line << "], base_handle=" << base_handle_ << ", job_status=" << resume_step;
    TESK_LOG_ERROR(kCachePrefetchJobLogTag, "%s", line.str().c_str());
    // The request's own words go with its code: "out of memory" tells the
    // caller more than kUnknown alone.
    Finish(Response(error, std::string(api_error.GetMessage())));
    return;
  }
  // Reached when the error paused the job, when it was parked for being offline, or when a pause
  // cut the request. Storing the step here lets the RunStep in Resume pick up at the right place:
  // a cut data prefetch passes 1, although StartDataPrefetch had set 2.
  SetStep(resume_step);
  RunStep();
}

// A cancelled request belongs to a pause only if the job itself was not cancelled. That test comes
// first, so a real cancel wins even when a pause had cut the step before it.
bool CachePrefetchJob::IsPauseCancel(Error error) {
  if (error != Error::kRequestCancelled || cancellation_context_.IsCancelled()) {
    return false;
  }
  std::lock_guard<std::mutex> lock(state_mutex_);
  return step_cut_by_pause_;
}

void CachePrefetchJob::Finish(Response answer) {
  // Asked before the job's mutex is taken: the storage may be busy writing.
  if (!answer.IsSuccessful()) {
    answer = FailedJobAnswer(answer, cache_helper_.get(), out_of_memory_so_far_);
  }
  FinishCallback callback;
  {
    logging::ScopedLogContext scope(GetLogContext());
    std::lock_guard<std::mutex> lock(state_mutex_);
    step_ = 9;
    stopwatch_.Stop();
    // The value 2 comes from Cancel(1): for that kind a cancelled answer is turned into kNone,
    // while other failures keep their error.
    if (job_status_.load() == 2 && !answer.IsSuccessful() && answer.GetError() == Error::kRequestCancelled) {
      answer = Response(Error::kNone);
    }
    const Error error = answer.IsSuccessful() ? Error::kNone : answer.GetError();
    TESK_LOG_INFO(kCachePrefetchJobLogTag,
                  "Prefetch job finished, job_id=%zu, error=%s, base_handle_=%zu, job_duration=%.4fs", GetJobId(),
                  ErrorToString(error).c_str(), base_handle_, stopwatch_.ElapsedSeconds());
    // Taking the callback under the lock makes the answer go out at most once; a second Finish
    // finds none and only cleans up. It is reset by hand because a move alone does not promise an
    // empty callback.
    callback = std::move(finish_callback_);
    finish_callback_ = nullptr;
  }
  // Decided under the mutex, delivered or cleaned up after it, from a task:
  // a cleanup here could wait for the very request that is finishing.
  if (callback) {
    answer_delivery_.Deliver(std::move(callback), std::move(answer));
    return;
  }
  // The answer was given: what the cleanup throws is logged, not passed to
  // the scheduler.
  std::shared_ptr<CachePrefetchJob> self = Self();
  auto cleanup = [self] {
    thread::RunOrFail(
        kCachePrefetchJobLogTag, "The cleanup of a prefetch job", [&self] { self->Cleanup(); },
        [](const std::string&) {});
  };
  if (task_scheduler_) {
    task_scheduler_->EnqueueTask(std::move(cleanup), thread::TaskScheduler::kDefaultPriority);
  } else {
    cleanup();
  }
}

void CachePrefetchJob::FailUnlessFinished() {
  {
    // The lock ends with this block because Finish takes the same mutex.
    std::lock_guard<std::mutex> lock(state_mutex_);
    if (step_ == 9) {
      return;
    }
  }
  Finish(Response(Error::kUnknown));
}

// May run more than once, from Finish and again from the destructor. The catalogs are swapped out
// and the lock flag is exchanged, so a second run finds nothing to give back, and cleanup_mutex_
// makes it wait for the first.
void CachePrefetchJob::Cleanup() {
  std::lock_guard<std::mutex> cleanup(cleanup_mutex_);
  // Waiting comes before any release, because pending requests may still use the catalogs and a
  // compaction still needs the cache lock.
  GetPendingContexts().CancelAllAndWait();
  pending_requests_->CancelAllAndWait();
  std::vector<PrefetchCatalog> catalogs;
  {
    std::lock_guard<std::mutex> lock(prefetch_catalogs_mutex_);
    catalogs.swap(prefetch_catalogs_);
  }
  if (catalog_manager_ != nullptr) {
    for (const PrefetchCatalog& entry : catalogs) {
      catalog_manager_->RemoveReference(entry.handle);
    }
  }
  bool locked = false;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    locked = std::exchange(cache_locked_, false);
  }
  // Only a job that holds the lock gives it back, and the catalogs are released while it is still
  // held.
  if (cache_helper_ && locked) {
    for (PrefetchCatalog& entry : catalogs) {
      cache_helper_->ReleaseCatalog(entry.catalog);
    }
    cache_helper_->Release();
  }
}

}  // namespace tesk::quellan::datastore
