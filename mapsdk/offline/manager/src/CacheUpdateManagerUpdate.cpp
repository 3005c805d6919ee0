#include <cstddef>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "mapsdk/datastore/common/OwedDeliveries.h"
#include "mapsdk/datastore/common/RequestTagScope.h"
#include "mapsdk/datastore/common/ScheduleTask.h"
#include "mapsdk/offline/jobs/CacheUpdateJob.h"
#include "mapsdk/offline/manager/CacheUpdateManager.h"
#include "mapsdk/offline/manager/CacheUpdateManagerJobs.h"
#include "mapsdk/offline/manager/OperationFrame.h"
#include "mapsdk/offline/manager/src/FinishedJobCleanup.h"
#include "mapsdk/offline/manager/src/ManagerLog.h"
#include "mapsdk/offline/manager/src/OwedAnswer.h"
#include "platform/core/thread/TaskFailure.h"

// The start of an update of a catalog's installed map regions: the checks,
// the job's admission through the registry, and its queued start.

namespace tesk::quellan::datastore {
namespace {

using manager_log::kLogTag;
using manager_log::LogHandle;

}  // namespace

/// What the queued update task carries to the job's start.
struct CacheUpdateManager::UpdateTaskRecord {
  CatalogHandle catalog_handle = 0;
  std::shared_ptr<CacheUpdateJob> job;
  UpdateStatusCallback status_callback;
  /// Completes the registered request; set once it is registered.
  UpdateCallback finish;
};

CacheUpdateContext CacheUpdateManager::UpdateMapRegions(CatalogHandle catalog_handle, MapRegionsUpdateRequest request,
                                                        UpdateCallback callback,
                                                        UpdateStatusCallback status_callback) try {
  const RequestTagScope scope("UpdateMapRegions");
  const bool online = online_.load();
  if (const std::optional<Error> refusal = CheckPrecondition(CacheUpdateOperation::kUpdateMapRegions)) {
    return CompleteUpdateWithError(catalog_handle, online, *refusal, callback);
  }
  if (!online) {
    TESK_LOG_WARNING(kLogTag, "UpdateMapRegions: offline, catalog_handle=%zu", LogHandle(catalog_handle));
    return CompleteUpdateWithError(catalog_handle, online, Error::kOffline, callback);
  }
  std::optional<PendingUpdateParameters> pending;
  if (PendingUpdateResponse parameters = GetPendingUpdateParameters(); parameters.IsSuccessful()) {
    pending = parameters.MoveResult();
  }
  // The record is made before the job: from the job's admission on nothing
  // may throw until ScheduleUpdateTask owns the answer, or the catalog
  // would stay held by a job that never runs.
  auto record = std::make_shared<UpdateTaskRecord>();
  record->catalog_handle = catalog_handle;
  // The job goes on after each report of its progress.
  record->status_callback = OwedDeliveries::WhileOwing(std::move(status_callback));
  const std::shared_ptr<CacheUpdateManagerJobs> jobs = GetJobs();
  CacheUpdateManagerJobs::UpdateJobResponse created =
      jobs ? jobs->CreateUpdateJob(catalog_handle, request, std::move(pending))
           : CacheUpdateManagerJobs::UpdateJobResponse(Error::kPreconditionFailed);
  if (!created.IsSuccessful()) {
    TESK_LOG_WARNING(kLogTag, "UpdateMapRegions: could not create update job, catalog_handle=%zu",
                     LogHandle(catalog_handle));
    return CompleteUpdateWithError(catalog_handle, online, created.GetError(), callback);
  }
  const std::shared_ptr<CacheUpdateJob> job = created.MoveResult();
  record->job = job;
  ScheduleUpdateTask(record, std::move(callback));
  return JobContextOrNone("UpdateMapRegions", [&job] {
    return operation_frame::MakeJobContext(
        job, [](CacheUpdateJob& held, bool optimize) { held.Pause(optimize, Error::kNone); },
        [](CacheUpdateJob& held) { held.Resume(); });
  });
} catch (...) {
  // Only a step before the job was made throws here: nothing answered, so
  // the call does (a callback handed on already is left to its new owner).
  AnswerBrokenSetUp("UpdateMapRegions", std::shared_ptr<OwedAnswer<UpdateResponse>>(), callback, [] {});
  return CacheUpdateContext();
}

void CacheUpdateManager::ScheduleUpdateTask(const std::shared_ptr<UpdateTaskRecord>& record, UpdateCallback callback) {
  const CatalogHandle handle = record->catalog_handle;
  const std::shared_ptr<CacheUpdateJob> job = record->job;
  const auto forget_job = [this, handle, job] {
    if (const std::shared_ptr<CacheUpdateManagerJobs> jobs = GetJobs()) {
      jobs->RemoveUpdateJob(handle, job, false);
    }
  };
  std::shared_ptr<OwedAnswer<UpdateResponse>> owed;
  try {
    owed = std::make_shared<OwedAnswer<UpdateResponse>>(std::move(callback));
    // The request's callback record: the job's end goes through
    // ProcessUpdateResponse, whose last step drops the job from the registry
    // and then answers the caller.
    std::optional<UpdateCallback> finish = RegisterJobRequest<UpdateResponse>(
        pending_contexts_, job, owed, forget_job,
        [this, handle, job](UpdateResponse response, UpdateCallback completion) {
          ProcessUpdateResponse(handle, std::move(response), job, std::move(completion));
        },
        "ProcessUpdateResponse");
    if (!finish) {
      return;  // shutting down: the cancel path has answered already
    }
    record->finish = std::move(*finish);
  } catch (...) {
    AnswerBrokenSetUp("UpdateMapRegions", owed, callback, forget_job);
    return;
  }
  TESK_LOG_INFO(kLogTag, "Starting map regions update, catalog_handle=%zu", LogHandle(handle));
  // Never throws: a task that cannot be queued answers kUnknown through
  // the failure path, once.
  ScheduleAnsweringTask(
      scheduler_, pending_requests_,
      [this, record](TaskOutcome outcome) { StartUpdateTask(record, !outcome.IsSuccessful()); },
      [record](Error /*kUnknown*/, const std::string& cause) {
        record->finish(MakeThrownResponse<UpdateResponse>(cause));
      },
      job->GetPriority());
}

void CacheUpdateManager::StartUpdateTask(const std::shared_ptr<UpdateTaskRecord>& record, bool cancelled) {
  // A shutdown cancels the request (and so the job's context) before it
  // cancels the queued tasks: a job started now would still write its
  // backup and leave an update pending that never began.
  if (cancelled || record->job->GetCancellationContext().IsCancelled()) {
    TESK_LOG_WARNING(kLogTag, "StartUpdateTask: failed to start update task, catalog_handle=%zu",
                     LogHandle(record->catalog_handle));
    record->finish(UpdateResponse(Error::kRequestCancelled));
    return;
  }
  record->job->UpdateTask(record->finish, record->status_callback, GetJournal());
}

CacheUpdateContext CacheUpdateManager::CompleteUpdateWithError(CatalogHandle catalog_handle, bool online, Error error,
                                                               UpdateCallback& callback) noexcept {
  // The callback moves only into the shared holder, which takes it whole or
  // leaves it here: until the delivery is queued it stays within reach.
  std::shared_ptr<OwedAnswer<UpdateResponse>> owed;
  try {
    owed = std::make_shared<OwedAnswer<UpdateResponse>>(std::move(callback));
    std::function<void(const TaskOutcome&)> deliver = [catalog_handle, online, error,
                                                       owed](const TaskOutcome& outcome) {
      TESK_LOG_WARNING(kLogTag, "UpdateMapRegions: could not start map update job, catalog_handle=%zu, online=%s",
                       LogHandle(catalog_handle), online ? "true" : "false");
      if (UpdateCallback taken = owed->Take()) {
        // The refusal's own error, unless the delivery was cancelled.
        taken(UpdateResponse(IsCancelledOutcome(outcome) ? Error::kRequestCancelled : error));
      }
    };
    return operation_frame::QueueRefusal(scheduler_, pending_requests_, std::move(deliver));
  } catch (...) {
    // Nothing was queued, so nothing else will answer the call.
    const std::string cause = thread::LogCaughtException(kLogTag, "UpdateMapRegions", "could not deliver its refusal");
    UpdateCallback unanswered = owed ? owed->Take() : std::move(callback);
    if (unanswered) {
      thread::RunOrFail(
          kLogTag, "UpdateMapRegions", [&] { unanswered(MakeThrownResponse<UpdateResponse>(cause)); },
          [](const std::string& /*cause, logged*/) {});
    }
    return CacheUpdateContext();
  }
}

}  // namespace tesk::quellan::datastore
