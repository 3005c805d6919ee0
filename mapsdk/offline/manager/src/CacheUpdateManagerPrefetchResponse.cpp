#include <cstddef>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mapsdk/catalog/CacheHelper.h"
#include "mapsdk/datastore/common/CancelledResponse.h"
#include "mapsdk/datastore/common/LogArguments.h"
#include "mapsdk/datastore/common/MakeCancellationToken.h"
#include "mapsdk/offline/jobs/CachePrefetchCancellationJob.h"
#include "mapsdk/offline/jobs/CachePrefetchJob.h"
#include "mapsdk/offline/manager/CacheUpdateManager.h"
#include "mapsdk/offline/manager/CacheUpdateManagerJobs.h"
#include "mapsdk/offline/manager/OperationFrame.h"
#include "mapsdk/offline/manager/src/FinishedJobCleanup.h"
#include "mapsdk/offline/manager/src/ManagerLog.h"
#include "platform/core/thread/OutOfMemory.h"

namespace tesk::quellan::datastore {
namespace {

using manager_log::kLogTag;
using manager_log::LogHandle;

/// Logs how a prefetch job ended. A line that cannot be made for want of
/// memory is dropped: logging never decides the answer.
void LogPrefetchEnd(CatalogHandle catalog_handle, const MapRegionsPrefetchRequest& request,
                    const AbstractCacheUpdateManager::PrefetchResponse& response, CachePrefetchJob& job,
                    bool ready) noexcept {
  try {
    const std::string regions = JoinForLog(job.GetRegionIds());
    const std::string layer_groups = JoinForLog(request.layer_groups);
    if (response.IsSuccessful()) {
      TESK_LOG_INFO(kLogTag,
                    "ProcessPrefetchResponse: prefetch completed succesfully, job_id=%zu, catalog_handle=%zu, "
                    "regions=[%s], layer_groups=[%s]",
                    job.GetJobId(), LogHandle(catalog_handle), regions.c_str(), layer_groups.c_str());
    } else {
      const Error shown = ready ? response.GetError() : Error::kNotReady;
      TESK_LOG_INFO(kLogTag,
                    "ProcessPrefetchResponse: prefetch failed with an error, catalog_handle=%zu, error=%s, "
                    "regions=[%s], layer_groups=[%s]",
                    LogHandle(catalog_handle), ErrorToString(shown).c_str(), regions.c_str(), layer_groups.c_str());
    }
  } catch (const std::bad_alloc&) {
    ::tesk::thread::NoteOutOfMemory();
  }
}

}  // namespace

/// What the queued undo of a cancelled prefetch carries.
struct CacheUpdateManager::PrefetchCancellationRecord {
  MapRegionsPrefetchRequest request;
  std::shared_ptr<CachePrefetchCancellationJob> cancellation_job;
  std::shared_ptr<CachePrefetchJob> job;
  CatalogHandle catalog_handle = 0;
  std::string regions;
  std::string layer_groups;
  /// Completes the cancellation request; set once it is registered.
  PrefetchCallback finish;
  /// The cancelled job's answer.
  PrefetchResponse response{Error::kRequestCancelled};
};

void CacheUpdateManager::ProcessPrefetchResponse(CatalogHandle catalog_handle,
                                                 const MapRegionsPrefetchRequest& request, PrefetchResponse response,
                                                 const std::shared_ptr<CachePrefetchJob>& job,
                                                 PrefetchCallback completion) {
  const std::shared_ptr<CacheHelper> helper = GetCacheHelper();
  const bool ready = IsInitialized() && helper != nullptr;
  const std::shared_ptr<CacheUpdateManagerJobs> jobs = GetJobs();

  if (ready && jobs && !response.IsSuccessful() && response.GetError() == Error::kRequestCancelled) {
    if (std::shared_ptr<CachePrefetchCancellationJob> undo = jobs->CancelPrefetchJob(catalog_handle, job)) {
      auto record = std::make_shared<PrefetchCancellationRecord>();
      record->request = request;
      record->cancellation_job = std::move(undo);
      record->job = job;
      record->catalog_handle = catalog_handle;
      record->regions = JoinForLog(job->GetRegionIds());
      record->layer_groups = JoinForLog(request.layer_groups);
      record->response = std::move(response);
      // The caller hears of the end only once the undo is over.
      ScheduleCancellationTask(record, std::move(completion));
      return;
    }
  }

  // From here on the job's own result is the answer, however short memory
  // is then: a prefetch that installed its regions is answered as installed.
  // A cleanup that breaks off is logged as an error and changes nothing of
  // what the job did.
  LogPrefetchEnd(catalog_handle, request, response, *job, ready);
  CleanUpFinishedJob([&job] { job->Cleanup(); });
  if (ready) {
    completion(std::move(response));
  } else {
    completion(PrefetchResponse(Error::kNotReady));
  }
}

void CacheUpdateManager::ScheduleCancellationTask(const std::shared_ptr<PrefetchCancellationRecord>& record,
                                                  PrefetchCallback completion) {
  client::CancellationContext context;
  std::optional<PrefetchCallback> finish = operation_frame::Register<PrefetchResponse>(
      pending_contexts_, context, operation_frame::RequestKind::kSurvivesOffline, std::move(completion));
  if (!finish) {
    return;  // shutting down: the cancel path answered kRequestCancelled
  }
  record->finish = std::move(*finish);
  context.ExecuteOrCancelled(
      [this, &record] {
        ScheduleAnsweringTask(
            scheduler_, pending_requests_,
            [this, record](TaskOutcome outcome) { RunPrefetchCancellation(record, !outcome.IsSuccessful()); },
            [record](Error /*kUnknown*/, const std::string& cause) {
              record->finish(MakeThrownResponse<PrefetchResponse>(cause));
            },
            operation_frame::kDeliveryPriority);
        // Cancelling the request stops the undo where it stands.
        return MakeCancellationToken(record->cancellation_job->GetCancellationContext());
      },
      [&record] { record->finish(Error::kRequestCancelled); });
}

void CacheUpdateManager::RunPrefetchCancellation(const std::shared_ptr<PrefetchCancellationRecord>& record,
                                                 bool cancelled) {
  const std::size_t job_id = record->job->GetJobId();
  if (!cancelled && !record->request.region_ids.empty()) {
    const bool undone =
        record->cancellation_job->Run(record->job->GetRegionIds(), record->request.layer_groups, GetCacheHelper());
    if (!undone) {
      TESK_LOG_INFO(kLogTag,
                    "ProcessPrefetchResponse: cancellation is aborted, job_id=%zu, catalog_handle=%zu, regions=[%s], "
                    "layer_groups=[%s]",
                    job_id, LogHandle(record->catalog_handle), record->regions.c_str(), record->layer_groups.c_str());
    }
  }
  record->job->Cleanup();
  if (const std::shared_ptr<CacheUpdateManagerJobs> jobs = GetJobs()) {
    jobs->ResumePrefetchJobs(record->catalog_handle);
  }
  TESK_LOG_INFO(kLogTag,
                "ProcessPrefetchResponse: prefetch cancellation complete, job_id=%zu, catalog_handle=%zu, regions=[%s], "
                "layer_groups=[%s]",
                job_id, LogHandle(record->catalog_handle), record->regions.c_str(), record->layer_groups.c_str());
  PrefetchResponse answer = record->response;
  if (answer.IsSuccessful() || answer.GetError() != Error::kRequestCancelled) {
    answer = PrefetchResponse(Error::kRequestCancelled);
  }
  record->finish(std::move(answer));
}

}  // namespace tesk::quellan::datastore
