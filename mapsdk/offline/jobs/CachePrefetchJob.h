#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "mapsdk/catalog/AbstractCacheHelper.h"
#include "mapsdk/catalog/CatalogManager.h"
#include "mapsdk/datastore/common/DataStoreServerSettings.h"
#include "mapsdk/offline/common/DataStructureType.h"
#include "mapsdk/offline/jobs/CachePrefetchBase.h"
#include "mapsdk/offline/jobs/JobAnswerDelivery.h"
#include "mapsdk/offline/jobs/MapRegionPrefetchStatus.h"
#include "mapsdk/offline/jobs/MapRegionsPrefetchRequest.h"
#include "mapsdk/offline/jobs/MapRegionsPrefetchResult.h"
#include "mapsdk/offline/jobs/slices/Stopwatch.h"
#include "mapsdk/offline/journal/VirtualRegionsHelper.h"
#include "platform/core/client/PendingRequests.h"
#include "platform/core/thread/TaskScheduler.h"
#include "platform/core/thread/OutOfMemory.h"

namespace tesk::quellan::datastore {

/// Brings map regions of a base catalog and its linked catalogs into the
/// protected cache for a list of layer groups, and records them in the
/// common journal. A step machine: region data and slices (step 1), the
/// catalogs' release time points (5), partition metadata (3), then slice
/// after slice (7); after the last slice every catalog's offline version is
/// written and the answer lists each region's status. Each stage starts the
/// next from its completion, on the thread that completed it.
///
/// Control from any thread: Pause (manual or automatic, two bits; the job
/// runs only while both are clear), Resume, Cancel (kind 0 answers
/// kRequestCancelled so the manager undoes the prefetch, kind 1 answers an
/// unsuccessful kNone and keeps the data). A failed request is processed in
/// a scheduler task: an offline error reruns the step (parked while paused),
/// a cancel caused by a pause parks the job at the same step, a retryable
/// error with a status callback pauses the job, anything else finishes it.
///
/// Ownership: always held by a shared pointer (its callbacks hold it
/// weakly). The catalog manager and the server settings must outlive it.
/// The answer reaches the completion callback exactly once, from a
/// scheduler task, never under the job's mutex. Cleanup (the manager calls
/// it after the answer) cancels and waits for the job's requests and gives
/// back the catalog references, catalog objects and cache lock; it must not
/// run on a thread that is completing one of the job's requests.
/// Log tag "CachePrefetchJob".
class CachePrefetchJob : public CachePrefetchBase {
 public:
  using Response = client::ApiResponse<MapRegionsPrefetchResult, Error>;
  using FinishCallback = std::function<void(Response)>;
  using StatusCallback = std::function<void(MapRegionPrefetchStatus)>;

  /// The base catalog (first) or one of its linked catalogs.
  struct LinkedCatalog {
    std::string vkn;
    std::int64_t version = -1;
    std::size_t handle = 0;
  };
  /// A job catalog: its handle and its object over the protected cache.
  struct PrefetchCatalog {
    std::size_t handle = 0;
    NonOwningPtr<UlvoCatalog> catalog;
  };
  /// The regions a catalog had installed when the job started.
  struct InstalledRegions {
    std::vector<std::uint64_t> region_ids;
    std::size_t handle = 0;
  };
  /// What the slices of one catalog are built from.
  struct CatalogDependencies {
    UlvoCatalog::CatalogConfigurationPtr catalog_configuration;
    std::shared_ptr<UlvoCatalog::MapPackageConfiguration> map_packages;
    MapRegionsHelper::IndexMap indexes;
    /// The requested layer groups whose index could not be read, with the
    /// error: no slice is built and no region recorded for them.
    std::map<std::string, Error> unreadable_indexes;
    std::string vkn;
    std::int64_t version = -1;
    std::size_t handle = 0;
  };

  CachePrefetchJob(std::size_t job_id, CatalogManager* catalog_manager, std::size_t base_handle,
                   MapRegionsPrefetchRequest request, const DataStoreServerSettings* settings,
                   std::shared_ptr<AbstractCacheHelper> cache_helper,
                   std::shared_ptr<VirtualRegionsHelper> virtual_regions_helper);
  ~CachePrefetchJob() override;

  /// The job's entry, once; a second call changes nothing and calls no
  /// callback. `linked_catalogs` starts with the base catalog.
  void PrefetchTask(FinishCallback finish_callback, StatusCallback status_callback,
                    std::shared_ptr<MapRegionsCommonJournal> journal, std::vector<LinkedCatalog> linked_catalogs);

  void Cancel(std::uint8_t kind) override;
  virtual void Pause(bool triggered_manually, bool optimize_cache, Error error);
  void Resume(bool triggered_manually);
  void Cleanup();

  client::CancellationContext GetCancellationContext() const { return cancellation_context_; }
  /// The requested regions of the progress, ascending.
  std::vector<std::uint64_t> GetRegionIds();
  std::vector<std::uint64_t> GetRequestedRegionIds() const { return request_.region_ids; }
  const MapRegionsPrefetchRequest& GetRequest() const { return request_; }
  std::vector<InstalledRegions> GetInstalledRegions();
  std::size_t GetBaseHandle() const { return base_handle_; }
  CatalogManager* GetCatalogManager() const { return catalog_manager_; }
  /// The common journal the job was run with; empty before PrefetchTask.
  using CachePrefetchBase::GetJournal;

 protected:
  // The base's callbacks.
  void OnSliceCompleted(std::size_t catalog_handle, std::uint64_t region_id, bool last,
                        std::optional<client::ApiError> error) override;
  void OnMetadataPrefetched(std::optional<client::ApiError> error) override;
  NonOwningPtr<UlvoCatalog> GetCatalog(std::size_t catalog_handle) override;
  bool HasStatusCallback() override;
  void ReportRegionStatus(const CommonRegionStatus& status, Error error) override;
  bool IsPatchMetadataRequired(std::size_t catalog_handle) override;

  // Control.
  virtual void Finish(Response answer);
  void FailUnlessFinished() override;
  virtual void OnRequestError(const client::ApiError& error, std::int32_t resume_step);
  void ProcessRequestError(Error error, bool paused, std::int32_t resume_step, const client::ApiError& api_error);
  /// Whether a step's failure is the cancel of a pause: a cancelled answer
  /// after a pause cut the running step, the job itself not cancelled. A
  /// cancel that nobody asked for is a failure, never a pause.
  bool IsPauseCancel(Error error);

  // Run.
  virtual void SetStep(std::int32_t step);
  void RunStep();
  virtual Error LockCacheHelper();
  virtual client::ApiResponse<std::vector<PrefetchCatalog>, Error> InitPrefetchCatalogs(
      const std::vector<std::size_t>& handles);
  virtual Error UpdateJournalConfiguration(const std::vector<LinkedCatalog>& linked);
  virtual std::vector<InstalledRegions> CollectInstalledRegions(const std::vector<LinkedCatalog>& linked);
  void StartTimePointsPrefetch();
  void OnTimePointsPrefetched(std::optional<client::ApiError> error);
  void StartMetadataPrefetch();
  void PrefetchNextSlice();
  Error SetCatalogVersions();
  virtual client::ApiResponse<client::ApiNoResult, Error> SetVersion(std::size_t catalog_handle);
  std::vector<MapRegionPrefetchStatus> CollectRegionStatuses();

  // Region data and slices.
  virtual void StartDataPrefetch();
  virtual void OnMapRegionsDataPrefetched(const client::ApiResponse<std::vector<loader::DataStructureType>, Error>& answer);
  virtual void PrepareSlices();
  virtual client::ApiResponse<std::vector<CatalogDependencies>, Error> LoadDependencies(
      const std::vector<PrefetchCatalog>& catalogs, const std::vector<std::string>& layer_groups);
  virtual void PatchMapPackageConfiguration(std::vector<CatalogDependencies>& dependencies);
  virtual RegionsProgress BuildPrefetchSlices(const std::vector<CatalogDependencies>& dependencies);
  std::vector<CatalogEntry> MakeCatalogEntries(const std::vector<CatalogDependencies>& dependencies);
  /// Records the regions for each catalog with the requested layer groups
  /// whose index it could read (`dependencies` in the order of `entries`).
  virtual Error AddRegionsToJournal(const std::vector<CatalogEntry>& entries,
                                    const std::vector<CatalogDependencies>& dependencies);

 private:
  void RunStepOnce();
  void StartCacheOptimization(bool triggered_manually, Error error);
  std::shared_ptr<CachePrefetchJob> Self();
  client::CancellationContext StepContext();
  std::vector<PrefetchCatalog> PrefetchCatalogs();
  std::vector<std::size_t> Handles();

  CatalogManager* catalog_manager_;
  std::size_t base_handle_;
  MapRegionsPrefetchRequest request_;
  const DataStoreServerSettings* settings_;
  std::shared_ptr<AbstractCacheHelper> cache_helper_;
  std::shared_ptr<VirtualRegionsHelper> virtual_regions_helper_;
  /// Where the process's record of out of memory stood as the job was
  /// made: a failure that says not why names out of memory only when it was
  /// met since.
  std::uint64_t out_of_memory_so_far_ = thread::OutOfMemorySoFar();
  FinishCallback finish_callback_;
  StatusCallback status_callback_;
  std::vector<std::size_t> handles_;
  std::shared_ptr<thread::TaskScheduler> task_scheduler_;
  /// Made as the job is accepted: giving its answer needs no memory.
  JobAnswerDelivery<Response> answer_delivery_;
  client::CancellationContext cancellation_context_;
  client::CancellationContext step_context_;
  /// Guards prefetch_catalogs_; taken alone, for short reads and writes.
  std::mutex prefetch_catalogs_mutex_;
  std::vector<PrefetchCatalog> prefetch_catalogs_;
  std::shared_ptr<client::PendingRequests> pending_requests_;
  std::vector<InstalledRegions> installed_regions_;
  /// The requested layer groups whose index a catalog of the job could not
  /// read, for the answer; set when the slices are built.
  std::vector<FailedLayerGroup> failed_layer_groups_;
  std::int32_t step_ = 0;
  std::unordered_set<std::string> written_vkns_;
  std::uint32_t pause_status_ = 0;
  /// Set when a pause cancels the step in progress, cleared as a step
  /// starts: its cancelled answer then reads as the pause's.
  bool step_cut_by_pause_ = false;
  std::atomic<bool> optimization_in_progress_{false};
  std::mutex optimization_mutex_;
  std::condition_variable optimization_done_;
  bool cache_locked_ = false;
  std::mutex cleanup_mutex_;
  Stopwatch stopwatch_;
};

}  // namespace tesk::quellan::datastore
