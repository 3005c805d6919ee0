// The update side of the job registry: admission of update jobs with their
// conflict check and request validation, update cancellations, their end,
// and the offline pause of every running job.

#include <sstream>
#include <string>
#include <utility>

#include "mapsdk/catalog/Catalog.h"
#include "mapsdk/catalog/CatalogManager.h"
#include "mapsdk/catalog/LinkedCatalogsStorage.h"
#include "mapsdk/datastore/common/LogArguments.h"
#include "mapsdk/offline/jobs/CachePrefetchJob.h"
#include "mapsdk/offline/jobs/CacheUpdateCancellationJob.h"
#include "mapsdk/offline/jobs/CacheUpdateJob.h"
#include "mapsdk/offline/jobs/MapRegionsUpdateRequest.h"
#include "mapsdk/offline/manager/CacheUpdateManagerJobs.h"
#include "mapsdk/offline/manager/src/AdmissionScope.h"
#include "platform/core/log/Log.h"

namespace tesk::quellan::datastore {
namespace {

constexpr char kUpdateLogTag[] = "CacheUpdateManagerJobs";

/// Logs the validation failure of one field and answers false.
bool FieldMismatch(const char* label, const std::string& requested, const std::string& expected) {
  TESK_LOG_WARNING(kUpdateLogTag, "Request validation failed: %s mismatch, requested=%s, expected=%s", label,
                   requested.c_str(), expected.c_str());
  return false;
}

std::string BracketedList(const std::vector<std::string>& names) { return "[" + JoinForLog(names) + "]"; }

}  // namespace

// Checks in a fixed order, each with its own error: unknown catalog, conflict with other jobs,
// mismatch with the pending update, and last the catalog's own state. No state is changed before
// the final step. The mutex is held throughout, so two calls for different catalogs can't both
// pass the conflict scan and then both be admitted.
CacheUpdateManagerJobs::UpdateJobResponse CacheUpdateManagerJobs::CreateUpdateJob(
    CatalogHandle catalog_handle, MapRegionsUpdateRequest request, std::optional<PendingUpdateParameters> pending) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A missing catalog manager is reported like an unknown handle. Past this check the pointer is
  // known to be set, which IsLinkedCatalog relies on.
  const std::shared_ptr<Catalog> catalog =
      catalog_manager_ != nullptr ? catalog_manager_->GetCatalog(catalog_handle) : nullptr;
  if (!catalog) {
    TESK_LOG_WARNING(kUpdateLogTag, "Creation of update job failed - couldn't find catalog for catalog_handle=%zu",
                     static_cast<std::size_t>(catalog_handle));
    return Error::kUnknownCatalogHandle;
  }
  if (HasUpdateConflict(catalog_handle, *catalog)) {
    return Error::kParallelRequest;
  }
  // Validation applies only when there is a pending update to match. It must run before the job is
  // made, as request and pending are moved into it.
  if (pending) {
    if (!ValidateUpdateRequest(request, *catalog, *pending)) {
      return Error::kPreconditionFailed;
    }
    TESK_LOG_INFO(kUpdateLogTag, "Update request validation completed");
  }
  CatalogJobState& state = job_states_[catalog_handle];
  AdmissionScope admission(state);
  // Decides on what the conflict scan lets through, such as a removal running on this same
  // catalog.
  if (!state.TryStart(ActiveJobType::kUpdate)) {
    TESK_LOG_WARNING(kUpdateLogTag, "Creation of update job failed - couldn't change active job, catalog_handle=%zu",
                     static_cast<std::size_t>(catalog_handle));
    return Error::kNotReady;
  }
  auto job = std::make_shared<CacheUpdateJob>(TakeJobId(), catalog_manager_, catalog_handle, std::move(request),
                                              std::move(pending), settings_, cache_helper_);
  // There is one slot per catalog, and RemoveUpdateJob compares against the pointer stored here to
  // tell this update from another.
  update_jobs_[catalog_handle] = job;
  admission.Keep();
  return job;
}

// An update or its cancellation on one catalog blocks updates of all others, related or not. A
// prefetch blocks only if its catalog is linked: with a prefetch active on handle 5, an update of
// handle 8 is refused if 5 is the same catalog or one of its masters, and goes on otherwise.
bool CacheUpdateManagerJobs::HasUpdateConflict(CatalogHandle catalog_handle, const Catalog& catalog) {
  const std::string updated_vkn = catalog.GetVkn().ToString();
  for (const auto& [handle, state] : job_states_) {
    switch (state.active_type) {
      case ActiveJobType::kUpdate:
      case ActiveJobType::kUpdateCancellation:
        TESK_LOG_WARNING(kUpdateLogTag,
                         "Creation of update job for catalog_handle=%zu failed - there is another active update in "
                         "progress for catalog_handle=%zu",
                         static_cast<std::size_t>(catalog_handle), static_cast<std::size_t>(handle));
        return true;
      case ActiveJobType::kPrefetch:
      case ActiveJobType::kPrefetchCancellation:
        if (IsLinkedCatalog(handle, updated_vkn)) {
          TESK_LOG_WARNING(kUpdateLogTag,
                           "Creation of update job for catalog_handle=%zu failed - there is active prefetch in "
                           "progress for catalog_handle=%zu or linked",
                           static_cast<std::size_t>(catalog_handle), static_cast<std::size_t>(handle));
          return true;
        }
        break;
      default:
        break;
    }
  }
  return false;
}

// Compares catalogs by name and not by handle, so two handles of the same catalog count as linked.
// Beyond that, it looks for the entry's catalog among the masters of the updated one.
bool CacheUpdateManagerJobs::IsLinkedCatalog(CatalogHandle entry_handle, const std::string& updated_vkn) {
  const std::shared_ptr<Catalog> entry = catalog_manager_->GetCatalog(entry_handle);
  // A handle that no longer leads to a catalog counts as not linked, so its entry does not hold up
  // the update.
  if (!entry) {
    TESK_LOG_WARNING(kUpdateLogTag, "Linkage check failed - couldn't find catalog for catalog_handle=%zu",
                     static_cast<std::size_t>(entry_handle));
    return false;
  }
  const std::string entry_vkn = entry->GetVkn().ToString();
  if (entry_vkn == updated_vkn) {
    return true;
  }
  bool linked = false;
  if (LinkedCatalogsStorage* storage = catalog_manager_->GetLinkedCatalogsStorage(); storage != nullptr) {
    storage->ForEachMasterCatalog(updated_vkn, [&](const std::vector<LinkedCatalogsStorage::LinkedCatalog>& masters) {
      for (const auto& master : masters) {
        if (master.first.get() == entry_vkn) {
          // The flag is only ever raised, so a match is not undone by the masters visited after
          // it.
          linked = true;
        }
      }
    });
  }
  return linked;
}

// Stops at the first difference, so the log names one field even if several differ. For a pending
// update from version 10 to 12, a catalog now at 11 fails on the base version, and the target is
// not compared.
bool CacheUpdateManagerJobs::ValidateUpdateRequest(const MapRegionsUpdateRequest& request, const Catalog& catalog,
                                                   const PendingUpdateParameters& pending) {
  // Has to be tested first, because the target version is dereferenced further down.
  if (!request.target_version) {
    TESK_LOG_WARNING(kUpdateLogTag, "Request validation failed: target version is missing");
    return false;
  }
  const std::string vkn = catalog.GetVkn().ToString();
  if (vkn != pending.catalog_vkn) {
    return FieldMismatch("VKN", vkn, pending.catalog_vkn);
  }
  const std::int64_t base_version = catalog.GetVersion();
  if (base_version != pending.base_version) {
    return FieldMismatch("base version", std::to_string(base_version), std::to_string(pending.base_version));
  }
  if (*request.target_version != pending.target_version) {
    return FieldMismatch("target version", std::to_string(*request.target_version),
                         std::to_string(pending.target_version));
  }
  // The lists are compared element by element, so the same groups in another order are a mismatch.
  if (request.layer_groups != pending.layer_groups) {
    return FieldMismatch("layer groups", BracketedList(request.layer_groups), BracketedList(pending.layer_groups));
  }
  return true;
}

// Returns null when the state refuses. The cancellation job itself is not recorded: the entry of
// the update stays in update_jobs_, and RemoveUpdateJob, called with cancellation set, removes it
// at the end.
std::shared_ptr<CacheUpdateCancellationJob> CacheUpdateManagerJobs::CreateUpdateCancellationJob(
    CatalogHandle catalog_handle, std::shared_ptr<CacheUpdateJob> job) {
  std::lock_guard<std::mutex> lock(mutex_);
  CatalogJobState& state = job_states_[catalog_handle];
  AdmissionScope admission(state);
  if (!state.TryStart(ActiveJobType::kUpdateCancellation)) {
    return nullptr;
  }
  auto cancellation = std::make_shared<CacheUpdateCancellationJob>(std::move(job));
  admission.Keep();
  return cancellation;
}

// Called for the end of an update or, with cancellation set, for the end of its undo. When an
// update is cancelled while running, its own end arrives with the flag unset and changes nothing;
// the undo's end then erases the entry and finishes the cancellation, freeing the catalog.
void CacheUpdateManagerJobs::RemoveUpdateJob(CatalogHandle catalog_handle, const std::shared_ptr<CacheUpdateJob>& job,
                                             bool cancellation) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto recorded = update_jobs_.find(catalog_handle);
  // A call for an update already released must not end a newer update of
  // the same catalog admitted in between.
  if (recorded == update_jobs_.end() || recorded->second != job) {
    return;
  }
  CatalogJobState& state = job_states_[catalog_handle];
  // The end of the update itself while its undo still runs: the undo's end
  // releases the catalog, and needs the entry to do so.
  if (!cancellation && state.active_type == ActiveJobType::kUpdateCancellation) {
    return;
  }
  update_jobs_.erase(recorded);
  state.Finish(cancellation ? ActiveJobType::kUpdateCancellation : ActiveJobType::kUpdate);
}

// Pauses jobs without touching the catalog states, so a paused job goes on holding its catalog and
// still counts in admission checks. Cancelled jobs are skipped. The manual flag reaches only the
// prefetch jobs, as the pause of an update takes no such argument.
void CacheUpdateManagerJobs::PauseAll(bool manual) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& [handle, jobs] : prefetch_jobs_) {
    for (const auto& job : jobs) {
      if (!job->IsCancelled()) {
        job->Pause(manual, false, Error::kNone);
      }
    }
  }
  for (const auto& [handle, job] : update_jobs_) {
    if (job && !job->IsCancelled()) {
      job->Pause(false, Error::kNone);
    }
  }
}

}  // namespace tesk::quellan::datastore
