#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "mapsdk/catalog/AbstractCacheHelper.h"
#include "mapsdk/catalog/BundlesIndex.h"
#include "mapsdk/catalog/CatalogManager.h"
#include "mapsdk/catalog/NonOwningPtr.h"
#include "mapsdk/catalog/UlvoCatalog.h"
#include "mapsdk/datastore/common/DataStoreServerSettings.h"
#include "mapsdk/datastore/common/Error.h"
#include "mapsdk/offline/common/DataStructureType.h"
#include "mapsdk/offline/common/JournalEnums.h"
#include "mapsdk/offline/common/PendingUpdateParameters.h"
#include "mapsdk/offline/common/RegionStatusRecord.h"
#include "mapsdk/offline/jobs/CachePrefetchBase.h"
#include "mapsdk/offline/jobs/JobAnswerDelivery.h"
#include "mapsdk/offline/jobs/ClearCatalogHelper.h"
#include "mapsdk/offline/jobs/MapRegionUpdateStatus.h"
#include "mapsdk/offline/jobs/MapRegionsUpdateRequest.h"
#include "mapsdk/offline/jobs/MapRegionsUpdateResult.h"
#include "mapsdk/offline/jobs/RemoveRegionsHelper.h"
#include "mapsdk/offline/jobs/slices/Stopwatch.h"
#include "platform/core/client/ApiNoResult.h"
#include "platform/core/client/ApiResponse.h"
#include "platform/core/client/CancellationContext.h"
#include "platform/core/thread/TaskScheduler.h"
#include "platform/core/thread/OutOfMemory.h"

namespace tesk::quellan::datastore {

class JobTaskGate;

/// Moves the installed map regions of one catalog from the version they
/// stand at (the base version) to a newer one (the request's, else the
/// latest), or changes their layer groups at the same version. A fresh
/// update first writes the journal backup with its update record; a resumed
/// one (pending update parameters given) reuses it.
///
/// A step machine: patching set-up (steps 1 and 3), region data and the
/// download plan (5), removal of dropped layer groups (7), the release time
/// point (9), partition metadata (11), slice after slice (13), clearing the
/// old version (15) and its configuration (17); 19 is finished. Each stage
/// starts the next from its completion, on the thread that completed it.
/// The target version becomes the offline version once, when the commit
/// policy says: after the first complete region (kOnFirstRegion, the old
/// version then cleared region by region) or after the last (kOnComplete,
/// cleared at once).
///
/// Control from any thread: Pause (postponed while the old version is being
/// cleared), Resume, Cancel (kind 0 answers kRequestCancelled so the manager
/// rolls back; kind 1 answers an unsuccessful kNone and keeps the update
/// pending). A failed request is processed in a scheduler task: a retryable
/// error with a status callback pauses the job, a cancel caused by a pause or
/// an offline error parks it at the same step, anything else finishes it.
///
/// Ownership: always held by shared pointers; the tasks and callbacks it
/// issues hold it weakly. The catalog manager and the server settings are
/// not owned and must outlive it. The answer reaches the completion
/// callback exactly once, from a scheduler task, never under the job mutex.
/// Cleanup (called by the manager after the answer, and by the destructor)
/// cancels and waits for the job's requests and tasks and gives back the
/// catalog references, catalog objects and the cache lock; it must not run
/// on a thread that is completing one of the job's requests.
/// Log tag "CacheUpdateJob".
class CacheUpdateJob : public CachePrefetchBase {
 public:
  using Response = client::ApiResponse<MapRegionsUpdateResult, Error>;
  using FinishCallback = std::function<void(Response)>;
  using StatusCallback = std::function<void(MapRegionUpdateStatus)>;
  using IndexMap = MapRegionsHelper::IndexMap;
  using MapPackageConfiguration = UlvoCatalog::MapPackageConfiguration;
  using ProgressResponse = ClearCatalogHelper::ProgressResponse;
  using ProgressCallback = std::function<void(ProgressResponse)>;

  /// The result of one version-switch attempt.
  using VersionResponse = client::ApiResponse<client::ApiNoResult, Error>;

  /// The layer groups an update covers.
  struct LayerGroupSelection {
    bool ok = false;
    std::vector<std::string> base_layer_groups;
    std::vector<std::string> to_download;
    std::vector<std::string> to_remove;
    bool changed = false;
  };

  /// A catalog registered at a version and its object over the cache.
  struct CatalogResult {
    NonOwningPtr<UlvoCatalog> catalog;
    std::size_t handle = 0;
    Error error = Error::kNone;
    bool ok = false;
  };

  CacheUpdateJob(std::size_t job_id, CatalogManager* catalog_manager, std::size_t base_handle,
                 MapRegionsUpdateRequest request, std::optional<PendingUpdateParameters> pending_update,
                 const DataStoreServerSettings* settings, std::shared_ptr<AbstractCacheHelper> cache_helper);
  ~CacheUpdateJob() override;

  /// The job's entry, once: preparation, then step 1. A second call, or a
  /// call after the job has left step 0, changes nothing and calls nothing.
  void UpdateTask(FinishCallback finish_callback, StatusCallback status_callback,
                  std::shared_ptr<MapRegionsCommonJournal> journal);

  /// kind 0 or 1; the stored job status is kind + 1.
  void Cancel(std::uint8_t kind) override;
  /// `reason` kNone is a caller's pause (postponed during the clearing of
  /// the old version); another reason is the job's own pause on an error.
  void Pause(bool optimize, Error reason);
  void Resume();
  void Cleanup();

  client::CancellationContext GetCancellationContext() const { return cancellation_context_; }
  std::size_t GetBaseHandle() const { return base_handle_; }
  std::size_t GetTargetHandle();
  std::uint32_t GetPriority() const { return request_.priority; }
  const MapRegionsUpdateRequest& GetRequest() const { return request_; }
  const std::optional<PendingUpdateParameters>& GetPendingUpdate() const { return pending_update_; }
  NonOwningPtr<UlvoCatalog> GetBaseCatalog();
  NonOwningPtr<UlvoCatalog> GetTargetCatalog();
  /// The target version once known, else -1.
  std::int64_t GetTargetVersion();

  // What the manager reads after the answer to choose its roll-back.
  bool HasStartedUpdating();
  bool HasCreatedJournalBackup();
  /// True once the target version has been written as the offline version.
  bool IsVersionSet() const { return version_written_.load(); }

  // What the update cancellation job uses.
  /// A clear helper that removes what this update downloaded at the target
  /// version; none when the update changed no data or the journal has no
  /// region at the target version. Moves nothing out of the job.
  std::unique_ptr<ClearCatalogHelper> TakeClearCatalogHelper();
  /// Removes the data of the region whose download was cut short, keeping
  /// what another region holds and the region's journal entry.
  bool RemoveUnfinishedRegion();

  /// Layer-group selection for `regions` (exposed for its rules' tests).
  static LayerGroupSelection SelectLayerGroups(const std::vector<RegionStatusRecord>& regions,
                                               const MapRegionsUpdateRequest& request, bool version_change);
  /// Distinct layer groups of the regions, in first-seen order.
  static std::vector<std::string> CollectInstalledLayerGroups(const std::vector<RegionStatusRecord>& regions);
  /// The same, ascending.
  static std::set<std::string> CollectRegionLayerGroups(const std::vector<RegionStatusRecord>& regions);
  /// The keys kept under the catalog prefix when the old version is cleared
  /// at once.
  static std::vector<std::string> MakeProtectedKeys(const std::string& vkn, std::int64_t version);
  /// How often the region-by-region clearing logs its progress: every m
  /// items done, m = total / 5 kept between 5 and 10.
  static std::uint64_t ClearingProgressStep(std::uint64_t total);
  /// The regions the journal records for the catalog at exactly `version`.
  static std::vector<RegionStatusRecord> GetCatalogRegionsAtVersion(MapRegionsCommonJournal& journal,
                                                                    const std::string& vkn, std::int64_t version);

  /// False only when both catalog objects exist at the same version.
  bool IsVersionChange();
  /// The step value, for tests and log lines.
  std::int32_t GetStep();
  /// The metadata forms of the catalog at the two versions, once prepared.
  CatalogMetadataType GetBaseMetadataType();
  CatalogMetadataType GetTargetMetadataType();

 protected:
  // The base's callbacks.
  void OnSliceCompleted(std::size_t catalog_handle, std::uint64_t region_id, bool last,
                        std::optional<client::ApiError> error) override;
  void OnMetadataPrefetched(std::optional<client::ApiError> error) override;
  NonOwningPtr<UlvoCatalog> GetCatalog(std::size_t catalog_handle) override;
  bool HasStatusCallback() override;
  void ReportRegionStatus(const CommonRegionStatus& status, Error error) override;
  bool IsPatchMetadataRequired(std::size_t catalog_handle) override;

  // Steps and control.
  virtual void Finish(Response answer);
  // Finishes the job with kUnknown unless it has finished already: the
  // failure of a task that threw, which may come after the answer.
  void FailUnlessFinished() override;
  virtual Error CheckBackupVersion(const std::string& vkn, std::int64_t version);
  virtual void SetStep(std::int32_t step);
  virtual VersionResponse SetVersion();
  void RunStep();
  virtual void OnRequestError(const client::ApiError& error, std::int32_t step);
  void ProcessRequestError(Error error, bool paused, std::int32_t step, const client::ApiError& api_error);
  Response MakeSuccessResult();

  // Preparation.
  Error Init(const std::shared_ptr<Catalog>& base_catalog, std::int64_t base_version);
  Error InitFromBackup(const std::string& vkn, std::int64_t base_version);
  client::ApiResponse<std::int64_t, Error> GetTargetVersion(const std::shared_ptr<Catalog>& base_catalog);
  Error CheckVersions(std::int64_t base_version, std::int64_t target_version);
  virtual Error LockCacheHelper();
  virtual CatalogResult CreateCatalogAtVersion(std::int64_t version);
  Error BackupJournal();
  Error InitInstalledRegions();
  Error LoadRegions(const std::string& vkn, std::int64_t version);
  void FinishWithoutRegions(std::int64_t base_version);
  Error UpgradeJournal(const std::string& vkn, std::int64_t version);

  // Patching set-up.
  void StartPatchingInitialization();
  void OnPatchingInitialized(const client::ApiResponse<bool, Error>& answer);
  void StartPatchingPrewarm();
  void OnPatchingPrewarmed(const client::ApiResponse<client::ApiNoResult, Error>& answer);

  // Download and switch-over.
  void StartDataPrefetch();
  void OnMapRegionsDataPrefetched(const client::ApiResponse<std::vector<loader::DataStructureType>, Error>& answer);
  Error UpdateJournalForTargetVersion(const std::string& vkn, std::int64_t version,
                                      const std::vector<std::uint64_t>& regions,
                                      const std::vector<std::string>& layer_groups,
                                      const MapRegionsHelper::MapRegionsData& data);
  Error UpdateJournalLayerGroups(const std::string& vkn, const std::vector<std::uint64_t>& regions,
                                 const std::vector<std::string>& layer_groups,
                                 const MapRegionsHelper::MapRegionsData& data);
  void ExcludeRegionStatuses(const std::vector<std::uint64_t>& ids);
  void StartLayerGroupsRemoval();
  client::ApiResponse<client::ApiNoResult, Error> RemoveLayerGroups();
  void OnLayerGroupsRemoved(const client::ApiResponse<client::ApiNoResult, Error>& answer);
  void StartTimePointsPrefetch();
  void OnTimePointsPrefetched(std::optional<client::ApiError> error);
  void StartMetadataPrefetch();
  void PrefetchNextSlice();

  // Clearing the old version.
  void StartClearingOldVersion();
  virtual void ClearOnce(const ProgressCallback& answer, const client::CancellationContext& context);
  virtual void ClearStepwise(const ProgressCallback& answer, const client::CancellationContext& context);
  void ReleaseProtections(const std::vector<std::string>& keys);
  void OnOldVersionCleared(const ProgressResponse& answer);
  void ClearOldConfiguration();
  /// The data removal of RemoveUnfinishedRegion, run while its leftovers
  /// guard is open: the region's bundles that `remaining` do not hold.
  virtual RemoveRegionsHelper::IdsResponse RemoveUnfinishedRegionData(RemoveRegionsHelper& helper,
                                                                      const IndexMap& indexes, UlvoCatalog& target,
                                                                      std::uint64_t region_id,
                                                                      const std::vector<std::uint64_t>& remaining,
                                                                      CatalogMetadataType metadata_type);

 private:
  std::shared_ptr<CacheUpdateJob> Self();
  std::weak_ptr<CacheUpdateJob> Weak();
  client::CancellationContext StepContext();
  std::shared_ptr<MapRegionsCommonJournal> Journal();
  void RunStepOnce();
  void StartCacheOptimization(Error reason);
  /// Posts `body` as a job task (priority 500); it runs only while the job
  /// is alive and not cleaned up.
  void PostJobTask(std::function<void(CacheUpdateJob&)> body);
  /// A job task registered as a request of the step: `body` answers through
  /// the function it gets, once; `completion` gets that answer, or
  /// kRequestCancelled when Cleanup comes first. A pause does not stop it.
  template <typename Answer>
  void AddJobRequest(client::CancellationContext context,
                     std::function<void(CacheUpdateJob&, std::function<void(Answer)>)> body,
                     std::function<void(CacheUpdateJob&, Answer)> completion);
  /// Enqueues on the task scheduler, or runs at once without one.
  void Enqueue(std::function<void()> task);
  std::string TargetVkn();
  /// Whether a failed answer is a cancel that a pause caused: a cancelled
  /// answer after a pause cut the running step. A cancel that nobody asked
  /// for is a failure, never a pause.
  bool IsPauseCancel(Error error);

  MapRegionsUpdateRequest request_;
  std::vector<std::uint64_t> requested_regions_;
  FinishCallback finish_callback_;
  StatusCallback status_callback_;
  std::vector<RegionStatusRecord> regions_;
  std::vector<std::uint64_t> initially_installed_regions_;
  std::int64_t base_version_ = -1;
  std::int64_t target_version_ = -1;
  CatalogManager* catalog_manager_;
  std::size_t base_handle_;
  std::size_t target_handle_ = static_cast<std::size_t>(-1);
  const DataStoreServerSettings* settings_;
  std::shared_ptr<AbstractCacheHelper> cache_helper_;
  std::shared_ptr<thread::TaskScheduler> task_scheduler_;
  /// Made as the job is accepted: giving its answer needs no memory.
  JobAnswerDelivery<Response> answer_delivery_;
  /// Where the process's record of out of memory stood as the job was
  /// made: a failure that says not why names out of memory only when it was
  /// met since.
  std::uint64_t out_of_memory_so_far_ = thread::OutOfMemorySoFar();
  client::CancellationContext cancellation_context_;
  client::CancellationContext step_context_;
  /// Guards the two catalog objects, read by other threads.
  std::mutex catalogs_objects_mutex_;
  NonOwningPtr<UlvoCatalog> target_catalog_;
  NonOwningPtr<UlvoCatalog> base_catalog_;
  std::shared_ptr<JobTaskGate> task_gate_;
  /// Cancel paths of the job tasks registered as requests; Cleanup runs them.
  std::mutex job_requests_mutex_;
  std::vector<std::function<void()>> job_requests_;
  std::atomic<bool> closing_{false};
  std::unique_ptr<ClearCatalogHelper> clear_catalog_helper_;
  /// The clear helper holds a plan (Init succeeded).
  bool clear_helper_ready_ = false;
  std::int32_t step_ = 0;
  /// Raised by the first SetVersion that tries the write (one write per job).
  std::atomic<bool> version_set_{false};
  /// Raised only once the offline version record has been written.
  std::atomic<bool> version_written_{false};
  /// The error of the one write, once it failed.
  std::atomic<std::int32_t> version_error_{0};
  /// Orders a cancel against the version switch: a cancel that came first
  /// keeps the switch from happening, one that comes after sees it written.
  std::mutex switch_mutex_;
  std::atomic<bool> optimization_in_progress_{false};
  std::mutex optimization_mutex_;
  std::condition_variable optimization_done_;
  bool paused_ = false;
  /// Set when a pause cancels the step in progress, cleared as a step
  /// starts: its cancelled answer then reads as the pause's.
  bool step_cut_by_pause_ = false;
  bool cache_locked_ = false;
  bool started_updating_ = false;
  bool journal_backup_created_ = false;
  bool patching_initialized_ = false;
  IndexMap layer_group_indexes_;
  std::shared_ptr<MapPackageConfiguration> map_package_configuration_;
  MapRegionsHelper::SharedRegionSizes region_sizes_;
  std::vector<std::string> base_layer_groups_;
  std::vector<std::string> layer_groups_to_download_;
  std::vector<std::string> layer_groups_to_remove_;
  bool layer_groups_changed_ = false;
  Stopwatch stopwatch_;
  CatalogMetadataType base_metadata_type_ = CatalogMetadataType::kQuadTrees;
  CatalogMetadataType target_metadata_type_ = CatalogMetadataType::kQuadTrees;
  std::optional<bool> postponed_pause_;
  std::vector<std::uint64_t> excluded_regions_;
  /// Bundle roots per layer group that the download plan holds at the
  /// target version; kept when the old version is cleared at once.
  std::map<std::string, std::vector<std::uint64_t>> target_bundles_;
  /// Sets the next odd step and runs it, or parks when a pause intervened.
  bool RestartIfPaused(Error error, std::int32_t step);
  std::optional<PendingUpdateParameters> pending_update_;
  std::mutex cleanup_mutex_;
};

}  // namespace tesk::quellan::datastore
