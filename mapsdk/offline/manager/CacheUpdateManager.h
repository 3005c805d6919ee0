#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "mapsdk/catalog/CatalogManagerRecords.h"
#include "mapsdk/catalog/MapRegionsHelper.h"
#include "mapsdk/catalog/ProtectedCacheValidator.h"
#include "mapsdk/datastore/common/CatalogHandle.h"
#include "mapsdk/datastore/common/Error.h"
#include "mapsdk/datastore/common/PendingContexts.h"
#include "mapsdk/datastore/common/PreparedServerSettings.h"
#include "mapsdk/offline/common/CatalogLinkInternalType.h"
#include "mapsdk/offline/common/DataStructureType.h"
#include "mapsdk/offline/common/JournalRecords.h"
#include "mapsdk/offline/manager/AbstractCacheUpdateManager.h"
#include "mapsdk/offline/manager/CacheUpdateOperation.h"
#include "mapsdk/offline/manager/InitStatus.h"
#include "platform/core/client/ApiResponse.h"
#include "platform/core/client/PendingRequests.h"
#include "platform/core/thread/Atomic.h"

namespace tesk::quellan::datastore {

class AbstractCacheHelper;
class CacheHelper;
class CachePrefetchJob;
class CacheUpdateJob;
class CacheUpdateManagerJobs;
class CatalogManager;
class GeneralizedCache;
class MapRegionsCommonJournal;
class VirtualRegionsHelper;

/// The data-store server's offline-regions manager: it answers which map
/// regions a master catalog offers and which are installed in the protected
/// cache, keeps the protected cache usable for offline work (it refuses
/// operations while that cache is corrupted or an interrupted update is
/// pending) and applies the political view.
///
/// Life: the server creates one in its constructor and drives it through the
/// non-virtual entries below: Initialize (once, only when a protected cache
/// path is set), SetOnline, ReleaseCatalog, the protected catalog version and
/// CancelAll before destruction. "Initialized" means the manager holds its
/// installed-regions journal. Operations called before a successful
/// Initialize are refused.
///
/// Ownership: holds the server's CatalogManager by reference; the server
/// keeps it alive for the manager's whole life. Every task of the manager
/// runs on the server's own 2-thread pool (the prepared settings'
/// server_task_scheduler), not on the caller's scheduler.
///
/// Threads: any. A reader/writer lock guards the journal pointer; Initialize
/// holds it exclusively, and it comes first in any nesting. Errors are
/// answered as values; log tag "CacheUpdateManager".
class CacheUpdateManager : public AbstractCacheUpdateManager {
 public:
  using MapRegionsData = MapRegionsHelper::MapRegionsData;
  using MapRegionsCache = thread::Atomic<std::map<CatalogHandle, MapRegionsData>>;
  using LinkedCatalogs = std::vector<std::pair<std::string, CatalogLinkInternalType>>;

  /// A catalog's map package as the political view reads it: the catalog's
  /// resource-name text, the journal's version of it, and the package (empty
  /// when it could not be read from the cache).
  struct CatalogMapPackage {
    std::string vkn;
    std::int64_t version = 0;
    std::shared_ptr<MapRegionsHelper::Configuration> map_package;
  };

  CacheUpdateManager(CatalogManager& catalog_manager, const PreparedServerSettings& settings);
  /// CancelAll, then the members go.
  ~CacheUpdateManager() override;
  CacheUpdateManager(const CacheUpdateManager&) = delete;
  CacheUpdateManager& operator=(const CacheUpdateManager&) = delete;

  /// Starts the manager over the catalog manager's caches, in this order:
  /// protected-cache check, generalized cache, job registry and journal,
  /// political view, journal-backup check. kProtectedCacheCorrupted (manager
  /// stays uninitialized, every operation refused) when the catalog manager
  /// found the protected cache corrupted; kPreconditionFailed (uninitialized)
  /// when the catalog manager holds no cache; kPendingUpdate when a journal
  /// backup shows an interrupted update; kNone otherwise.
  Error Initialize();
  bool IsInitialized() const;

  /// The catalog's protected version: its "<vkn>::offlineVersion" record,
  /// else the version the journal records for it (as a catalog or as a
  /// dependency); {0, kNotFound} without either, {0, kPreconditionFailed}
  /// without a cache helper (never initialized).
  client::ApiResponse<std::int64_t, Error> GetAvailableProtectedVersion(const std::string& vkn);

  /// Going offline pauses the running prefetch and update jobs and cancels
  /// the map-region and estimate requests; going online resumes nothing.
  /// Ignored (with a warning) before initialization.
  void SetOnline(bool online);
  /// The server calls it when a catalog's last reference is gone: the
  /// catalog's parsed map regions and job state go.
  void ReleaseCatalog(CatalogHandle handle);
  /// Closes the request registry, cancels every request and task and waits
  /// for them (at most 30 s for the requests, 60 s for each task). Harmless
  /// when repeated.
  void CancelAll();

  /// The guard of the eight guarded operations: the refusal's error (logged
  /// as a warning naming the operation), or none when the operation may run.
  std::optional<Error> CheckPrecondition(CacheUpdateOperation operation);
  void SetProtectedCacheCorruptedStatus();
  void SetPendingUpdateStatus(bool has_update_record);
  void ClearInitStatus();
  InitStatus GetInitStatus() const;
  /// The installed-regions journal that the manager and its jobs share;
  /// null before initialization.
  std::shared_ptr<MapRegionsCommonJournal> GetJournal() const;
  /// The job registry; null before initialization.
  std::shared_ptr<CacheUpdateManagerJobs> GetJobs() const;

  /// Whether the catalog is a master (no catalog links it), and then its
  /// linked catalogs of `link_type`, in the link storage's order.
  std::optional<LinkedCatalogs> FindLinkedCatalogs(const std::string& catalog_vkn, CatalogLinkInternalType link_type);

  // The operations callers reach through AbstractCacheUpdateManager.
  TokenResponse GetMapRegions(CatalogHandle catalog_handle, MapRegionsCallback callback) override;
  /// Prefetch: an accepted request holds its job in the registry until the
  /// job's end has been processed; a cancelled job is undone (the catalog's
  /// other prefetches paused meanwhile) before the caller hears of it. A
  /// refused area request forgets the virtual region it registered.
  CacheUpdateContext PrefetchMapRegions(CatalogHandle catalog_handle, MapRegionsPrefetchRequest request,
                                        PrefetchCallback callback, PrefetchStatusCallback status_callback) override;
  CacheUpdateContext PrefetchMapArea(CatalogHandle catalog_handle, MapAreaPrefetchRequest request,
                                     PrefetchCallback callback, PrefetchStatusCallback status_callback) override;
  TokenResponse GetEstimatedUpdateSize(CatalogHandle catalog_handle, const EstimatedUpdateSizeRequest& request,
                                       EstimatedUpdateSizeCallback callback) override;
  InstalledRegionsResponse GetInstalledMapRegions(CatalogHandle catalog_handle) override;
  LinkedCatalogsResponse GetLinkedCatalogs() override;
  PendingUpdateResponse GetPendingUpdateParameters() override;
  Error OnLinkedCatalogsChanged(const std::string& master_vkn,
                                const std::vector<CatalogMapRegionsData>& links) override;
  /// Reads the map package of every catalog and dependency of the journal
  /// from the cache, then sets the ban marks on the live journal: changes
  /// that jobs make to the journal meanwhile are kept. Marks live in memory
  /// only. False before initialization.
  bool UpdatePoliticalView() override;

  /// Applies the political view of `settings` to a private journal (the
  /// backup's copy): false, and nothing changed, when a map package cannot
  /// be read. The map packages are read through the helper, under its mutex.
  static bool ApplyPoliticalView(journal::CommonJournal& journal, AbstractCacheHelper& helper,
                                 const DataStoreServerSettings& settings);
  /// Reads the map packages of every catalog and dependency of the journal
  /// (in journal order, a catalog followed by its dependencies) through the
  /// helper; none when one of them could not be read.
  static std::optional<std::vector<CatalogMapPackage>> ReadMapPackages(const journal::CommonJournal& journal,
                                                                       AbstractCacheHelper& helper,
                                                                       const DataStoreServerSettings& settings);
  /// Sets the ban marks of the journal's regions from the packages.
  static void ApplyMapPackages(journal::CommonJournal& journal, const std::vector<CatalogMapPackage>& packages,
                               const std::optional<std::string>& political_view);
  /// One catalog's map package read from the cache `cache` by an offline
  /// catalog made for the read.
  static CatalogMapPackage UpdateCatalogPoliticalView(GeneralizedCache& cache,
                                                      const DataStoreServerSettings& settings,
                                                      const std::string& vkn, std::int64_t version);
  /// Adds catalogs of `links` that are new to the master's journal entry as
  /// its dependencies and gives them pending entries on the master's
  /// regions. Always false: the journal is not stored for it.
  static bool UpdateRegionStatuses(const std::string& master_vkn, const std::vector<CatalogMapRegionsData>& links,
                                   journal::CommonJournal& journal);

 private:
  struct MapRegionsRequest;

  /// Takes the catalog manager's generalized cache; whether one is held.
  /// `lock_` held exclusively.
  bool AcquireGeneralizedCache();
  /// Takes the cache helper when none is held, and makes a new job registry
  /// and a new journal (which loads the stored one). `lock_` held
  /// exclusively.
  void CreateJobsAndJournal();
  /// UpdatePoliticalView over the given journal and helper.
  bool UpdatePoliticalView(MapRegionsCommonJournal& journal, AbstractCacheHelper& helper);
  std::shared_ptr<CacheHelper> GetCacheHelper() const;
  /// The download answer of a GetMapRegions request, on the loader's thread.
  void OnMapRegionsDownloaded(const std::shared_ptr<MapRegionsRequest>& request,
                              const client::ApiResponse<std::vector<loader::DataStructureType>, Error>& response);
  void CompleteMapRegions(const std::shared_ptr<MapRegionsRequest>& request, MapRegionsResponse response);
  InstalledRegionsResponse GetInstalledFromBackup(CatalogHandle catalog_handle, const std::string& vkn,
                                                  std::int64_t version, const LinkedCatalogs& linked);

  // Prefetch of map regions and areas.
  struct PrefetchTaskRecord;
  struct PrefetchCancellationRecord;
  /// Delivers a refusal of `operation` ("PrefetchMapRegions" or
  /// "PrefetchMapArea") from a task at the delivery priority. Takes the
  /// callback only once it is held whole: a delivery that cannot be queued
  /// (out of memory) answers it kUnknown naming the cause, on this thread,
  /// with an empty handle. Throws nothing.
  CacheUpdateContext CompletePrefetchWithError(const char* operation, CatalogHandle catalog_handle, Error error,
                                               PrefetchCallback& callback) noexcept;
  /// Whether the request overlaps the running prefetches' regions, with
  /// descendants, in the map packages of every resolved catalog.
  bool HasPrefetchConflict(const std::vector<CatalogHandleEntry>& catalogs, const MapRegionsPrefetchRequest& request,
                           const std::vector<std::uint64_t>& running_ids);
  void SchedulePrefetchTask(const std::shared_ptr<PrefetchTaskRecord>& record, PrefetchCallback callback);
  void StartPrefetchTask(const std::shared_ptr<PrefetchTaskRecord>& record, bool cancelled);
  /// The end of an accepted prefetch job: logs it, has a cancelled job
  /// undone, releases the job and calls `completion` (which drops the job
  /// from the registry, then answers the caller).
  void ProcessPrefetchResponse(CatalogHandle catalog_handle, const MapRegionsPrefetchRequest& request,
                               PrefetchResponse response, const std::shared_ptr<CachePrefetchJob>& job,
                               PrefetchCallback completion);
  void ScheduleCancellationTask(const std::shared_ptr<PrefetchCancellationRecord>& record, PrefetchCallback completion);
  void RunPrefetchCancellation(const std::shared_ptr<PrefetchCancellationRecord>& record, bool cancelled);

  std::shared_ptr<MapRegionsCache> map_regions_data_;
  std::shared_ptr<MapRegionsCommonJournal> journal_;
  mutable std::shared_mutex lock_;
  CatalogManager& catalog_manager_;
  std::shared_ptr<GeneralizedCache> cache_;
  std::shared_ptr<thread::TaskScheduler> scheduler_;
  PreparedServerSettings settings_;
  std::shared_ptr<client::PendingRequests> pending_requests_;
  std::shared_ptr<CacheHelper> cache_helper_;
  std::shared_ptr<VirtualRegionsHelper> virtual_regions_helper_;
  PendingContexts pending_contexts_;
  std::shared_ptr<CacheUpdateManagerJobs> jobs_;
  std::atomic<bool> online_{true};
  /// Held by a prefetch request from its catalog check until its job is
  /// registered and queued, so conflict tests see each other's jobs.
  std::mutex prefetch_mutex_;
  mutable std::mutex init_status_mutex_;
  InitStatus init_status_;

  // Update of installed map regions, its end and the journal's recovery.
 public:
  /// Update: an accepted request holds its job in the registry (the
  /// catalog in kUpdate) until the job's end has been processed. The job
  /// keeps a journal backup with an update record while it changes data;
  /// the backup goes when the update completes or changed nothing, and a
  /// cancelled update is undone from it (the journal restored, the
  /// downloaded data removed) unless the new version is already in use.
  CacheUpdateContext UpdateMapRegions(CatalogHandle catalog_handle, MapRegionsUpdateRequest request,
                                      UpdateCallback callback, UpdateStatusCallback status_callback) override;

 private:
  struct UpdateTaskRecord;
  struct UpdateCancellationRecord;
  /// Delivers a refusal from a task at the delivery priority; a delivery
  /// cancelled before it ran answers kRequestCancelled. Takes the callback
  /// only once it is held whole: a delivery that cannot be queued (out of
  /// memory) answers it kUnknown naming the cause, on this thread, with an
  /// empty handle. Throws nothing.
  CacheUpdateContext CompleteUpdateWithError(CatalogHandle catalog_handle, bool online, Error error,
                                             UpdateCallback& callback) noexcept;
  void ScheduleUpdateTask(const std::shared_ptr<UpdateTaskRecord>& record, UpdateCallback callback);
  void StartUpdateTask(const std::shared_ptr<UpdateTaskRecord>& record, bool cancelled);
  /// The end of an accepted update job: has a cancelled job undone, decides
  /// the journal backup and the pending status, releases the job and calls
  /// `completion` (which drops the job from the registry, then answers the
  /// caller).
  void ProcessUpdateResponse(CatalogHandle catalog_handle, UpdateResponse response,
                             const std::shared_ptr<CacheUpdateJob>& job, UpdateCallback completion);
  void ScheduleUpdateCancellationTask(const std::shared_ptr<UpdateCancellationRecord>& record,
                                      UpdateCallback completion);
  void RunUpdateCancellation(const std::shared_ptr<UpdateCancellationRecord>& record, bool cancelled);
  /// Puts the journal back as the backup holds it and drops the backup:
  /// kNotFound without a backup; the read, store or removal error otherwise
  /// (the backup then stays, unless only its removal failed).
  Error RevertJournal();
  /// Drops the journal backup under the cache helper's lock; the lock's or
  /// the removal's error.
  Error DiscardJournalBackup();

  // Removal of regions, and clearing and repair of the protected cache.
 public:
  TokenResponse RemoveMapRegions(CatalogHandle catalog_handle, std::vector<std::uint64_t> region_ids,
                                 RemoveMapRegionsCallback callback) override;
  Error ClearCache() override;
  RepairResponse RepairAndOpenCache(const std::vector<std::string>& catalogs) override;
  /// The registry of virtual regions made from tile lists.
  std::shared_ptr<VirtualRegionsHelper> GetVirtualRegions() const { return virtual_regions_helper_; }
  /// Drops the journal backup of an update of the catalog, once the catalog
  /// has no region left: kNone also when there is none, when it records no
  /// update or an update of another catalog (the backup then stays);
  /// kNotFound for an unknown handle; the read or removal error otherwise.
  Error RemoveJournalBackup(CatalogHandle catalog_handle);

 protected:
  /// The validation of a repair over `helper`, which the caller holds
  /// locked: ProtectedCacheValidator::RepairCache.
  virtual ProtectedCacheValidator::RepairResponse ValidateProtectedCache(const std::shared_ptr<CacheHelper>& helper,
                                                                         const std::vector<std::string>& catalogs);
  /// Whether the protected folder refuses writes: Directory::IsReadOnly.
  virtual bool IsFolderReadOnly(const std::string& path) const;

 private:
  /// The end of a removal: the journal backup once the catalog has no
  /// region left, the registry's admission (`finished` is set once the job
  /// left it), the virtual regions. Answers what the caller is to hear.
  RemoveMapRegionsResponse CompleteRemoval(CatalogHandle catalog_handle, CacheUpdateManagerJobs& jobs,
                                           CacheRemovalJob& job, const std::vector<std::uint64_t>& region_ids,
                                           RemoveMapRegionsResponse response, bool& finished);
  /// The pending-update status as the stored backup says, after the backup
  /// may have gone.
  void RefreshPendingUpdateStatus();
  /// Sets the pending-update status when a backup is stored (2 when it reads
  /// with an update record, 34 otherwise); whether one is stored.
  bool MarkPendingIfBackupStored();
  /// Whether the stored backup can be read and records an update.
  bool HasStoredUpdateRecord();
  /// The clear of an initialized manager over a sound cache.
  Error ClearThroughHelper(const std::string& path);
  /// The clear that deletes the protected folder and opens an empty one.
  Error ClearByDeletingFolder(const std::string& path);
  /// The repair from the marker on; the job registry's clear mark is held.
  RepairResponse RepairUnderMarker(const std::string& path, const std::vector<std::string>& catalogs);
  /// Deletes the broken protected folder after a repair and reopens it empty.
  RepairResponse WipeBrokenCache(GeneralizedCache& cache, const std::string& path);
  /// Clears the corrupted flag and makes a new registry and journal over
  /// the repaired cache.
  void OnCacheRepaired();
};

}  // namespace tesk::quellan::datastore
