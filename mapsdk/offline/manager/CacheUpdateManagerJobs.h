#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "mapsdk/datastore/common/CatalogHandle.h"
#include "mapsdk/datastore/common/Error.h"
#include "mapsdk/offline/common/PendingUpdateParameters.h"
#include "mapsdk/offline/jobs/MapRegionsPrefetchRequest.h"
#include "mapsdk/offline/manager/CatalogJobState.h"
#include "platform/core/client/ApiResponse.h"

namespace tesk::quellan::datastore {

class AbstractCacheHelper;
class CachePrefetchCancellationJob;
class CachePrefetchJob;
class CacheRemovalJob;
class CacheUpdateCancellationJob;
class CacheUpdateJob;
class Catalog;
class CatalogManager;
class MapRegionsCommonJournal;
class VirtualRegionsHelper;
struct DataStoreServerSettings;
struct MapRegionsUpdateRequest;

/// The offline-regions manager's record of which offline job holds which
/// catalog, and the only maker of offline jobs. Every creation first asks the
/// catalog's CatalogJobState for admission; a refused creation yields no
/// job. Prefetch, update and removal jobs take their ids from one counter
/// starting at 0; cancellation jobs take none. The registry also pauses a
/// catalog's other prefetch jobs while a cancelled prefetch is undone,
/// pauses every prefetch and update job when the manager goes offline,
/// guards the clearing of the protected cache, refuses an update while
/// another update runs anywhere or a prefetch runs on the same catalog or a
/// master of it, and checks a resumed update against its pending record.
///
/// It starts nothing: running the jobs it returns is the caller's business,
/// and the caller owns them. It holds each prefetch job from its creation
/// until CancelPrefetchJob or RemovePrefetchJob, and each update job until
/// RemoveUpdateJob; removal and cancellation jobs only count in the state.
///
/// Callers keep these orders: a cancelled prefetch: CancelPrefetchJob, run
/// the cancellation, ResumePrefetchJobs, then RemovePrefetchJob (any other
/// prefetch end: RemovePrefetchJob alone); an update: RemoveUpdateJob with
/// the job (after CreateUpdateCancellationJob and its run when cancelled);
/// a removal: FinishRemovalJob after the run; a clear: CheckNoActiveJob and,
/// only when it answered kNone, EndClearCache after the clear.
///
/// Threads: any. One plain mutex serialises every operation for its whole
/// run, including its calls into jobs, catalogs, the linked-catalogs storage
/// and the log, so it comes before their locks; nothing the registry calls
/// may call back into it (jobs post their work as tasks). The catalog
/// manager and the settings are not owned and must outlive the registry.
/// Refusals are logged with the tag "CacheUpdateManagerJobs" where noted.
class CacheUpdateManagerJobs {
 public:
  using UpdateJobResponse = client::ApiResponse<std::shared_ptr<CacheUpdateJob>, Error>;

  CacheUpdateManagerJobs(CatalogManager* catalog_manager, const DataStoreServerSettings* settings,
                         std::shared_ptr<AbstractCacheHelper> cache_helper,
                         std::shared_ptr<VirtualRegionsHelper> virtual_regions_helper);
  ~CacheUpdateManagerJobs();

  CacheUpdateManagerJobs(const CacheUpdateManagerJobs&) = delete;
  CacheUpdateManagerJobs& operator=(const CacheUpdateManagerJobs&) = delete;

  /// A new prefetch job, or empty when the catalog's state refuses it. While
  /// a prefetch cancellation runs on the catalog the job is paused at once
  /// (an automatic pause), and ResumePrefetchJobs resumes it.
  std::shared_ptr<CachePrefetchJob> CreatePrefetchJob(CatalogHandle catalog_handle, MapRegionsPrefetchRequest request);

  /// A new update job, or: kUnknownCatalogHandle for an unknown catalog,
  /// kParallelRequest while another update (or its cancellation) runs on any
  /// catalog or a prefetch runs on this catalog or one of its masters,
  /// kPreconditionFailed when `pending` is given and the request differs
  /// from it, kNotReady when a removal or a clear holds the catalog. Each
  /// refusal logs one warning.
  UpdateJobResponse CreateUpdateJob(CatalogHandle catalog_handle, MapRegionsUpdateRequest request,
                                    std::optional<PendingUpdateParameters> pending);

  /// A new removal job, or empty when the catalog's state refuses it.
  std::shared_ptr<CacheRemovalJob> CreateRemovalJob(CatalogHandle catalog_handle,
                                                    std::shared_ptr<MapRegionsCommonJournal> journal);

  /// The cancellation job for a prefetch job that ended cancelled, or empty
  /// when its cancel flag is not set (then nothing changes) or no
  /// cancellation may run. The job leaves the catalog's prefetch set; its
  /// count stays until RemovePrefetchJob. The first cancellation of the
  /// catalog pauses the catalog's other prefetch jobs.
  std::shared_ptr<CachePrefetchCancellationJob> CancelPrefetchJob(CatalogHandle catalog_handle,
                                                                  std::shared_ptr<CachePrefetchJob> job);

  /// The cancellation job for a cancelled update job, or empty unless an
  /// update holds the catalog. The update job stays recorded until
  /// RemoveUpdateJob.
  std::shared_ptr<CacheUpdateCancellationJob> CreateUpdateCancellationJob(CatalogHandle catalog_handle,
                                                                          std::shared_ptr<CacheUpdateJob> job);

  /// Ends one prefetch cancellation; after the catalog's last one, logs
  /// "Resume all prefetch jobs" and resumes the catalog's prefetch jobs.
  void ResumePrefetchJobs(CatalogHandle catalog_handle);

  /// Drops the job from the catalog's prefetch set (if there) and ends its
  /// admission.
  void RemovePrefetchJob(CatalogHandle catalog_handle, const std::shared_ptr<CachePrefetchJob>& job);

  /// Ends one removal job's admission.
  void FinishRemovalJob(CatalogHandle catalog_handle);

  /// Ends `job`'s hold on the catalog: its update cancellation when
  /// `cancellation`, else the update itself (which waits, changing nothing,
  /// while the job's cancellation still holds the catalog). Only while `job`
  /// is the catalog's recorded update job; a late call for an update already
  /// released leaves a newer update of the catalog alone.
  void RemoveUpdateJob(CatalogHandle catalog_handle, const std::shared_ptr<CacheUpdateJob>& job, bool cancellation);

  /// kNotReady (with a warning naming the first busy catalog) while a job
  /// holds any known catalog; otherwise marks every known catalog as being
  /// cleared, which refuses new jobs there, and answers kNone.
  Error CheckNoActiveJob();

  /// Frees every catalog marked by CheckNoActiveJob.
  void EndClearCache();

  /// Pauses every prefetch job (with `manual` as its trigger) and every
  /// update job whose cancel flag is not set. States do not change.
  void PauseAll(bool manual);

  /// The requested region ids of the catalog's prefetch jobs, ascending,
  /// without repeats.
  std::vector<std::uint64_t> GetPrefetchRegionIds(CatalogHandle catalog_handle);

  /// Forgets the catalog's prefetch set and, only when it had one, its job
  /// state; true when both went.
  bool EraseCatalog(CatalogHandle catalog_handle);

  /// A copy of the catalog's job state; none when the registry never saw
  /// the catalog. Creates nothing.
  std::optional<CatalogJobState> FindJobState(CatalogHandle catalog_handle) const;

 private:
  using PrefetchJobSet = std::unordered_set<std::shared_ptr<CachePrefetchJob>>;

  /// Whether a conflicting job holds any catalog, logging the first one.
  bool HasUpdateConflict(CatalogHandle catalog_handle, const Catalog& catalog);
  /// Whether the catalog of `entry_handle` is the updated catalog or one of
  /// its masters.
  bool IsLinkedCatalog(CatalogHandle entry_handle, const std::string& updated_vkn);
  /// Whether the request matches the pending update, logging the first
  /// field that differs.
  static bool ValidateUpdateRequest(const MapRegionsUpdateRequest& request, const Catalog& catalog,
                                    const PendingUpdateParameters& pending);
  std::size_t TakeJobId() { return next_job_id_++; }

  mutable std::mutex mutex_;
  std::map<CatalogHandle, CatalogJobState> job_states_;
  std::map<CatalogHandle, PrefetchJobSet> prefetch_jobs_;
  std::map<CatalogHandle, std::shared_ptr<CacheUpdateJob>> update_jobs_;
  CatalogManager* catalog_manager_;
  const DataStoreServerSettings* settings_;
  std::shared_ptr<AbstractCacheHelper> cache_helper_;
  std::shared_ptr<VirtualRegionsHelper> virtual_regions_helper_;
  std::size_t next_job_id_ = 0;
};

}  // namespace tesk::quellan::datastore
