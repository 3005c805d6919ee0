#include <cstddef>
#include <memory>
#include <optional>
#include <utility>

#include "mapsdk/catalog/CacheHelper.h"
#include "mapsdk/catalog/UpdateRepository.h"
#include "mapsdk/datastore/common/CancelledResponse.h"
#include "mapsdk/datastore/common/ScheduleTask.h"
#include "mapsdk/offline/jobs/CacheUpdateCancellationJob.h"
#include "mapsdk/offline/jobs/CacheUpdateJob.h"
#include "mapsdk/offline/journal/MapRegionsCommonJournal.h"
#include "mapsdk/offline/manager/CacheUpdateManager.h"
#include "mapsdk/offline/manager/CacheUpdateManagerJobs.h"
#include "mapsdk/offline/manager/OperationFrame.h"
#include "mapsdk/offline/manager/src/FinishedJobCleanup.h"
#include "mapsdk/offline/manager/src/ManagerLog.h"

// The end of an update job: the journal backup, the pending-update status,
// and the undo of a cancelled update.

namespace tesk::quellan::datastore {
namespace {

using manager_log::kLogTag;
using manager_log::LogHandle;

}  // namespace

/// What the queued undo of a cancelled update carries.
struct CacheUpdateManager::UpdateCancellationRecord {
  std::shared_ptr<CacheUpdateCancellationJob> cancellation_job;
  std::shared_ptr<CacheUpdateJob> job;
  CatalogHandle catalog_handle = 0;
  /// Completes the cancellation request; set once it is registered.
  UpdateCallback finish;
  /// The cancelled job's answer.
  UpdateResponse response{Error::kRequestCancelled};
};

void CacheUpdateManager::ProcessUpdateResponse(CatalogHandle catalog_handle, UpdateResponse response,
                                               const std::shared_ptr<CacheUpdateJob>& job,
                                               UpdateCallback completion) {
  const std::shared_ptr<CacheHelper> helper = GetCacheHelper();
  const bool ready = IsInitialized() && helper != nullptr;
  const std::shared_ptr<CacheUpdateManagerJobs> jobs = GetJobs();

  if (ready && jobs && !response.IsSuccessful() && response.GetError() == Error::kRequestCancelled) {
    if (std::shared_ptr<CacheUpdateCancellationJob> undo = jobs->CreateUpdateCancellationJob(catalog_handle, job)) {
      auto record = std::make_shared<UpdateCancellationRecord>();
      record->cancellation_job = std::move(undo);
      record->job = job;
      record->catalog_handle = catalog_handle;
      record->response = std::move(response);
      // The caller hears of the end only once the undo is over.
      ScheduleUpdateCancellationTask(record, std::move(completion));
      return;
    }
  }

  // The backup goes when the update is complete, or when this job wrote it
  // and changed nothing yet; otherwise the update stays pending.
  if (helper && (response.IsSuccessful() || (!job->HasStartedUpdating() && job->HasCreatedJournalBackup()))) {
    if (const Error discarded = DiscardJournalBackup(); discarded != Error::kNone) {
      TESK_LOG_ERROR(kLogTag,
                     "ProcessUpdateResponse: failed to complete update, journal backup removal failed, job_id=%zu, "
                     "base_handle_=%zu, error=%s",
                     job->GetJobId(), LogHandle(catalog_handle), ErrorToString(discarded).c_str());
      // The backup still there keeps the update pending: it is not done,
      // and the next run resumes it.
      if (response.IsSuccessful()) {
        response = UpdateResponse(discarded);
      }
    }
  }
  if (response.IsSuccessful()) {
    TESK_LOG_INFO(kLogTag, "ProcessUpdateResponse: update completed succesfully, job_id=%zu, catalog_handle=%zu",
                  job->GetJobId(), LogHandle(catalog_handle));
    ClearInitStatus();
  } else {
    const Error shown = ready ? response.GetError() : Error::kNotReady;
    TESK_LOG_INFO(kLogTag, "ProcessUpdateResponse: update failed with an error, catalog_handle=%zu, error=%s",
                  LogHandle(catalog_handle), ErrorToString(shown).c_str());
    // A backup left behind keeps the update pending, now as after a
    // restart: a prefetch recorded meanwhile would be wiped from the journal
    // by the revert of a later cancelled resume.
    MarkPendingIfBackupStored();
  }
  if (const std::optional<std::string> failed = CleanUpFinishedJob([&job] { job->Cleanup(); });
      failed && response.IsSuccessful()) {
    response = MakeThrownResponse<UpdateResponse>(*failed);
  }
  if (ready) {
    completion(std::move(response));
  } else {
    completion(UpdateResponse(Error::kNotReady));
  }
}

void CacheUpdateManager::ScheduleUpdateCancellationTask(const std::shared_ptr<UpdateCancellationRecord>& record,
                                                        UpdateCallback completion) {
  // Answered without an undo (the manager is shutting down): the update
  // stays pending as the store holds it, but the job is released first, as
  // after an undo, so the catalog does not stay held by the cancellation.
  UpdateCallback release_then_complete = [this, record, completion = std::move(completion)](UpdateResponse answer) {
    if (!record->finish) {
      CleanUpFinishedJob([&record] { record->job->Cleanup(); });
      if (const std::shared_ptr<CacheUpdateManagerJobs> jobs = GetJobs()) {
        jobs->RemoveUpdateJob(record->catalog_handle, record->job, true);
      }
    }
    completion(std::move(answer));
  };
  client::CancellationContext context;
  std::optional<UpdateCallback> finish = operation_frame::Register<UpdateResponse>(
      pending_contexts_, context, operation_frame::RequestKind::kSurvivesOffline, std::move(release_then_complete));
  if (!finish) {
    return;  // shutting down: the cancel path answered kRequestCancelled
  }
  UpdateCallback registered = std::move(*finish);
  context.ExecuteOrCancelled(
      [this, &record, &registered] {
        record->finish = registered;
        ScheduleAnsweringTask(
            scheduler_, pending_requests_,
            [this, record](TaskOutcome outcome) { RunUpdateCancellation(record, !outcome.IsSuccessful()); },
            [record](Error /*kUnknown*/, const std::string& cause) {
              record->finish(MakeThrownResponse<UpdateResponse>(cause));
            },
            operation_frame::kDeliveryPriority);
        // Cancelling the request stops the undo where it stands.
        return record->cancellation_job->GetCancellationToken();
      },
      [&registered] { registered(UpdateResponse(Error::kRequestCancelled)); });
}

void CacheUpdateManager::RunUpdateCancellation(const std::shared_ptr<UpdateCancellationRecord>& record,
                                               bool cancelled) {
  const std::size_t job_id = record->job->GetJobId();
  const std::size_t handle = LogHandle(record->catalog_handle);
  // Prefetches (and, without an update record, removals) are refused from
  // here on, until the store says whether the update is still pending.
  SetPendingUpdateStatus(HasStoredUpdateRecord());
  if (cancelled) {
    TESK_LOG_INFO(kLogTag, "ProcessUpdateResponse: update cancellation skipped, job_id=%zu, base_handle_=%zu", job_id,
                  handle);
  } else if (!record->cancellation_job->Run()) {
    TESK_LOG_INFO(kLogTag, "ProcessUpdateResponse: cancellation is aborted, job_id=%zu, base_handle_=%zu", job_id,
                  handle);
  } else if (record->job->IsVersionSet()) {
    TESK_LOG_INFO(kLogTag, "ProcessUpdateResponse: successfully cancelled, job_id=%zu, base_handle_=%zu", job_id,
                  handle);
  } else if (const Error error = RevertJournal(); error != Error::kNone) {
    TESK_LOG_ERROR(kLogTag, "ProcessUpdateResponse: failed to revert journal, job_id=%zu, base_handle_=%zu, error=%s",
                   job_id, handle, ErrorToString(error).c_str());
  } else {
    TESK_LOG_INFO(kLogTag,
                  "ProcessUpdateResponse: journal reverted after update job cancelled, job_id=%zu, base_handle_=%zu",
                  job_id, handle);
    ClearInitStatus();
  }
  // Without a backup nothing is pending, whichever way the undo went: a
  // status left set would refuse prefetches and removals until a restart.
  RefreshPendingUpdateStatus();
  record->job->Cleanup();
  if (const std::shared_ptr<CacheUpdateManagerJobs> jobs = GetJobs()) {
    jobs->RemoveUpdateJob(record->catalog_handle, record->job, true);
  }
  UpdateResponse answer = record->response;
  if (answer.IsSuccessful() || answer.GetError() != Error::kRequestCancelled) {
    answer = UpdateResponse(Error::kRequestCancelled);
  }
  record->finish(std::move(answer));
}

Error CacheUpdateManager::RevertJournal() {
  const std::shared_ptr<CacheHelper> helper = GetCacheHelper();
  const std::shared_ptr<MapRegionsCommonJournal> journal = GetJournal();
  if (!helper || !journal) {
    return Error::kPreconditionFailed;
  }
  bool found = false;
  Error stored = Error::kNone;
  // The backup is read, put in place and removed inside its critical
  // section: a removal job cannot change it in between.
  const Error reverted = journal->ModifyBackup([&](std::optional<journal::JournalBackup>& backup) {
    if (!backup) {
      return MapRegionsCommonJournal::BackupWrite::kKeep;
    }
    found = true;
    // The political view's marks live in memory only: set them on the
    // restored journal in the same change, as start-up does.
    const std::optional<std::vector<CatalogMapPackage>> packages =
        ReadMapPackages(backup->journal, *helper, settings_);
    if (!packages) {
      TESK_LOG_WARNING(kLogTag, "RevertJournal: failed to update political view");
    }
    stored = journal->Modify([&backup, &packages, this](journal::CommonJournal& current) {
      current = backup->journal;
      if (packages) {
        ApplyMapPackages(current, *packages, settings_.political_view_iso_id);
      }
      return true;
    });
    // Kept when the journal could not be stored: it is the only copy of the
    // journal from before the update.
    return stored == Error::kNone ? MapRegionsCommonJournal::BackupWrite::kRemove
                                  : MapRegionsCommonJournal::BackupWrite::kKeep;
  });
  if (stored != Error::kNone) {
    TESK_LOG_DEBUG(kLogTag, "RevertJournal: failed to serialize journal, error=%s", ErrorToString(stored).c_str());
    return stored;
  }
  if (reverted != Error::kNone) {
    // Unreadable: keep it, and the update pending, rather than lose it; or
    // restored but not removed.
    TESK_LOG_DEBUG(kLogTag, "RevertJournal: failed to %s journal backup, error=%s",
                   found ? "remove" : "read", ErrorToString(reverted).c_str());
    return reverted;
  }
  return found ? Error::kNone : Error::kNotFound;
}

Error CacheUpdateManager::DiscardJournalBackup() {
  const std::shared_ptr<MapRegionsCommonJournal> journal = GetJournal();
  if (!GetCacheHelper() || !journal) {
    return Error::kPreconditionFailed;
  }
  return journal->RemoveBackup();
}

}  // namespace tesk::quellan::datastore
