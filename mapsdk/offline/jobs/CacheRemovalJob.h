#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "mapsdk/catalog/AbstractCacheHelper.h"
#include "mapsdk/catalog/CatalogIndexes.h"
#include "mapsdk/catalog/NonOwningPtr.h"
#include "mapsdk/catalog/UlvoCatalog.h"
#include "mapsdk/datastore/common/CatalogHandle.h"
#include "mapsdk/datastore/common/Error.h"
#include "mapsdk/offline/common/JournalEnums.h"
#include "mapsdk/offline/common/JournalRecords.h"
#include "mapsdk/offline/common/RegionStatusRecord.h"
#include "mapsdk/offline/jobs/RemoveRegionsHelper.h"
#include "platform/core/client/ApiResponse.h"
#include "platform/core/client/CancellationContext.h"

namespace tesk::quellan::datastore {

class CatalogManager;
class MapRegionsCommonJournal;

/// The ids of the regions whose data a removal took away, ascending.
using RemoveMapRegionsResult = std::vector<std::uint64_t>;

/// Removes installed map regions of one catalog (all of them when none are
/// named) together with the catalog's dependencies: their data in the
/// protected cache, their entries in the common journal and in the journal
/// backup (with the backed-up versions' data). Regions are first marked
/// pending in both stored journals, so an interrupted removal never leaves a
/// region "installed" without its data; each journal is written at most
/// twice. Only regions whose data will be processed stay marked, and after
/// a failed or cancelled removal the marks of regions whose data no deletion
/// reached are put back, so those regions read as installed again (not
/// those another removal job running over the same journal marked too, nor
/// those whose bundles are no longer all cached: another job may have
/// deleted them and ended).
///
/// Run runs once on one task and blocks; Cleanup, called after Run, gives
/// back the catalog references, the catalog objects and the cache lock; a
/// second Cleanup (also the destructor's) does nothing. The catalog manager
/// is not owned and must outlive the job. Cancellation through the context
/// is read between pieces of data removal. Log tag "CacheRemovalJob".
class CacheRemovalJob {
 public:
  using Response = client::ApiResponse<RemoveMapRegionsResult, Error>;
  using IdsResponse = client::ApiResponse<std::vector<std::uint64_t>, Error>;
  using IndexMap = CatalogIndexes::IndexMap;
  /// The common journal, changed under its mutex, or the job's own view of
  /// the backup's journal (its removals are replayed on the stored backup).
  using JournalTarget = std::variant<MapRegionsCommonJournal*, journal::CommonJournal*>;
  /// (VKN text, version) pairs: a catalog, then its dependencies.
  using CatalogList = std::vector<std::pair<std::string, std::int64_t>>;

  struct CatalogRemovalContext {
    std::string vkn;
    CatalogMetadataType metadata_type = CatalogMetadataType::kQuadTrees;
    NonOwningPtr<UlvoCatalog> catalog;
    IndexMap indexes;
    std::vector<MapRegionStatus> regions;
    std::vector<std::uint64_t> region_ids;
    std::set<std::uint64_t> regions_to_remove;
    /// The statuses the marking replaced, per region to remove.
    std::map<std::uint64_t, RegionStatus> previous_statuses;
  };
  using Contexts = std::vector<CatalogRemovalContext>;

  struct LockedCatalog {
    NonOwningPtr<UlvoCatalog> catalog;
    CatalogHandle handle = 0;
    std::string vkn;
    std::int64_t version = 0;
  };

  CacheRemovalJob(std::size_t job_id, CatalogManager* catalog_manager, CatalogHandle base_handle,
                  std::shared_ptr<MapRegionsCommonJournal> journal, std::shared_ptr<AbstractCacheHelper> cache_helper);
  virtual ~CacheRemovalJob();

  CacheRemovalJob(const CacheRemovalJob&) = delete;
  CacheRemovalJob& operator=(const CacheRemovalJob&) = delete;

  /// The whole removal, timed and logged. A second call is refused with
  /// kPreconditionFailed and touches nothing.
  Response Run(std::vector<std::uint64_t> region_ids);

  client::CancellationContext GetCancellationContext() const { return context_; }
  std::size_t GetJobId() const { return job_id_; }
  void Cleanup();

  static CatalogList ListCatalogAndDependencies(const journal::CatalogEntry& entry);
  static CatalogList ListBackupCatalogVersions(const journal::CommonJournal& backup, const CatalogList& list);
  static Error CheckRegionsToRemove(const journal::CommonJournal& journal, const CatalogList& list,
                                    const std::vector<std::uint64_t>& region_ids);
  static bool MarkRegionsForRemoval(journal::CommonJournal& journal, Contexts& contexts,
                                    const std::vector<std::uint64_t>& region_ids);
  static void MarkCatalogRegionsForRemoval(journal::CommonJournal& journal,
                                           const std::vector<std::uint64_t>& region_ids,
                                           CatalogRemovalContext& context);

 protected:
  virtual IdsResponse RemoveCatalogsData(Contexts contexts, JournalTarget target);
  virtual bool LockCatalogs(CatalogList list, JournalTarget target, Contexts& contexts, Error& error);
  virtual IdsResponse RemoveRegionsData(RemoveRegionsHelper& helper, const IndexMap& indexes, UlvoCatalog& catalog,
                                        const std::vector<std::uint64_t>& region_ids,
                                        const std::vector<std::uint64_t>& protected_ids,
                                        CatalogMetadataType metadata_type);
  virtual Error LockCacheHelper();

 private:
  /// What the marking did to one catalog's entries in one journal, which of
  /// its regions a data deletion has reached since, and what tells whether a
  /// region's bundles are still cached (the catalog object stays valid until
  /// Cleanup).
  struct CatalogMarks {
    std::map<std::uint64_t, RegionStatus> previous_statuses;
    std::set<std::uint64_t> touched;
    NonOwningPtr<UlvoCatalog> catalog;
    IndexMap indexes;
    std::vector<MapRegionStatus> regions;
    CatalogMetadataType metadata_type = CatalogMetadataType::kQuadTrees;
  };
  using MarksByCatalog = std::map<std::string, CatalogMarks>;

  Response RemoveRegions(std::vector<std::uint64_t> region_ids);
  IdsResponse RemoveCatalogData(CatalogRemovalContext context, RemoveRegionsHelper::RegionRemovedCallback callback,
                                MarksByCatalog& marks);
  MarksByCatalog& MarksOf(const JournalTarget& target);
  static void RememberMarks(const Contexts& contexts, MarksByCatalog& marks);
  /// Puts back the marks of regions no deletion reached and whose bundles
  /// are all still cached; with `running`, not those another running job
  /// over that journal also marked. Reads the cache: called under the
  /// journal's lock, so that no job can start deleting in between.
  static bool RestoreUntouchedMarks(journal::CommonJournal& journal, const MarksByCatalog& marks,
                                    const MapRegionsCommonJournal* running, bool backup);
  void ClaimMarks(const MarksByCatalog& marks, bool backup, bool claim);
  void ReleaseMarks();
  void PutBackUntouchedMarks();
  /// Replays this job's removals on the stored backup and, with `put_back`,
  /// puts back its untouched marks there, inside the backup's critical
  /// section.
  Error StoreBackupProgress(bool put_back);
  bool CollectRemovalContexts(journal::CommonJournal& journal, const std::vector<LockedCatalog>& locked,
                              Contexts& contexts, Error& error);

  CatalogManager* catalog_manager_;
  CatalogHandle base_handle_;
  std::shared_ptr<MapRegionsCommonJournal> journal_;
  std::shared_ptr<AbstractCacheHelper> cache_helper_;
  client::CancellationContext context_;
  std::vector<CatalogHandle> catalog_handles_;
  std::vector<NonOwningPtr<UlvoCatalog>> catalog_objects_;
  /// A region the data removal took out of the backup's view.
  struct BackupRemoval {
    std::string vkn;
    std::uint64_t id = 0;
    std::vector<std::uint64_t> keep;
  };

  MarksByCatalog main_marks_;
  MarksByCatalog backup_marks_;
  bool has_backup_ = false;
  journal::CommonJournal backup_view_;
  std::vector<BackupRemoval> backup_removals_;
  bool main_marks_claimed_ = false;
  bool backup_marks_claimed_ = false;
  bool cache_locked_ = false;
  bool started_ = false;
  std::size_t job_id_;
};

}  // namespace tesk::quellan::datastore
