/*
 * Drives a map update through numbered steps, from patch setup through data and metadata download
 * to clearing the old version. SetStep() chooses the step, RunStep() starts it, and Finish()
 * enters the final step and passes the answer to the finish callback. Pause() cancels the running
 * step's request and parks the job until Resume() runs the step again. Steps posted as tasks hold
 * weak references and pass through task_gate_, which Cleanup() shuts before it waits for requests
 * and gives back catalogs and the cache lock. state_mutex_ guards step and pause state, while
 * switch_mutex_ orders a cancel against the version write.
 */
#include "mapsdk/offline/jobs/CacheUpdateJob.h"

#include <algorithm>
#include <sstream>
#include <string>

#include "mapsdk/catalog/UpdateRepository.h"
#include "mapsdk/datastore/common/CancellationLinks.h"
#include "mapsdk/datastore/common/CancelledResponse.h"
#include "mapsdk/datastore/common/RequestTagScope.h"
#include "mapsdk/datastore/common/DataMismatch.h"
#include "mapsdk/offline/jobs/src/CacheUpdateJobRequests.h"
#include "mapsdk/offline/jobs/src/JobTaskGate.h"
#include "mapsdk/offline/jobs/src/StorageRefusal.h"
#include "platform/core/client/HttpResponse.h"
#include "platform/core/log/Log.h"
#include "platform/core/log/ScopedLogContext.h"
#include "platform/core/thread/TaskFailure.h"

namespace tesk::quellan::datastore {
namespace {

constexpr const char* kCacheUpdateJobLogTag = "CacheUpdateJob";
// The end state. SetStep() does not leave it, so a late answer cannot set an ended job going
// again.
constexpr std::int32_t kFinishedStep = 19;

}  // namespace

// The base class is initialised first, so it reads its values from request before request is moved
// into request_. Null settings mean no scheduler, and Enqueue() then runs its tasks in place.
// answer_delivery_ is built from task_scheduler_, which therefore has to be declared before it.
CacheUpdateJob::CacheUpdateJob(std::size_t job_id, CatalogManager* catalog_manager, std::size_t base_handle,
                               MapRegionsUpdateRequest request, std::optional<PendingUpdateParameters> pending_update,
                               const DataStoreServerSettings* settings,
                               std::shared_ptr<AbstractCacheHelper> cache_helper)
    : CachePrefetchBase(job_id, request.priority, request.billing_tag, request.task_count, {}),
      request_(std::move(request)),
      catalog_manager_(catalog_manager),
      base_handle_(base_handle),
      settings_(settings),
      cache_helper_(std::move(cache_helper)),
      task_scheduler_(settings != nullptr ? settings->task_scheduler : nullptr),
      answer_delivery_(task_scheduler_, kCacheUpdateJobLogTag, "The answer of an update job"),
      task_gate_(std::make_shared<JobTaskGate>()),
      clear_catalog_helper_(std::make_unique<ClearCatalogHelper>()),
      pending_update_(std::move(pending_update)) {}

CacheUpdateJob::~CacheUpdateJob() {
  // Nothing may leave a destructor: a cleanup that breaks off (out of
  // memory) is logged; what it did not give back is as after a kill.
  try {
    Cleanup();
  } catch (...) {
    thread::LogCaughtException(kCacheUpdateJobLogTag, "The cleanup of a dropped update job", "broke off");
  }
  pending_update_.reset();
}

std::shared_ptr<CacheUpdateJob> CacheUpdateJob::Self() {
  return std::static_pointer_cast<CacheUpdateJob>(shared_from_this());
}

// Gives an empty pointer instead of throwing when the last owner is gone, so it also works while
// the job is being destroyed. Self() would throw std::bad_weak_ptr there.
std::weak_ptr<CacheUpdateJob> CacheUpdateJob::Weak() {
  return std::static_pointer_cast<CacheUpdateJob>(weak_from_this().lock());
}

// Accessors.

std::size_t CacheUpdateJob::GetTargetHandle() {
  std::lock_guard<std::mutex> lock(catalogs_objects_mutex_);
  return target_handle_;
}

NonOwningPtr<UlvoCatalog> CacheUpdateJob::GetBaseCatalog() {
  std::lock_guard<std::mutex> lock(catalogs_objects_mutex_);
  return base_catalog_;
}

// Empty once Cleanup() has moved the catalog out, so callers have to test the result, as SetStep()
// and SetVersion() do.
NonOwningPtr<UlvoCatalog> CacheUpdateJob::GetTargetCatalog() {
  std::lock_guard<std::mutex> lock(catalogs_objects_mutex_);
  return target_catalog_;
}

std::int64_t CacheUpdateJob::GetTargetVersion() {
  std::lock_guard<std::mutex> lock(state_mutex_);
  return target_version_;
}

bool CacheUpdateJob::HasStartedUpdating() {
  std::lock_guard<std::mutex> lock(state_mutex_);
  return started_updating_;
}

bool CacheUpdateJob::HasCreatedJournalBackup() {
  std::lock_guard<std::mutex> lock(state_mutex_);
  return journal_backup_created_;
}

std::int32_t CacheUpdateJob::GetStep() {
  std::lock_guard<std::mutex> lock(state_mutex_);
  return step_;
}

CatalogMetadataType CacheUpdateJob::GetBaseMetadataType() {
  std::lock_guard<std::mutex> lock(state_mutex_);
  return base_metadata_type_;
}

CatalogMetadataType CacheUpdateJob::GetTargetMetadataType() {
  std::lock_guard<std::mutex> lock(state_mutex_);
  return target_metadata_type_;
}

// Only two present catalogs with equal versions count as no change. If either one is absent the
// answer is true.
bool CacheUpdateJob::IsVersionChange() {
  const NonOwningPtr<UlvoCatalog> base = GetBaseCatalog();
  const NonOwningPtr<UlvoCatalog> target = GetTargetCatalog();
  return !(base && target && base->GetVersion() == target->GetVersion());
}

std::string CacheUpdateJob::TargetVkn() {
  const NonOwningPtr<UlvoCatalog> target = GetTargetCatalog();
  return target ? target->GetVkn().ToString() : std::string();
}

std::shared_ptr<MapRegionsCommonJournal> CacheUpdateJob::Journal() { return GetJournal(); }

client::CancellationContext CacheUpdateJob::StepContext() {
  std::lock_guard<std::mutex> lock(state_mutex_);
  return step_context_;
}

// The base's callbacks.

NonOwningPtr<UlvoCatalog> CacheUpdateJob::GetCatalog(std::size_t catalog_handle) {
  std::lock_guard<std::mutex> lock(catalogs_objects_mutex_);
  // Only the target is served here; the handle of the base catalog yields an empty pointer.
  return catalog_handle == target_handle_ ? target_catalog_ : NonOwningPtr<UlvoCatalog>();
}

bool CacheUpdateJob::HasStatusCallback() {
  std::lock_guard<std::mutex> lock(state_mutex_);
  return static_cast<bool>(status_callback_);
}

// The callback is copied under the lock and called after its release, so it may call back into the
// job, for instance Pause(), without blocking on state_mutex_.
void CacheUpdateJob::ReportRegionStatus(const CommonRegionStatus& status, Error error) {
  StatusCallback callback;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    callback = status_callback_;
  }
  if (callback) {
    callback({status.region_id, status.processed, status.total, status.bytes, error, status.paused});
  }
}

bool CacheUpdateJob::IsPatchMetadataRequired(std::size_t /*catalog_handle*/) {
  std::lock_guard<std::mutex> lock(state_mutex_);
  return patching_initialized_;
}

// Tasks.

void CacheUpdateJob::Enqueue(std::function<void()> task) {
  // Whoever queues a task that owes an answer answers its failure inside
  // it; what still gets out here fails the job, unless it was answered
  // already, and is not passed to the scheduler.
  std::weak_ptr<CacheUpdateJob> weak = Weak();
  // The task holds the job weakly, so a long queue does not keep a dropped job alive. If the job
  // is gone when the task fails, there is nothing left to finish.
  auto guarded = [task = std::move(task), weak = std::move(weak)] {
    thread::RunOrFail(kCacheUpdateJobLogTag, "A task of an update job", task, [&weak](const std::string&) {
      if (auto job = weak.lock()) {
        job->FailUnlessFinished();
      }
    });
  };
  // Without a scheduler the task runs before Enqueue() returns, so a caller must not hold a mutex
  // that the task takes.
  if (task_scheduler_) {
    task_scheduler_->EnqueueTask(std::move(guarded), thread::TaskScheduler::kDefaultPriority);
  } else {
    guarded();
  }
}

void CacheUpdateJob::PostJobTask(std::function<void(CacheUpdateJob&)> body) {
  std::weak_ptr<CacheUpdateJob> weak = Weak();
  // The task shares ownership of the gate, because it may run after the job is destroyed and still
  // has to ask whether the gate is open.
  std::shared_ptr<JobTaskGate> gate = task_gate_;
  Enqueue([weak, gate, body = std::move(body)] {
    // This may turn out to be the last reference. Dropping it then runs the destructor and
    // Cleanup(), which waits at the gate for running tasks; inside the gate the task would wait
    // for itself.
    std::shared_ptr<CacheUpdateJob> job;  // released after the gate is left
    // A step that throws ends the job with an error, as a failed step does.
    thread::RunOrFail(
        kCacheUpdateJobLogTag, "A step of an update job",
        [&] {
          gate->Run([&] {
            job = weak.lock();
            if (job) {
              body(*job);
            }
          });
        },
        [&](const std::string& /*cause, logged*/) {
          // Also when the step threw before it reached the job.
          if (std::shared_ptr<CacheUpdateJob> failed = job ? job : weak.lock()) {
            failed->FailUnlessFinished();
          }
        });
  });
}

// Steps.

void CacheUpdateJob::SetStep(std::int32_t step) {
  // Steps without work are skipped: 1 becomes 5 without a patch catalog, 7 becomes 9 without layer
  // groups to remove, and 11 becomes 13 without metadata slices. The replacement number is not
  // tested again in the same call.
  if (step == 1) {
    const NonOwningPtr<UlvoCatalog> target = GetTargetCatalog();
    if (!target || !target->GetSettings().patch_catalog) {
      TESK_LOG_INFO(kCacheUpdateJobLogTag,
                    "No patch catalog set, patch initialization was skipped, job_id=%zu, target_handle_=%zu",
                    GetJobId(), GetTargetHandle());
      step = 5;
    }
  } else if (step == 11) {
    if (!HasMetadataSlices({GetTargetHandle()})) {
      TESK_LOG_INFO(kCacheUpdateJobLogTag,
                    "Prefetching metadata is not needed, metadata prefetch was skipped, job_id=%zu, "
                    "target_handle_=%zu",
                    GetJobId(), GetTargetHandle());
      step = 13;
    }
  } else if (step == 7) {
    // This lock ends with the branch. state_mutex_ is taken again below, and a std::mutex must not
    // be locked twice by one thread.
    std::lock_guard<std::mutex> lock(state_mutex_);
    if (layer_groups_to_remove_.empty()) {
      step = 9;
    }
  }
  std::lock_guard<std::mutex> lock(state_mutex_);
  if (step_ != kFinishedStep) {
    step_ = step;
  }
}

void CacheUpdateJob::RunStep() {
  RunStepsFlat([this] { RunStepOnce(); });
}

// Takes a single look at step and pause state, then does one of three things: nothing for a
// finished job, parking for a paused one, or starting the current step.
void CacheUpdateJob::RunStepOnce() {
  std::int32_t step = 0;
  bool paused = false;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    step = step_;
    paused = paused_;
  }
  if (step == kFinishedStep) {
    return;
  }
  if (paused) {
    std::weak_ptr<CacheUpdateJob> weak = Weak();
    // A parked job has no step request through which a cancel could end it, so this token on the
    // job's own context finishes the job directly. If the context was cancelled before the token
    // could be registered, the job is finished right below.
    const bool parked = cancellation_context_.ExecuteOrCancelled([weak] {
      return client::CancellationToken([weak] {
        if (auto self = weak.lock()) {
          self->Finish(Response(Error::kRequestCancelled));
        }
      });
    });
    if (!parked) {
      Finish(Response(Error::kRequestCancelled));
    }
    return;
  }
  // Each run gets its own child context, so Pause() can cancel the step's request while the job's
  // context stays usable for the next run.
  client::CancellationContext step_context = MakeChildCancellationContextsN(cancellation_context_, 1).front();
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    step_context_ = step_context;
    // The steps the switch starts are odd; each follows the answer of the
    // one before, so what a pause cut before now is answered already.
    if (step % 2 == 1) {
      step_cut_by_pause_ = false;
    }
  }
  switch (step) {
    case 1:
      StartPatchingInitialization();
      break;
    case 3:
      StartPatchingPrewarm();
      break;
    case 5:
      StartDataPrefetch();
      break;
    case 7:
      StartLayerGroupsRemoval();
      break;
    case 9:
      StartTimePointsPrefetch();
      break;
    case 11:
      StartMetadataPrefetch();
      break;
    case 13:
      PrefetchNextSlice();
      break;
    case 15:
      StartClearingOldVersion();
      break;
    case 17:
      ClearOldConfiguration();
      break;
    // Even numbers start nothing. At 16, for example, a call only replaces the step context.
    default:
      break;
  }
}

bool CacheUpdateJob::IsPauseCancel(Error error) {
  // Once cleaning up, a cancelled request is the end, not a pause.
  if (error != Error::kRequestCancelled || cancellation_context_.IsCancelled() || closing_.load()) {
    return false;
  }
  // The flag is read instead of paused_, because Resume() may already have cleared paused_ by the
  // time the cancelled request answers.
  std::lock_guard<std::mutex> lock(state_mutex_);
  return step_cut_by_pause_;
}

// True means the error has been dealt with and the caller must stop handling it. The step is set
// back, and RunStep() parks it, or runs it at once if the job was resumed meanwhile.
bool CacheUpdateJob::RestartIfPaused(Error error, std::int32_t step) {
  // A pause cancels the running step's request; the step then waits for the
  // resume instead of ending the update. A real cancel still ends it.
  if (!IsPauseCancel(error)) {
    return false;
  }
  SetStep(step);
  RunStep();
  return true;
}

// Control.

void CacheUpdateJob::Cancel(std::uint8_t kind) {
  if (optimization_in_progress_.load()) {
    TESK_LOG_WARNING(kCacheUpdateJobLogTag, "Cache optimization still in progress, cancel is ignored, base_handle_=%zu",
                     base_handle_);
    return;
  }
  {
    // SetVersion() holds the same mutex across its write, so the look at version_written_ below
    // cannot fall into the middle of a version switch.
    std::lock_guard<std::mutex> lock(switch_mutex_);
    // Zero stands for no cancel, so kind is stored plus one: kind 0 becomes 1. A second cancel
    // finds a non-zero value and returns, leaving the context alone, though its kind replaces the
    // first.
    if (job_status_.exchange(static_cast<std::int32_t>(kind) + 1) != 0) {
      return;
    }
    // With kOnComplete, a written version can no longer be cancelled. Under other policies the
    // cancel still goes through after the write.
    if (version_written_.load() && request_.commit_policy == CommitPolicy::kOnComplete) {
      return;
    }
  }
  TESK_LOG_INFO(kCacheUpdateJobLogTag, "Map update cancelled by user, job_id=%zu, base_handle=%zu", GetJobId(),
                base_handle_);
  // Done after switch_mutex_ is released, since cancelling can set off the token of a parked job,
  // which calls Finish().
  cancellation_context_.CancelOperation();
}

void CacheUpdateJob::Pause(bool optimize, Error reason) {
  client::CancellationContext step_context;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    if (paused_ || step_ == kFinishedStep) {
      return;
    }
    // A pause without an error is only noted during steps 15 and 16, and the step carries on. A
    // pause caused by an error carries a reason and takes effect even there.
    if (reason == Error::kNone && (step_ == 15 || step_ == 16)) {
      postponed_pause_ = optimize;
      TESK_LOG_INFO(kCacheUpdateJobLogTag, "Pause request is postponed, job_id=%zu, base_handle_=%zu", GetJobId(),
                    base_handle_);
      return;
    }
    stopwatch_.Pause();
    postponed_pause_.reset();
    TESK_LOG_INFO(kCacheUpdateJobLogTag, "Update job paused, job_id=%zu, base_handle_=%zu", GetJobId(), base_handle_);
    paused_ = true;
    // Must be set before the cancel below. Otherwise the request's kRequestCancelled answer would
    // look like a real cancel and end the update.
    step_cut_by_pause_ = true;
    step_context = step_context_;
  }
  // Cancelled outside state_mutex_, because handling the answer takes that mutex in
  // IsPauseCancel() and may happen on this thread.
  step_context.CancelOperation();
  if (!optimize) {
    ReportUnfinishedRegions(false, reason);
    return;
  }
  // Raised before the optimisation is started, so that Cancel() and Resume() are turned away until
  // its answer lowers the flag.
  optimization_in_progress_.store(true);
  StartCacheOptimization(reason);
}

// Runs the optimisation as a pending request, so Cleanup() can wait for it. The unfinished regions
// are reported as paused only when it has answered, whether it succeeded, failed or was cancelled.
void CacheUpdateJob::StartCacheOptimization(Error reason) {
  using Answer = client::ApiResponse<client::ApiNoResult, Error>;
  const std::size_t base_handle = base_handle_;
  std::weak_ptr<CacheUpdateJob> weak = Weak();
  std::shared_ptr<JobTaskGate> gate = task_gate_;
  auto on_done = [weak, reason](Answer /*whatever it answered*/) {
    auto self = weak.lock();
    if (!self) {
      return;
    }
    {
      // The flag changes under the mutex and the notification follows, so a waiter that tests it
      // under the same mutex cannot miss the wake-up.
      std::lock_guard<std::mutex> lock(self->optimization_mutex_);
      self->optimization_in_progress_.store(false);
    }
    self->optimization_done_.notify_all();
    self->ReportUnfinishedRegions(false, reason);
  };
  auto execute = [this, weak, gate, base_handle](std::function<void(Answer)> done) -> client::CancellationToken {
    // The answer can come from the finished optimisation, from its failure, from Cleanup() or from
    // the check after the gate. The exchange lets only the first one reach done.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    std::function<void(Answer)> answer = [done = std::move(done), answered](Answer value) {
      if (!answered->exchange(true)) {
        done(std::move(value));
      }
    };
    {
      std::lock_guard<std::mutex> lock(job_requests_mutex_);
      // Lets Cleanup() answer this request at once while its task is still queued, instead of
      // waiting until the scheduler gets to it.
      job_requests_.push_back([answer, base_handle] {
        TESK_LOG_INFO(kCacheUpdateJobLogTag, "Cache optimization on pause cancelled, base_handle_=%zu", base_handle);
        answer(Answer(Error::kRequestCancelled));
      });
    }
    Enqueue([weak, gate, answer, base_handle] {
      std::shared_ptr<CacheUpdateJob> job;
      bool ran = false;
      thread::RunOrFail(
          kCacheUpdateJobLogTag, "The cache optimization of a paused update",
          [&] {
            ran = gate->Run([&] {
              job = weak.lock();
              if (!job) {
                return;
              }
              TESK_LOG_INFO(kCacheUpdateJobLogTag, "Cache optimization on pause started, base_handle_=%zu",
                            base_handle);
              if (job->cache_helper_) {
                job->cache_helper_->Optimize();
              }
              TESK_LOG_INFO(kCacheUpdateJobLogTag, "Cache optimization on pause finished, base_handle_=%zu",
                            base_handle);
              answer(Answer(client::ApiNoResult{}));
            });
          },
          [&](const std::string& cause) { answer(MakeThrownResponse<Answer>(cause)); });
      // Covers a gate that was shut and a job that no longer exists. After a throw the handler
      // above has already answered, and this second answer is dropped.
      if (!ran || !job) {
        answer(Answer(Error::kRequestCancelled));
      }
    });
    // Cancelling does not stop the optimisation, and its token does not
    // wait for it: the answer that ends the wait resets this request's
    // context first, which waits for the cancel. Whoever must not give the
    // cache lock back under a running compaction waits for this request's
    // answer instead (CancelAllAndWait), which comes after the compaction.
    return client::CancellationToken();
  };
  GetPendingContexts().Add<Answer>(client::CancellationContext(), std::move(execute), std::move(on_done),
                                   client::CacheOnly);
}

void CacheUpdateJob::Resume() {
  if (optimization_in_progress_.load()) {
    TESK_LOG_WARNING(kCacheUpdateJobLogTag, "Cache optimization still in progress, resume is ignored, base_handle_=%zu",
                     base_handle_);
    return;
  }
  // Offline, the job stays paused and its regions are reported with kOffline, so the caller has to
  // resume again later. Without a catalog manager this test is skipped.
  if (catalog_manager_ != nullptr && !catalog_manager_->IsOnline()) {
    TESK_LOG_WARNING(kCacheUpdateJobLogTag,
                     "KESTROM is set to offline, cannot resume the job, job_id=%zu, base_handle_=%zu", GetJobId(),
                     base_handle_);
    ReportUnfinishedRegions(false, Error::kOffline);
    return;
  }
  {
    // Tested and cleared under one lock, so of two concurrent calls only one restarts the step.
    // The other finds paused_ false and returns.
    std::lock_guard<std::mutex> lock(state_mutex_);
    if (!paused_ || step_ == kFinishedStep) {
      return;
    }
    postponed_pause_.reset();
    stopwatch_.Start();
    TESK_LOG_INFO(kCacheUpdateJobLogTag, "Resuming the job, job_id=%zu, base_handle_=%zu", GetJobId(), base_handle_);
    paused_ = false;
  }
  ReportUnfinishedRegions(true, Error::kNone);
  RunStep();
}

// Turns a failed request into a pause or an error. The pause comes first and the rest is posted as
// a task, so when that task reruns the step it finds the job paused and parks it.
void CacheUpdateJob::OnRequestError(const client::ApiError& api_error, std::int32_t step) {
  const Error error = DownloadError(api_error);
  bool retryable = false;
  if (settings_ != nullptr && settings_->retry_settings.retry_condition) {
    // The condition sees only the HTTP status, in a response with an empty body.
    retryable = settings_->retry_settings.retry_condition(client::HttpResponse(api_error.GetHttpStatus(), ""));
  }
  bool paused = false;
  // Without a status callback the pause could not be reported to anyone, so a retryable error is
  // then treated like other errors.
  if (retryable && HasStatusCallback()) {
    TESK_LOG_WARNING(kCacheUpdateJobLogTag,
                     "Retryable error occurred, pausing the update job, job_id=%zu, error=%s, base_handle_=%zu",
                     GetJobId(), ErrorToString(error).c_str(), base_handle_);
    Pause(request_.optimize_cache_on_pause, error);
    paused = true;
  }
  // The decision travels with the task, because the caller may resume before it runs. The step is
  // then repeated, not ended with the old error.
  PostJobTask([error, paused, step, api_error](CacheUpdateJob& job) {
    job.ProcessRequestError(error, paused, step, api_error);
  });
}

// Offline errors and errors that led to a pause, or came from one, set the job back to the given
// step. Other errors finish the job with their code and message.
void CacheUpdateJob::ProcessRequestError(Error error, bool paused, std::int32_t step,
                                         const client::ApiError& api_error) {
  if (error == Error::kOffline) {
    TESK_LOG_DEBUG(kCacheUpdateJobLogTag, "Ignoring offline error, job_id=%zu, base_handle_=%zu", GetJobId(),
                   base_handle_);
    // Rerunning at once against catalogs that refuse everything would spin
    // through the scheduler until someone pauses the job: park it as a
    // refused resume while offline does, until the caller resumes it.
    if (!paused) {
      Pause(false, Error::kOffline);
    }
  } else if (!paused && !IsPauseCancel(error)) {
    std::ostringstream line;
    line << "ProcessRequestError" << "(" << static_cast<const void*>(this) << ") " << "Error occurred"
         << ", job_id=" << GetJobId() << ", error=[" << ErrorToString(error);
    if (!api_error.GetMessage().empty()) {
      line << ", " << api_error.GetMessage();
    }
    line << "], base_handle=" << base_handle_ << ", job_status=" << step;
    TESK_LOG_ERROR(kCacheUpdateJobLogTag, "%s", line.str().c_str());
    // The request's own words go with its code: "out of memory" tells the
    // caller more than kUnknown alone.
    Finish(Response(error, std::string(api_error.GetMessage())));
    return;
  }
  // For a paused job this only parks the step; the work itself starts again with Resume().
  SetStep(step);
  RunStep();
}

// The check keeps a late failure from calling Finish() on an ended job, which could queue one more
// cleanup.
void CacheUpdateJob::FailUnlessFinished() {
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    if (step_ == kFinishedStep) {
      return;
    }
  }
  Finish(Response(Error::kUnknown));
}

// May be called more than once. The first call stops the clock and logs the result; later ones
// leave step and log alone. With a callback the answer is delivered, without one a cleanup is
// queued.
void CacheUpdateJob::Finish(Response answer) {
  // Asked before the job's mutex is taken: the storage may be busy writing.
  if (!answer.IsSuccessful()) {
    answer = FailedJobAnswer(answer, cache_helper_.get(), out_of_memory_so_far_);
  }
  FinishCallback callback;
  {
    logging::ScopedLogContext scope(GetLogContext());
    std::lock_guard<std::mutex> lock(state_mutex_);
    const bool finished_before = step_ == kFinishedStep;
    step_ = kFinishedStep;
    if (!finished_before) {
      stopwatch_.Stop();
      // Where a cancel counts as success, its answer is replaced before logging and delivery, so
      // both show kNone.
      if (IsCancelledAsSuccess() && !answer.IsSuccessful() && answer.GetError() == Error::kRequestCancelled) {
        answer = Response(Error::kNone);
      }
      const Error error = answer.IsSuccessful() ? Error::kNone : answer.GetError();
      TESK_LOG_INFO(kCacheUpdateJobLogTag,
                    "Update job finished, job_id=%zu, error=%s, base_handle_=%zu, job_duration=%.4fs", GetJobId(),
                    ErrorToString(error).c_str(), base_handle_, stopwatch_.ElapsedSeconds());
    }
    // Taken out under the lock, so concurrent calls cannot both deliver an answer.
    callback = std::move(finish_callback_);
    finish_callback_ = nullptr;
  }
  // Delivered, or cleaned up, after the mutex is released and from a task:
  // a cleanup here could wait for the very request that is finishing.
  if (callback) {
    answer_delivery_.Deliver(std::move(callback), std::move(answer));
    return;
  }
  // Requests cancelled by Cleanup() can lead back here. A cleanup is already under way then, and
  // another need not be queued.
  if (closing_.load()) {
    return;
  }
  std::weak_ptr<CacheUpdateJob> weak = Weak();
  Enqueue([weak] {
    if (auto job = weak.lock()) {
      job->Cleanup();
    }
  });
}

// Can run from a task and again from the destructor. The mutex makes a second caller wait, and it
// then finds empty catalogs, no helper and cache_locked_ false, so nothing is given back twice.
void CacheUpdateJob::Cleanup() {
  std::lock_guard<std::mutex> cleanup(cleanup_mutex_);
  // Set before any request is cancelled, so that IsPauseCancel() does not take those answers for a
  // pause and rerun a step.
  closing_.store(true);
  // The job's own tasks: those running are waited for, those queued will
  // find the gate shut; the requests among them are answered now.
  task_gate_->Close();
  std::vector<std::function<void()>> requests;
  {
    std::lock_guard<std::mutex> lock(job_requests_mutex_);
    // Swapped out so that the callbacks run without job_requests_mutex_ held.
    requests.swap(job_requests_);
  }
  for (const auto& cancel : requests) {
    cancel();
  }
  // Has to come before the catalogs and the cache lock are given back, since a running request may
  // still use them.
  GetPendingContexts().CancelAllAndWait();
  NonOwningPtr<UlvoCatalog> base;
  NonOwningPtr<UlvoCatalog> target;
  std::size_t target_handle = 0;
  {
    std::lock_guard<std::mutex> lock(catalogs_objects_mutex_);
    // Moved out under the lock, so the accessors return empty pointers from here on, while the
    // local copies serve the releases below.
    base = std::move(base_catalog_);
    target = std::move(target_catalog_);
    base_catalog_ = {};
    target_catalog_ = {};
    target_handle = target_handle_;
  }
  if (catalog_manager_ != nullptr) {
    if (base) {
      catalog_manager_->RemoveReference(base_handle_);
    }
    if (target) {
      catalog_manager_->RemoveReference(target_handle);
    }
  }
  bool locked = false;
  std::unique_ptr<ClearCatalogHelper> helper;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    // The exchange hands the duty to unlock to this call alone. A job that never locked the cache
    // reads false and leaves the lock untouched.
    locked = std::exchange(cache_locked_, false);
    helper = std::move(clear_catalog_helper_);
  }
  // The helper releases its own protections with the catalogs still there.
  helper.reset();
  if (cache_helper_ && locked) {
    if (base) {
      cache_helper_->ReleaseCatalog(base);
    }
    if (target) {
      cache_helper_->ReleaseCatalog(target);
    }
    // The cache lock goes last, after the protection of both catalogs has been released under it.
    cache_helper_->Release();
  }
}

// Version switch and result.

CacheUpdateJob::VersionResponse CacheUpdateJob::SetVersion() {
  const NonOwningPtr<UlvoCatalog> target = GetTargetCatalog();
  if (!target) {
    return Error::kPreconditionFailed;
  }
  const std::string vkn = target->GetVkn().ToString();
  const std::int64_t version = target->GetVersion();
  RequestTagScope scope(target->GetVkn(), version);
  // The version is written only while the cache is locked; without a helper or its lock nothing is
  // changed.
  if (!cache_helper_ || !cache_helper_->IsLocked()) {
    TESK_LOG_ERROR(kCacheUpdateJobLogTag, "Failed to update the version, cache helper is not valid, job_id=%zu",
                   GetJobId());
    return Error::kPreconditionFailed;
  }
  // Held until the method returns, so the cancel check, the write and version_written_ form one
  // unit as seen from Cancel().
  std::lock_guard<std::mutex> switch_lock(switch_mutex_);
  if (!version_set_.load() && IsCancelled()) {
    // The caller cancelled before the switch: the catalog stays at its base
    // version, so the cancellation can still revert everything.
    return Error::kRequestCancelled;
  }
  if (version_set_.exchange(true)) {
    // One write per job; a repeat answers how that write went.
    const auto failed = static_cast<Error>(version_error_.load());
    if (failed != Error::kNone || !version_written_.load()) {
      return failed != Error::kNone ? failed : Error::kPreconditionFailed;
    }
    return client::ApiNoResult{};
  }
  const Error error =
      UpdateRepository<AbstractCacheHelper>(cache_helper_.get()).PutVersion(vkn, version, VersionKind::kOffline);
  // version_set_ stays true after a failed write. The error is kept so that a repeated call
  // returns it instead of writing again.
  if (error != Error::kNone) {
    version_error_.store(static_cast<std::int32_t>(error));
    TESK_LOG_ERROR(kCacheUpdateJobLogTag, "Failed to set version, job_id=%zu, error=%s, base_handle_=%zu", GetJobId(),
                   ErrorToString(error).c_str(), base_handle_);
    return error;
  }
  version_written_.store(true);
  TESK_LOG_INFO(kCacheUpdateJobLogTag, "Version is set, job_id=%zu, catalog=%s, version=%lld", GetJobId(), vkn.c_str(),
                static_cast<long long>(version));
  return client::ApiNoResult{};
}

CacheUpdateJob::Response CacheUpdateJob::MakeSuccessResult() {
  MapRegionsUpdateResult result;
  const NonOwningPtr<UlvoCatalog> target = GetTargetCatalog();
  result.version = target ? target->GetVersion() : target_version_;
  bool changed = false;
  std::vector<std::uint64_t> excluded;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    changed = layer_groups_changed_;
    excluded = excluded_regions_;
  }
  // Statuses are filled in only when layer groups have changed, and excluded regions are left out.
  // With regions 1, 2 and 3 and 2 excluded, the result lists 1 and 3; without a change the list
  // stays empty.
  if (changed) {
    for (const CommonRegionStatus& status : GetAllStatuses()) {
      if (std::find(excluded.begin(), excluded.end(), status.region_id) != excluded.end()) {
        continue;
      }
      result.statuses.push_back({status.region_id, status.processed, status.total, status.bytes, Error::kNone, false});
    }
  }
  return Response(std::move(result));
}

}  // namespace tesk::quellan::datastore
