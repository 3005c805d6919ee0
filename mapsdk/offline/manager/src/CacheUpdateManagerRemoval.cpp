/*
 * Removes installed map regions on a queued task and, once no region is left, may drop the journal
 * backup that keeps an update pending. RemoveMapRegions takes a job from the registry, registers a
 * completion and queues the job's run; a finished run, a cancelled task and a failure to queue all
 * end in that completion. It calls CompleteRemoval, which settles the backup and the pending
 * status, cleans up the job and leaves the registry before the caller is answered. The last three
 * methods bring the manager's init status in line with the backup in the store, and the end of an
 * update uses them too.
 */
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mapsdk/catalog/CacheHelper.h"
#include "mapsdk/catalog/Catalog.h"
#include "mapsdk/catalog/CatalogManager.h"
#include "mapsdk/catalog/UpdateRepository.h"
#include "mapsdk/datastore/common/CancelledResponse.h"
#include "mapsdk/datastore/common/LogArguments.h"
#include "mapsdk/datastore/common/MakeCancellationToken.h"
#include "mapsdk/datastore/common/RequestTagScope.h"
#include "mapsdk/datastore/common/ScheduleTask.h"
#include "mapsdk/offline/common/VirtualRegionId.h"
#include "mapsdk/offline/journal/MapRegionsCommonJournal.h"
#include "mapsdk/offline/journal/VirtualRegionsHelper.h"
#include "mapsdk/offline/manager/CacheUpdateManager.h"
#include "mapsdk/offline/manager/CacheUpdateManagerJobs.h"
#include "mapsdk/offline/manager/OperationFrame.h"
#include "mapsdk/offline/manager/src/FinishedJobCleanup.h"
#include "mapsdk/offline/manager/src/ManagerLog.h"
#include "mapsdk/offline/manager/src/OwedAnswer.h"
#include "platform/core/thread/TaskFailure.h"

// Removal of installed map regions, and the journal backup it may drop.

namespace tesk::quellan::datastore {
namespace {

using manager_log::kLogTag;
using manager_log::LogHandle;

constexpr char kRemoveRegions[] = "RemoveMapRegions";

}  // namespace

// The whole call is a try block: a throw before the job is made (out of
// memory in the guard) refuses the call, unanswered.
CacheUpdateManager::TokenResponse CacheUpdateManager::RemoveMapRegions(CatalogHandle catalog_handle,
                                                                       std::vector<std::uint64_t> region_ids,
                                                                       RemoveMapRegionsCallback callback) try {
  const RequestTagScope scope("RemoveMapRegions");
  // Refusals up to the job's creation go back through the return value alone: the callback has not
  // been moved yet and is not called.
  if (const std::optional<Error> refusal = CheckPrecondition(CacheUpdateOperation::kRemoveMapRegions)) {
    return *refusal;
  }
  const std::shared_ptr<CacheUpdateManagerJobs> jobs = GetJobs();
  // From a non-null job on, the registry counts a removal for this catalog, and FinishRemovalJob
  // has to be reached on every way out, or later removals would be refused as parallel.
  std::shared_ptr<CacheRemovalJob> job = jobs ? jobs->CreateRemovalJob(catalog_handle, GetJournal()) : nullptr;
  if (!job) {
    TESK_LOG_WARNING(kLogTag, "RemoveMapRegions: parallel request running, aborting, catalog_handle=%zu, regions=[%s]",
                     LogHandle(catalog_handle), JoinForLog(region_ids).c_str());
    return Error::kParallelRequest;
  }

  // The caller's callback is owed one answer from here to the removal's
  // end; every path that breaks off (out of memory) answers it itself.
  std::shared_ptr<OwedAnswer<RemoveMapRegionsResponse>> owed;
  // Declared outside the try so that the catch block can cancel through it; it is filled before
  // registered can become true, so the dereference there is valid.
  std::optional<client::CancellationContext> context;
  bool registered = false;
  try {
    // The holder is shared by the completion and the catch block below. Take hands the callback to
    // whichever comes first, and the other finds it empty, so the caller is not answered twice.
    owed = std::make_shared<OwedAnswer<RemoveMapRegionsResponse>>(std::move(callback));
    // The manager outlives the request: CancelAll waits for it before the
    // manager goes.
    auto completion = [this, catalog_handle, jobs, job, requested = region_ids,
                       owed](RemoveMapRegionsResponse response) {
      // Tells the catch below whether CompleteRemoval got as far as leaving the registry.
      // FinishRemovalJob knows the job only by its catalog handle, so a second call could hit a
      // newer job of the same catalog.
      bool finished = false;
      std::optional<RemoveMapRegionsResponse> answer;
      try {
        answer.emplace(CompleteRemoval(catalog_handle, *jobs, *job, requested, std::move(response), finished));
      } catch (...) {
        const std::string cause = thread::LogCaughtException(kLogTag, "RemoveMapRegions: the removal's end",
                                                             "threw, so it ends with an error");
        if (!finished) {
          thread::RunOrFail(
              kLogTag, "RemoveMapRegions: leaving the job registry", [&] { jobs->FinishRemovalJob(catalog_handle); },
              [](const std::string& /*cause, logged*/) {});
        }
        answer.emplace(MakeThrownResponse<RemoveMapRegionsResponse>(cause));
      }
      // Answering comes last: the registry has been left by now, so a callback that asks for
      // another removal of this catalog is not turned away because of this job.
      AnswerOwedNow(kRemoveRegions, owed, std::move(*answer));
    };
    // The request is registered on the job's own context, so cancelling the returned token or the
    // pending request reaches the job itself.
    context.emplace(job->GetCancellationContext());
    // Made before anything is queued: once the task is queued the removal
    // runs and answers its callback, so nothing after it may throw and
    // refuse the call.
    client::CancellationToken token = MakeCancellationToken(*context);
    std::optional<std::function<void(RemoveMapRegionsResponse)>> finish =
        operation_frame::Register<RemoveMapRegionsResponse>(pending_contexts_, *context,
                                                            operation_frame::RequestKind::kSurvivesOffline,
                                                            std::move(completion));
    // Set even when finish is empty. From here on the completion is responsible for leaving the
    // registry, and the catch block must not do it directly.
    registered = true;
    // An empty finish means the request was not accepted and its completion was used on the way,
    // as at shutdown; nothing is queued then, and the token is still returned.
    if (finish) {
      // Takes a copy of finish, and must do so before the task's lambda below moves the original
      // away; otherwise a task that could not be queued would have nothing to answer with.
      auto failed = [finish = *finish](Error /*kUnknown*/, const std::string& cause) {
        finish(MakeThrownResponse<RemoveMapRegionsResponse>(cause));
      };
      ScheduleAnsweringTask(
          scheduler_, pending_requests_,
          [finish = std::move(*finish), ids = std::move(region_ids), job](TaskOutcome outcome) mutable {
            // A task cancelled before it ran skips the job but still goes through finish, so the
            // job is cleaned up and the registry left as after a real run.
            if (!outcome.IsSuccessful()) {
              finish(RemoveMapRegionsResponse(Error::kRequestCancelled));
              return;
            }
            finish(job->Run(std::move(ids)));
          },
          std::move(failed), operation_frame::kDeliveryPriority);
    }
    return TokenResponse(std::move(token));
  } catch (...) {
    const std::string cause =
        thread::LogCaughtException(kLogTag, kRemoveRegions, "could not be started, so it ends with an error");
    // Without a holder nothing was registered either, so only the registry entry has to be undone.
    if (!owed) {
      thread::RunOrFail(
          kLogTag, "RemoveMapRegions: leaving the job registry", [&] { jobs->FinishRemovalJob(catalog_handle); },
          [](const std::string& /*cause, logged*/) {});
      return MakeThrownResponse<TokenResponse>(cause);  // the callback, untouched, is never called
    }
    RemoveMapRegionsCallback unanswered = owed->Take();
    if (!unanswered) {
      return client::CancellationToken();  // answered on the way (a dropped completion)
    }
    // Nothing answered: the call refuses. A registered request still ends
    // through its completion (the task, this cancel, or its dropped last
    // copy), which leaves the registry and answers nobody now.
    if (registered) {
      thread::RunOrFail(
          kLogTag, "RemoveMapRegions: cancelling the request that could not be started",
          [&] { context->CancelOperation(); }, [](const std::string& /*cause, logged*/) {});
    } else {
      thread::RunOrFail(
          kLogTag, "RemoveMapRegions: leaving the job registry", [&] { jobs->FinishRemovalJob(catalog_handle); },
          [](const std::string& /*cause, logged*/) {});
    }
    return MakeThrownResponse<TokenResponse>(cause);
  }
} catch (...) {
  return MakeThrownResponse<TokenResponse>(
      thread::LogCaughtException(kLogTag, kRemoveRegions, "could not be started, so it ends with an error"));
}

// Runs inside the request's completion, for successful and failed removals alike. The backup is
// considered only after a success; cleanup and leaving the registry happen in both cases. May
// throw: the caller then reads finished to see whether the registry entry is still there.
CacheUpdateManager::RemoveMapRegionsResponse CacheUpdateManager::CompleteRemoval(
    CatalogHandle catalog_handle, CacheUpdateManagerJobs& jobs, CacheRemovalJob& job,
    const std::vector<std::uint64_t>& region_ids, RemoveMapRegionsResponse response, bool& finished) {
  if (response.IsSuccessful()) {
    bool no_regions = true;
    if (const std::shared_ptr<MapRegionsCommonJournal> journal = GetJournal()) {
      journal->Query(catalog_handle, [&no_regions](const JournalAlgorithmsQuery& query) {
        no_regions = query.HasNoRegions();
      });
    }
    if (no_regions) {
      // The result is ignored on purpose of the flow: a backup that was kept or could not be
      // removed is picked up by the refresh below, which asks the store again.
      RemoveJournalBackup(catalog_handle);
      // A dropped backup ends the pending update; the status would
      // otherwise refuse prefetches until a restart, with nothing pending.
      RefreshPendingUpdateStatus();
    }
  }
  // A failed cleanup turns a success into an error, but an error the removal already had is kept,
  // as it tells the caller more.
  if (const std::optional<std::string> failed = CleanUpFinishedJob([&job] { job.Cleanup(); });
      failed && response.IsSuccessful()) {
    response = MakeThrownResponse<RemoveMapRegionsResponse>(*failed);
  }
  jobs.FinishRemovalJob(catalog_handle);
  // Set directly after the registry is left, so a throw from the virtual region loop does not
  // release the catalog a second time.
  finished = true;
  // Works on the ids as requested, which the completion copied before the task took the originals.
  // A failure here is only logged and does not change the answer.
  for (const std::uint64_t id : region_ids) {
    if (IsVirtualRegionId(id) && !virtual_regions_helper_->RemoveVirtualRegion(id)) {
      TESK_LOG_DEBUG(kLogTag, "RemoveMapRegions: failed to remove from virtual region storage, catalog_handle=%zu, "
                     "region=%lld",
                     LogHandle(catalog_handle), static_cast<long long>(id));
    }
  }
  return response;
}

// Drops the backup only if the version it was updating to is the one the catalog has now. With "B"
// recorded, a catalog at "B" loses the backup, while one still at "A" keeps it. kNone covers both,
// and also a store without a backup, so it does not mean that something was removed.
Error CacheUpdateManager::RemoveJournalBackup(CatalogHandle catalog_handle) {
  const std::shared_ptr<Catalog> catalog = catalog_manager_.GetCatalog(catalog_handle);
  const std::shared_ptr<MapRegionsCommonJournal> journal = GetJournal();
  if (!catalog || !GetCacheHelper() || !journal) {
    TESK_LOG_WARNING(kLogTag, "RemoveJournalBackup: handle is not valid, catalog_handle=%zu", LogHandle(catalog_handle));
    return Error::kNotFound;
  }
  // Separates the two failures of ModifyBackup: an error with found still false means the backup
  // could not be read, one with found true that the change could not be stored.
  bool found = false;
  bool remove = false;
  // Checked and removed inside the backup's critical section, so a backup
  // written meanwhile by another job is judged as it stands.
  const Error changed = journal->ModifyBackup([&](std::optional<journal::JournalBackup>& backup) {
    found = backup.has_value();
    if (!backup) {
      return MapRegionsCommonJournal::BackupWrite::kKeep;
    }
    const std::string& updated = backup->update.catalog_vkn;
    if (updated.empty()) {
      TESK_LOG_INFO(kLogTag,
                    "RemoveJournalBackup: skipping removal of journal backup - no update info present in backup "
                    "journal, catalog_handle=%zu",
                    LogHandle(catalog_handle));
      return MapRegionsCommonJournal::BackupWrite::kKeep;
    }
    if (updated != catalog->GetVkn().ToString()) {
      TESK_LOG_INFO(kLogTag,
                    "RemoveJournalBackup: skipping removal of journal backup - there is still some data related to "
                    "updated catalog left, catalog_handle=%zu",
                    LogHandle(catalog_handle));
      return MapRegionsCommonJournal::BackupWrite::kKeep;
    }
    // Only records the decision. The removal takes place after the lambda returns, so success is
    // logged further down, once the error has been checked.
    remove = true;
    return MapRegionsCommonJournal::BackupWrite::kRemove;
  });
  if (changed != Error::kNone && !found) {
    TESK_LOG_WARNING(kLogTag, "RemoveJournalBackup: failed to retrieve journal backup, error='%s', catalog_handle=%zu",
                     ErrorToString(changed).c_str(), LogHandle(catalog_handle));
    return changed;
  }
  if (changed != Error::kNone) {
    TESK_LOG_WARNING(kLogTag, "RemoveJournalBackup: failed to remove journal backup, catalog_handle=%zu, error=%s",
                     LogHandle(catalog_handle), ErrorToString(changed).c_str());
    return changed;
  }
  if (remove) {
    TESK_LOG_INFO(kLogTag, "RemoveJournalBackup: journal backup was successfully removed, catalog_handle=%zu",
                  LogHandle(catalog_handle));
  }
  return Error::kNone;
}

// Touches the status only while it is kPendingUpdate, so another init error is not cleared by
// accident. If a backup is still stored, the status is set afresh from it; if not, it is cleared.
void CacheUpdateManager::RefreshPendingUpdateStatus() {
  if (GetInitStatus().error != Error::kPendingUpdate || !GetCacheHelper()) {
    return;
  }
  if (!MarkPendingIfBackupStored()) {
    ClearInitStatus();
  }
}

// False leaves the status as it was; clearing it is up to the caller. The local shared pointer
// keeps the helper alive while the repository works on the raw one.
bool CacheUpdateManager::MarkPendingIfBackupStored() {
  const std::shared_ptr<CacheHelper> helper = GetCacheHelper();
  if (!helper || !UpdateRepository<AbstractCacheHelper>(helper.get()).HasJournalBackup()) {
    return false;
  }
  // The flag matters to later calls: a pending update without a record blocks removals as well as
  // prefetches.
  SetPendingUpdateStatus(HasStoredUpdateRecord());
  return true;
}

// A backup that cannot be read counts as having no record, just like one with an empty
// catalog_vkn. MarkPendingIfBackupStored still reports the update as pending in both cases.
bool CacheUpdateManager::HasStoredUpdateRecord() {
  const std::shared_ptr<CacheHelper> helper = GetCacheHelper();
  if (!helper) {
    return false;
  }
  const JournalBackupResponse backup = UpdateRepository<AbstractCacheHelper>(helper.get()).GetJournalBackup();
  return backup.IsSuccessful() && !backup.GetResult().update.catalog_vkn.empty();
}

}  // namespace tesk::quellan::datastore
