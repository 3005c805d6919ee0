/*
 * Removes map regions from the cache, the common journal and the journal's stored backup. Run
 * works once per job: it locks the cache and the catalogs, marks the regions as pending in both
 * journals, deletes the data catalog by catalog, for the backup first, and then stores the
 * journals. A region leaves its journal through a callback as its data goes. If the deletion
 * fails, marks of regions whose data was not reached are put back, with a process-wide count
 * showing which marks other running jobs still need. Locks and references are held until the
 * destructor runs Cleanup.
 */
#include "mapsdk/offline/jobs/CacheRemovalJob.h"

#include <algorithm>
#include <iterator>
#include <mutex>
#include <tuple>

#include "mapsdk/catalog/CatalogManager.h"
#include "mapsdk/catalog/UpdateRepository.h"
#include "mapsdk/datastore/common/LogArguments.h"
#include "mapsdk/offline/common/JournalAlgorithmsBase.h"
#include "mapsdk/offline/common/JournalAlgorithmsQuery.h"
#include "mapsdk/offline/jobs/LeftoversScope.h"
#include "mapsdk/offline/jobs/slices/Stopwatch.h"
#include "mapsdk/offline/jobs/src/StorageRefusal.h"
#include "mapsdk/offline/journal/MapRegionsCommonJournal.h"
#include "platform/core/log/Log.h"
#include "platform/core/thread/TaskFailure.h"

namespace tesk::quellan::datastore {
namespace {

constexpr const char* kCacheRemovalJobLogTag = "CacheRemovalJob";

/// Runs the function on the target's journal: under the common journal's
/// mutex without storing it, or directly on the job's copy.
template <typename Function>
void WithJournal(CacheRemovalJob::JournalTarget target, Function&& function) {
  // The variant also tells the two journals apart: the shared journal needs its mutex, while the
  // plain pointer leads to a journal that this job has to itself at that moment.
  if (auto* common = std::get_if<MapRegionsCommonJournal*>(&target)) {
    (*common)->Modify([&function](journal::CommonJournal& journal) {
      function(journal);
      // Nothing is stored here, so removing many regions does not write the journal once per
      // region. RemoveRegions stores the sum of the changes at its end.
      return false;
    });
  } else {
    function(*std::get<journal::CommonJournal*>(target));
  }
}

/// The marks of the removal jobs running in this process, in the common
/// journal and in its backup, counted per (journal, backup or not, catalog,
/// region). Removal jobs of one catalog may run side by side; a job that
/// fails puts back only the marks that no other running job relies on.
class RunningMarks {
 public:
  /// (journal, its backup or itself, catalog, region).
  using Key = std::tuple<const MapRegionsCommonJournal*, bool, std::string, std::uint64_t>;

  // A region marked by two jobs counts 2. operator[] starts a new key at 0, so the first claim
  // makes it 1.
  void Add(const Key& key) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++counts_[key];
  }
  void Remove(const Key& key) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = counts_.find(key);
    // A key whose count reaches zero is erased, so the map holds running claims only. Removing an
    // unknown key does nothing.
    if (found != counts_.end() && --found->second <= 0) {
      counts_.erase(found);
    }
  }
  // The count includes the caller's own claim, hence the comparison with 1. Two jobs that marked
  // region 7 both see 2 and leave its mark alone; once one has released its claim, the other sees
  // 1 and may put the mark back. The caller must therefore still hold its claim when it asks.
  bool HeldByOthers(const Key& key) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = counts_.find(key);
    return found != counts_.end() && found->second > 1;
  }

 private:
  mutable std::mutex mutex_;
  std::map<Key, int> counts_;
};

/// The journal changes of a removal. The entries of other catalogs around a
/// removed region stay, whatever their size: this change removed none of
/// their data (the removal reaches each catalog's data in its own turn), and
/// an entry left by a cancelled removal must lead a later one to its bundles.
class RemovalJournalAlgorithms : public JournalAlgorithmsBase {
 public:
  using JournalAlgorithmsBase::JournalAlgorithmsBase;

  void ClearRegionsHierarchy(const std::vector<journal::RegionEntry>&) override {}
};

// One table for the whole process, made on first use. The language makes that first call safe when
// several threads arrive together.
RunningMarks& SharedRunningMarks() {
  static RunningMarks marks;
  return marks;
}

}  // namespace

// Takes no lock and no reference yet. The catalog manager is a plain pointer and must outlive the
// job, since the destructor gives references back through it.
CacheRemovalJob::CacheRemovalJob(std::size_t job_id, CatalogManager* catalog_manager, CatalogHandle base_handle,
                                 std::shared_ptr<MapRegionsCommonJournal> journal,
                                 std::shared_ptr<AbstractCacheHelper> cache_helper)
    : catalog_manager_(catalog_manager),
      base_handle_(base_handle),
      journal_(std::move(journal)),
      cache_helper_(std::move(cache_helper)),
      job_id_(job_id) {}

CacheRemovalJob::~CacheRemovalJob() {
  // Nothing may leave a destructor: a cleanup that breaks off (out of
  // memory) is logged; what it did not give back is as after a kill.
  try {
    Cleanup();
  } catch (...) {
    thread::LogCaughtException(kCacheRemovalJobLogTag, "The cleanup of a dropped removal job", "broke off");
  }
}

// Returns the ids of the removed regions or the error that ended the job. An empty region_ids
// stands for the regions of each catalog involved. The cache stays locked after the return, until
// the job is destroyed.
CacheRemovalJob::Response CacheRemovalJob::Run(std::vector<std::uint64_t> region_ids) {
  if (started_) {
    // A second run would lock the cache again while Cleanup gives back one
    // lock only, leaving the protected cache open for writing.
    TESK_LOG_ERROR(kCacheRemovalJobLogTag, "Removal job already ran, job_id=%zu, base_handle_=%zu", job_id_,
                   base_handle_);
    return Response(Error::kPreconditionFailed);
  }
  started_ = true;
  // Read before the work starts, so that FailedJobAnswer can tell what happened during this run
  // from what came before it.
  const std::uint64_t out_of_memory_so_far = thread::OutOfMemorySoFar();
  Stopwatch stopwatch;
  stopwatch.Start();
  Response result = RemoveRegions(std::move(region_ids));
  // Must follow RemoveRegions, whose put-back of marks still counts on this job's own claims. It
  // runs on success and on failure alike.
  ReleaseMarks();
  if (!result.IsSuccessful()) {
    result = FailedJobAnswer(result, cache_helper_.get(), out_of_memory_so_far);
  }
  stopwatch.Stop();
  TESK_LOG_INFO(kCacheRemovalJobLogTag, "Removal job finished, job_id=%zu, base_handle_=%zu, duration=%.4fs, error=%s",
                job_id_, base_handle_, stopwatch.ElapsedSeconds(),
                ErrorToString(result.IsSuccessful() ? Error::kNone : result.GetError()).c_str());
  return result;
}

// Goes from cheap checks to lasting changes: look up the catalog, check the regions, lock, mark
// the backup, mark the main journal, delete, store. An error before the main journal is marked
// returns directly. From that point until the deletions are done, an error first goes through
// PutBackUntouchedMarks.
CacheRemovalJob::Response CacheRemovalJob::RemoveRegions(std::vector<std::uint64_t> region_ids) {
  const std::shared_ptr<Catalog> catalog = catalog_manager_ ? catalog_manager_->GetCatalog(base_handle_) : nullptr;
  if (!catalog || !journal_) {
    TESK_LOG_WARNING(kCacheRemovalJobLogTag, "Input catalog not found, base_handle_=%zu", base_handle_);
    return Response(Error::kUnknownCatalogHandle);
  }
  const std::string vkn = catalog->GetVkn().ToString();
  const std::int64_t version = catalog->GetVersion();
  // Name and version must both match; an entry for another version of the same catalog does not
  // count.
  const auto entry = journal_->FindCatalog(vkn, version);
  if (!entry) {
    TESK_LOG_WARNING(kCacheRemovalJobLogTag,
                     "Failed to retrieve journal configuration, catalog=%s, version=%lli, base_handle_=%zu",
                     vkn.c_str(), static_cast<long long>(version), base_handle_);
    return Response(Error::kNotFound);
  }
  const CatalogList list = ListCatalogAndDependencies(*entry);
  // Runs before any lock is taken, so a refused request has nothing to give back. The result is
  // not carried over: the marking below reads the journal again, since it may have changed by
  // then.
  const Error check = journal_->Read(
      [&](const journal::CommonJournal& journal) { return CheckRegionsToRemove(journal, list, region_ids); });
  if (check != Error::kNone) {
    return Response(check);
  }
  // Comes before LockCatalogs, which uses the helper without testing it for null.
  if (const Error error = LockCacheHelper(); error != Error::kNone) {
    return Response(error);
  }

  Contexts main_contexts;
  Error error = Error::kNone;
  if (!LockCatalogs(list, journal_.get(), main_contexts, error)) {
    TESK_LOG_WARNING(kCacheRemovalJobLogTag,
                     "Failed to find required catalogs, aborting remove job, job_id=%zu, base_handle_=%zu, error=%s",
                     job_id_, base_handle_, ErrorToString(error).c_str());
    return Response(error);
  }

  // The backup's marks are made on the backup as stored now, inside its
  // critical section, so another job's marks made meanwhile stay.
  Contexts backup_contexts;
  // The callback can only answer whether to store, so a refusal travels out through this flag and
  // through error.
  bool backup_refused = false;
  const Error backup_marked = journal_->ModifyBackup([&](std::optional<journal::JournalBackup>& stored) {
    // has_backup_ stays false in this case, and the later backup stages are skipped.
    if (!stored) {
      return MapRegionsCommonJournal::BackupWrite::kKeep;
    }
    has_backup_ = true;
    if (!LockCatalogs(ListBackupCatalogVersions(stored->journal, list), &stored->journal, backup_contexts, error)) {
      backup_refused = true;
      return MapRegionsCommonJournal::BackupWrite::kKeep;
    }
    const bool any = MarkRegionsForRemoval(stored->journal, backup_contexts, region_ids);
    // The claim walks through backup_marks_, so the marks must be remembered first. Both happen
    // inside the critical section, which leaves no moment when a stored mark has no claim.
    RememberMarks(backup_contexts, backup_marks_);
    ClaimMarks(backup_marks_, true, true);
    // The deletion works on this copy after the critical section has ended. What it removes from
    // the copy is recorded and replayed on the stored backup later.
    backup_view_ = stored->journal;
    return any ? MapRegionsCommonJournal::BackupWrite::kStore : MapRegionsCommonJournal::BackupWrite::kKeep;
  }, cache_helper_.get());
  if (backup_refused) {
    TESK_LOG_WARNING(kCacheRemovalJobLogTag,
                     "Failed to find required catalogs (backup), aborting remove job, job_id=%zu, "
                     "base_handle_=%zu, error=%s",
                     job_id_, base_handle_, ErrorToString(error).c_str());
    return Response(error);
  }
  if (backup_marked != Error::kNone) {
    if (has_backup_) {
      TESK_LOG_ERROR(kCacheRemovalJobLogTag, "Failed to update backup journal, job_id=%zu, error='%s'", job_id_,
                     ErrorToString(backup_marked).c_str());
      return Response(backup_marked);
    }
    // An unreadable backup is left as it is; the removal goes on without it.
    TESK_LOG_WARNING(kCacheRemovalJobLogTag, "Failed to read backup journal, job_id=%zu, error='%s'", job_id_,
                     ErrorToString(backup_marked).c_str());
  }
  // Marks are made before any data is deleted. If the process dies in between, the journal shows
  // the regions as pending and not as whole.
  const Error marked = journal_->Modify([&](journal::CommonJournal& journal) {
    const bool any = MarkRegionsForRemoval(journal, main_contexts, region_ids);
    // The marks stand in memory even when storing them fails. Claimed under
    // the journal's mutex, so another job's put-back sees them.
    RememberMarks(main_contexts, main_marks_);
    ClaimMarks(main_marks_, false, true);
    return any;
  });
  if (marked != Error::kNone) {
    TESK_LOG_ERROR(kCacheRemovalJobLogTag, "Failed to update journal, job_id=%zu, error='%s'", job_id_,
                   ErrorToString(marked).c_str());
    PutBackUntouchedMarks();
    return Response(marked);
  }

  if (has_backup_) {
    // The backup's versions can differ from the main journal's, so its data is removed with its
    // own contexts. Nothing of the main contexts has been deleted if this fails.
    auto removed = RemoveCatalogsData(std::move(backup_contexts), &backup_view_);
    if (!removed.IsSuccessful()) {
      PutBackUntouchedMarks();
      return Response(removed.GetError());
    }
  }

  // The job answers with the ids removed for the main journal. The ids from the backup stay in the
  // inner variable of the same name above.
  IdsResponse removed{std::vector<std::uint64_t>{}};
  {
    // The braces end the scope as soon as the deletion returns, before marks are put back or the
    // journals are stored.
    LeftoversScope leftovers(*journal_, *cache_helper_);
    removed = RemoveCatalogsData(std::move(main_contexts), journal_.get());
  }
  if (!removed.IsSuccessful()) {
    PutBackUntouchedMarks();
    return Response(removed.GetError());
  }

  if (has_backup_) {
    // The backup is stored before the main journal. If this fails, the job returns without the
    // final store below.
    if (const Error put = StoreBackupProgress(false); put != Error::kNone) {
      TESK_LOG_WARNING(kCacheRemovalJobLogTag, "Failed to commit backup journal, job_id=%zu, error='%s'", job_id_,
                       ErrorToString(put).c_str());
      return Response(put);
    }
  }
  // Changes nothing itself. Returning true stores what the callbacks changed in memory through
  // WithJournal.
  if (const Error committed = journal_->Modify([](journal::CommonJournal&) { return true; });
      committed != Error::kNone) {
    TESK_LOG_ERROR(kCacheRemovalJobLogTag, "Failed to commit journal, job_id=%zu, error='%s'", job_id_,
                   ErrorToString(committed).c_str());
    return Response(committed);
  }
  cache_helper_->Optimize();
  return Response(removed.MoveResult());
}

// The base catalog comes first and its dependencies follow in journal order, each with the version
// the entry records: A 5 with dependency B 2 gives {A 5, B 2}.
CacheRemovalJob::CatalogList CacheRemovalJob::ListCatalogAndDependencies(const journal::CatalogEntry& entry) {
  CatalogList list{{entry.vkn, entry.version}};
  for (const journal::DependencyEntry& dependency : entry.dependencies) {
    list.emplace_back(dependency.vkn, dependency.version);
  }
  return list;
}

// Takes the names from the list but the versions from the backup, which may have been made for
// another version. With the list {A 5, B 2} and a backup that knows only A 4, the result is {A 4}.
CacheRemovalJob::CatalogList CacheRemovalJob::ListBackupCatalogVersions(const journal::CommonJournal& backup,
                                                                       const CatalogList& list) {
  CatalogList result;
  for (const auto& [vkn, version] : list) {
    if (auto recorded = JournalAlgorithmsQuery(backup, vkn).GetCatalogVersion()) {
      result.emplace_back(vkn, *recorded);
    }
  }
  return result;
}

// Refuses a request that would find nothing, with kInvalidData. One catalog that has any of the
// regions is enough, because a region need not be present in the base catalog and in each
// dependency. An empty region_ids passes as soon as one catalog has regions.
Error CacheRemovalJob::CheckRegionsToRemove(const journal::CommonJournal& journal, const CatalogList& list,
                                            const std::vector<std::uint64_t>& region_ids) {
  const bool any = std::any_of(list.begin(), list.end(), [&journal](const auto& pair) {
    return !JournalAlgorithmsQuery(journal, pair.first).HasNoRegions();
  });
  if (!any) {
    TESK_LOG_WARNING(kCacheRemovalJobLogTag, "No regions to remove, journal is empty for catalog");
    return Error::kInvalidData;
  }
  if (region_ids.empty()) {
    return Error::kNone;
  }
  for (const auto& pair : list) {
    if (!JournalAlgorithmsQuery(journal, pair.first).GetCatalogRegionHierarchy(region_ids).empty()) {
      return Error::kNone;
    }
  }
  TESK_LOG_WARNING(kCacheRemovalJobLogTag,
                   "No regions to remove, journal does not contain specified regions for specified configuration, "
                   "regions=%s",
                   JoinForLog(region_ids).c_str());
  return Error::kInvalidData;
}

// cache_locked_ is set only when the lock is really held, and Cleanup gives back one lock on the
// strength of that flag. The paths that return an error leave it false.
Error CacheRemovalJob::LockCacheHelper() {
  if (!cache_helper_) {
    TESK_LOG_ERROR(kCacheRemovalJobLogTag, "Invalid CacheHelper, aborting remove job, job_id=%zu, base_handle_=%zu",
                   job_id_, base_handle_);
    return Error::kUnknown;
  }
  if (const Error error = cache_helper_->Lock(); error != Error::kNone) {
    TESK_LOG_ERROR(kCacheRemovalJobLogTag,
                   "Failed to lock cache, aborting remove job, job_id=%zu, base_handle_=%zu, lock_error=%s", job_id_,
                   base_handle_, ErrorToString(error).c_str());
    return error;
  }
  if (cache_helper_->IsLocked()) {
    cache_locked_ = true;
    return Error::kNone;
  }
  // The lock count was taken; give it back, the job will not hold it.
  cache_helper_->Release();
  TESK_LOG_ERROR(kCacheRemovalJobLogTag, "CacheHelper is not locked, aborting remove job, job_id=%zu, base_handle_=%zu",
                 job_id_, base_handle_);
  return Error::kPreconditionFailed;
}

// Finds the catalogs, takes references on them, creates the job's own catalog objects and fills
// one context per catalog. It runs once for the main journal and once for a backup. If both name
// the same version, its handle is referenced twice and stands twice in catalog_handles_, so
// Cleanup removes two references.
bool CacheRemovalJob::LockCatalogs(CatalogList list, JournalTarget target, Contexts& contexts, Error& error) {
  std::vector<CatalogHandle> handles;
  for (const auto& [vkn, version] : list) {
    const auto handle = catalog_manager_->FindCatalog(vkn, version, false);
    // Handles are resolved before any reference is taken, so a missing catalog leaves nothing to
    // undo from this call.
    if (!handle) {
      catalog_manager_->LogCatalogHandleNotFound(CatalogIdentity{vkn, version});
      error = Error::kInvalidArgument;
      return false;
    }
    handles.push_back(*handle);
  }
  if (const Error added = catalog_manager_->AddReferences(handles); added != Error::kNone) {
    TESK_LOG_WARNING(kCacheRemovalJobLogTag, "Failed to lock catalogs, aborting remove job, handles=[%s], error='%s'",
                     JoinForLog(std::vector<std::uint64_t>(handles.begin(), handles.end())).c_str(),
                     ErrorToString(added).c_str());
    error = added;
    return false;
  }
  // Recorded right after the references were taken. If a later stage fails, Cleanup still gives
  // them back; if AddReferences itself failed, the handles are not recorded and not given back.
  catalog_handles_.insert(catalog_handles_.end(), handles.begin(), handles.end());
  std::vector<LockedCatalog> locked;
  for (std::size_t i = 0; i < handles.size(); ++i) {
    NonOwningPtr<UlvoCatalog> object = cache_helper_->CreateCatalog(*catalog_manager_, handles[i], CatalogSettings{});
    if (!object) {
      TESK_LOG_WARNING(kCacheRemovalJobLogTag, "Invalid catalog, aborting remove job, handle=%zu", handles[i]);
      // These objects are not in catalog_objects_ yet, so Cleanup would not release them.
      for (LockedCatalog& created : locked) {
        cache_helper_->ReleaseCatalog(created.catalog);
      }
      error = Error::kUnknownCatalogHandle;
      return false;
    }
    locked.push_back(LockedCatalog{object, handles[i], list[i].first, list[i].second});
  }
  // From here on Cleanup owns the release. Objects enter the list only when all of them could be
  // created, so each is released once.
  for (const LockedCatalog& entry : locked) {
    catalog_objects_.push_back(entry.catalog);
  }
  bool ok = true;
  WithJournal(target, [&](journal::CommonJournal& journal) {
    ok = CollectRemovalContexts(journal, locked, contexts, error);
  });
  return ok;
}

// Collects what the deletion needs per catalog: metadata type, catalog object and the indexes of
// the layer groups. Contexts are appended in the order of the locked catalogs. After a false
// return the list may be half filled, and the callers do not use it.
bool CacheRemovalJob::CollectRemovalContexts(journal::CommonJournal& journal, const std::vector<LockedCatalog>& locked,
                                             Contexts& contexts, Error& error) {
  for (const LockedCatalog& entry : locked) {
    const JournalAlgorithmsQuery query(journal, entry.vkn);
    CatalogRemovalContext context;
    context.vkn = entry.vkn;
    context.metadata_type = query.GetMetadataType();
    context.catalog = entry.catalog;
    const std::vector<std::string> layer_groups = query.GetLayerGroups();
    if (!layer_groups.empty()) {
      std::optional<CatalogIndexes::IndexesCacheResponse> read;
      // Tries the catalog registered with the manager first. The cast gives null when there is
      // none or it is of another type, and the job's own object is asked instead.
      if (auto open = std::dynamic_pointer_cast<UlvoCatalog>(catalog_manager_->GetCatalog(entry.handle))) {
        read = open->GetIndexesFromCache(layer_groups);
      }
      // After this block read holds a value in either case, which the lines below rely on.
      if (!read || !read->IsSuccessful()) {
        read = entry.catalog->GetIndexesFromCache(layer_groups);
      }
      if (read->IsSuccessful()) {
        context.indexes = read->GetResult();
      } else if (!query.GetInstalledRegions().empty()) {
        TESK_LOG_WARNING(kCacheRemovalJobLogTag, "Get indexes fail, handle=%zu, error=%s", entry.handle,
                         ErrorToString(read->GetError()).c_str());
        error = read->GetError();
        return false;
      }
    }
    contexts.push_back(std::move(context));
  }
  return true;
}

// Marks in every catalog, not just up to the first hit; the short circuit below skips a test, not
// the marking. The result says whether the journal needs storing.
bool CacheRemovalJob::MarkRegionsForRemoval(journal::CommonJournal& journal, Contexts& contexts,
                                            const std::vector<std::uint64_t>& region_ids) {
  if (contexts.empty()) {
    return false;
  }
  bool any = false;
  for (CatalogRemovalContext& context : contexts) {
    MarkCatalogRegionsForRemoval(journal, region_ids, context);
    any = any || !context.regions_to_remove.empty();
  }
  return any;
}

// Marks the regions of one catalog and fills the context with what deletion and put-back need. If
// region 7 is asked for and the collected set is {7, 70}, both stay marked and both earlier
// statuses are kept. If the set is {70} alone, the catalog will be skipped, so 70 gets its old
// status back and the set is emptied.
void CacheRemovalJob::MarkCatalogRegionsForRemoval(journal::CommonJournal& journal,
                                                   const std::vector<std::uint64_t>& region_ids,
                                                   CatalogRemovalContext& context) {
  const JournalAlgorithmsQuery query(journal, context.vkn);
  // The statuses here and in before must be read ahead of CollectRegionsToRemove, which changes
  // them in the journal.
  context.regions = query.GetRegionStatuses({}, true);
  context.region_ids = region_ids.empty() ? query.GetRegionIds() : region_ids;
  std::map<std::uint64_t, RegionStatus> before;
  for (const journal::RegionEntry& region : journal.regions) {
    if (const journal::RegionCatalogEntry* entry = region.FindEntry(context.vkn)) {
      before.emplace(region.id, entry->status);
    }
  }
  context.regions_to_remove = JournalAlgorithmsBase(journal, context.vkn).CollectRegionsToRemove(context.region_ids, {});
  // The same test decides in RemoveCatalogData whether the catalog is processed. The two must
  // agree, or marks would stay on a catalog whose data is not deleted.
  const bool processed = std::any_of(context.region_ids.begin(), context.region_ids.end(),
                                     [&context](std::uint64_t id) { return context.regions_to_remove.count(id) != 0; });
  if (processed) {
    context.previous_statuses.clear();
    for (std::uint64_t id : context.regions_to_remove) {
      // An id without an earlier status has nothing to return to and is left out, so no claim is
      // made for it either.
      if (auto status = before.find(id); status != before.end()) {
        context.previous_statuses.emplace(id, status->second);
      }
    }
    return;
  }
  // The removal will skip this catalog: marks would leave regions whose data
  // is untouched reading as pending for good.
  for (std::uint64_t id : context.regions_to_remove) {
    journal::RegionEntry* region = journal.FindRegion(id);
    journal::RegionCatalogEntry* entry = region ? region->FindEntry(context.vkn) : nullptr;
    auto status = before.find(id);
    if (entry != nullptr && status != before.end()) {
      entry->status = status->second;
    }
  }
  context.regions_to_remove.clear();
  context.previous_statuses.clear();
}

// Copies the details because the contexts are later moved into the deletion, while a put-back
// after a failure still needs them. Catalogs without marks get no entry.
void CacheRemovalJob::RememberMarks(const Contexts& contexts, MarksByCatalog& marks) {
  for (const CatalogRemovalContext& context : contexts) {
    if (!context.previous_statuses.empty()) {
      CatalogMarks& catalog_marks = marks[context.vkn];
      catalog_marks.previous_statuses = context.previous_statuses;
      catalog_marks.catalog = context.catalog;
      catalog_marks.indexes = context.indexes;
      catalog_marks.regions = context.regions;
      catalog_marks.metadata_type = context.metadata_type;
    }
  }
}

// Matches the way targets are used in this job: the common journal stands for the main marks, a
// plain journal for the backup's.
CacheRemovalJob::MarksByCatalog& CacheRemovalJob::MarksOf(const JournalTarget& target) {
  return std::holds_alternative<MapRegionsCommonJournal*>(target) ? main_marks_ : backup_marks_;
}

// Claims or releases one count per marked region. The flag makes repeated calls harmless to the
// counts: Run releases, and Cleanup releases again without effect. The ids in previous_statuses
// must not change between the two, or the counts would no longer match.
void CacheRemovalJob::ClaimMarks(const MarksByCatalog& marks, bool backup, bool claim) {
  bool& claimed = backup ? backup_marks_claimed_ : main_marks_claimed_;
  if (claim == claimed) {
    return;
  }
  claimed = claim;
  for (const auto& [vkn, catalog_marks] : marks) {
    for (const auto& [id, previous] : catalog_marks.previous_statuses) {
      const RunningMarks::Key key{journal_.get(), backup, vkn, id};
      if (claim) {
        SharedRunningMarks().Add(key);
      } else {
        SharedRunningMarks().Remove(key);
      }
    }
  }
}

void CacheRemovalJob::ReleaseMarks() {
  ClaimMarks(main_marks_, false, false);
  ClaimMarks(backup_marks_, true, false);
}

// Gives a region its earlier status back when it is still pending, was not pending before this
// job, lies outside the lines of reached regions, is not claimed by another job and still has its
// data. If 7 was touched and 1 is its ancestor, both stay pending, while an unrelated 20 is put
// back. Returns whether any status changed.
bool CacheRemovalJob::RestoreUntouchedMarks(journal::CommonJournal& journal, const MarksByCatalog& marks,
                                            const MapRegionsCommonJournal* running, bool backup) {
  bool changed = false;
  for (const auto& [vkn, catalog_marks] : marks) {
    const JournalAlgorithmsQuery query(journal, vkn);
    // A region whose data was reached stays pending with its whole
    // hierarchy line: its ancestors' and descendants' bundles overlap it.
    const std::vector<std::uint64_t> reached = query.GetCatalogRegionHierarchy(
        std::vector<std::uint64_t>(catalog_marks.touched.begin(), catalog_marks.touched.end()));
    // These point into the journal's own vectors. That holds because only statuses change until
    // the loop below is done; no region may be added or removed in between.
    std::vector<journal::RegionCatalogEntry*> candidates;
    std::vector<std::uint64_t> candidate_ids;
    std::vector<std::uint64_t> gone;
    for (const auto& [id, previous] : catalog_marks.previous_statuses) {
      if (std::binary_search(reached.begin(), reached.end(), id) ||
          (running != nullptr && SharedRunningMarks().HeldByOthers({running, backup, vkn, id}))) {
        continue;
      }
      journal::RegionEntry* region = journal.FindRegion(id);
      journal::RegionCatalogEntry* entry = region != nullptr ? region->FindEntry(vkn) : nullptr;
      // No entry means the region was taken out. A status other than pending was set by someone
      // else meanwhile and is kept, and a region that was pending before the job stays so.
      if (entry == nullptr || entry->status != RegionStatus::kPending || previous == RegionStatus::kPending) {
        continue;
      }
      candidates.push_back(entry);
      candidate_ids.push_back(id);
      // Another job that deleted the region's data may have ended already,
      // taking its claim along: only the cache still tells.
      const auto record = std::find_if(catalog_marks.regions.begin(), catalog_marks.regions.end(),
                                       [id](const MapRegionStatus& status) { return status.id == id; });
      // Without a catalog object or a status record the cache cannot be asked, and the region
      // counts as present.
      if (catalog_marks.catalog && record != catalog_marks.regions.end() &&
          !RemoveRegionsHelper::HoldsRegionData(*record, catalog_marks.indexes, *catalog_marks.catalog,
                                                catalog_marks.metadata_type)) {
        gone.push_back(id);
      }
    }
    // Lost data takes its hierarchy line along, as reached data does.
    const std::vector<std::uint64_t> lost = query.GetCatalogRegionHierarchy(gone);
    // A second pass is needed because one lost region can hold back others in its line, and the
    // full list of lost regions is known only now.
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      const std::uint64_t id = candidate_ids[i];
      if (std::binary_search(lost.begin(), lost.end(), id)) {
        TESK_LOG_INFO(kCacheRemovalJobLogTag, "Mark stays, region data is gone, region=%llu, vkn=%s%s",
                      static_cast<unsigned long long>(id), vkn.c_str(), backup ? ", backup" : "");
        continue;
      }
      candidates[i]->status = catalog_marks.previous_statuses.at(id);
      changed = true;
    }
  }
  return changed;
}

// Serves both endings. After a successful deletion it stores if at least one region was taken out;
// after a failed one, if at least one mark went back. With two regions taken out and no mark
// restored, the first case stores and the second keeps the backup as it is.
Error CacheRemovalJob::StoreBackupProgress(bool put_back) {
  bool restored = false;
  const Error stored = journal_->ModifyBackup([&](std::optional<journal::JournalBackup>& backup) {
    if (!backup) {
      return MapRegionsCommonJournal::BackupWrite::kKeep;  // the update ended meanwhile
    }
    // The regions this job took out, replayed on the backup as it stands
    // now, so that what other writers changed meanwhile stays.
    for (const BackupRemoval& removal : backup_removals_) {
      RemovalJournalAlgorithms(backup->journal, removal.vkn).RemoveMapRegion(removal.id, removal.keep);
    }
    // Comes after the replay, so regions taken out above are no longer found and get no status
    // back.
    restored = put_back && RestoreUntouchedMarks(backup->journal, backup_marks_, journal_.get(), true);
    // A failed removal stores only to put marks back; the regions it took
    // out go with that store.
    const bool changed = put_back ? restored : !backup_removals_.empty();
    return changed ? MapRegionsCommonJournal::BackupWrite::kStore : MapRegionsCommonJournal::BackupWrite::kKeep;
  }, cache_helper_.get());
  if (restored) {
    TESK_LOG_INFO(kCacheRemovalJobLogTag, "Put back marks of untouched regions (backup), job_id=%zu", job_id_);
  }
  return stored;
}

// Errors are only logged here, since the caller returns the one that stopped the removal. The
// backup comes first, and a failure there does not keep the main journal from being restored.
void CacheRemovalJob::PutBackUntouchedMarks() {
  // Regions whose data no deletion reached are still whole: left pending
  // they would read as not installed for good and be downloaded again.
  if (has_backup_) {
    if (const Error put = StoreBackupProgress(true); put != Error::kNone) {
      TESK_LOG_WARNING(kCacheRemovalJobLogTag, "Failed to put back backup journal marks, job_id=%zu, error='%s'",
                       job_id_, ErrorToString(put).c_str());
    }
  }
  bool changed = false;
  // changed is set even when storing then fails, so both messages below can appear for one call.
  const Error restored = journal_->Modify([this, &changed](journal::CommonJournal& journal) {
    changed = RestoreUntouchedMarks(journal, main_marks_, journal_.get(), false);
    return changed;
  });
  if (changed) {
    TESK_LOG_INFO(kCacheRemovalJobLogTag, "Put back marks of untouched regions, job_id=%zu", job_id_);
  }
  if (restored != Error::kNone) {
    TESK_LOG_WARNING(kCacheRemovalJobLogTag, "Failed to put back journal marks, job_id=%zu, error='%s'", job_id_,
                     ErrorToString(restored).c_str());
  }
}

// Works through the catalogs in turn and stops at the first error. Catalogs not yet reached have
// no touched regions, which lets the put-back restore their marks. The set merges the ids: a
// region removed from two catalogs is returned once, in ascending order.
CacheRemovalJob::IdsResponse CacheRemovalJob::RemoveCatalogsData(Contexts contexts, JournalTarget target) {
  std::set<std::uint64_t> removed;
  for (CatalogRemovalContext& context : contexts) {
    // Copied because the context is moved away below, while the callback still needs the name.
    const std::string vkn = context.vkn;
    const bool backup = !std::holds_alternative<MapRegionsCommonJournal*>(target);
    RemoveRegionsHelper::RegionRemovedCallback callback =
        [this, target, vkn, backup](std::uint64_t id, const std::vector<std::uint64_t>& keep) {
          WithJournal(target, [&](journal::CommonJournal& journal) {
            RemovalJournalAlgorithms(journal, vkn).RemoveMapRegion(id, keep);
          });
          // Only the copy of the backup has changed so far. The record, with the same keep list,
          // lets StoreBackupProgress repeat the step on the stored backup.
          if (backup) {
            backup_removals_.push_back(BackupRemoval{vkn, id, keep});
          }
        };
    IdsResponse answer = RemoveCatalogData(std::move(context), std::move(callback), MarksOf(target));
    if (!answer.IsSuccessful()) {
      return answer;
    }
    removed.insert(answer.GetResult().begin(), answer.GetResult().end());
  }
  return IdsResponse(std::vector<std::uint64_t>(removed.begin(), removed.end()));
}

// Deletes the data of one catalog and notes which regions may have been damaged on the way. A
// catalog with none of the requested regions marked answers with success and an empty list.
CacheRemovalJob::IdsResponse CacheRemovalJob::RemoveCatalogData(CatalogRemovalContext context,
                                                                RemoveRegionsHelper::RegionRemovedCallback callback,
                                                                MarksByCatalog& marks) {
  Stopwatch stopwatch;
  stopwatch.Start();
  const bool any = std::any_of(context.region_ids.begin(), context.region_ids.end(),
                               [&context](std::uint64_t id) { return context.regions_to_remove.count(id) != 0; });
  if (!any) {
    return IdsResponse(std::vector<std::uint64_t>{});
  }
  const std::string ids_text = JoinForLog(context.region_ids);
  TESK_LOG_INFO(kCacheRemovalJobLogTag, "Start removing regions data, job_id=%zu, region_ids=[%s], vkn=%s", job_id_,
                ids_text.c_str(), context.vkn.c_str());
  // Must be worked out before the next statement moves context.regions into the helper.
  const std::vector<std::uint64_t> protected_ids =
      RemoveRegionsHelper::RegionsNotIn(context.regions, context.regions_to_remove);
  RemoveRegionsHelper helper(std::move(context.regions), context_, std::move(callback));
  IdsResponse answer = RemoveRegionsData(helper, context.indexes, *context.catalog, context.region_ids,
                                         protected_ids, context.metadata_type);
  // Regions that did not complete may have lost some bundles; completed
  // ones left the journal already.
  std::set<std::uint64_t> completed;
  if (answer.IsSuccessful()) {
    // Stays empty after an error, so all requested ids then count as unfinished. With 7 and 8
    // requested and only 7 completed, unfinished is {8}.
    completed.insert(answer.GetResult().begin(), answer.GetResult().end());
  }
  std::vector<std::uint64_t> unfinished;
  std::copy_if(context.region_ids.begin(), context.region_ids.end(), std::back_inserter(unfinished),
               [&completed](std::uint64_t id) { return completed.count(id) == 0; });
  if (!unfinished.empty()) {
    // Asked from the same helper that did the deletion, as it knows what it reached. The result
    // feeds RestoreUntouchedMarks, which keeps these regions and their hierarchy lines pending.
    const std::set<std::uint64_t> touched = helper.TouchedRegions(context.indexes, unfinished);
    marks[context.vkn].touched.insert(touched.begin(), touched.end());
  }
  stopwatch.Stop();
  TESK_LOG_INFO(kCacheRemovalJobLogTag,
                "Finished removing regions data, job_id=%zu, region_ids=[%s], vkn=%s, duration=%.4fs", job_id_,
                ids_text.c_str(), context.vkn.c_str(), stopwatch.ElapsedSeconds());
  return answer;
}

CacheRemovalJob::IdsResponse CacheRemovalJob::RemoveRegionsData(RemoveRegionsHelper& helper, const IndexMap& indexes,
                                                                UlvoCatalog& catalog,
                                                                const std::vector<std::uint64_t>& region_ids,
                                                                const std::vector<std::uint64_t>& protected_ids,
                                                                CatalogMetadataType metadata_type) {
  return helper.RemoveRegionsData(indexes, catalog, region_ids, protected_ids, metadata_type, false);
}

// Gives back what the job took: claims, catalog references, catalog objects and last the cache
// lock. It can run again without giving anything back twice, because the handle list is cleared
// and the helper is reset.
void CacheRemovalJob::Cleanup() {
  ReleaseMarks();
  if (catalog_manager_ != nullptr) {
    for (CatalogHandle handle : catalog_handles_) {
      catalog_manager_->RemoveReference(handle);
    }
  }
  catalog_handles_.clear();
  // Objects exist only if the cache was locked, since LockCacheHelper must succeed before
  // LockCatalogs runs; testing the one flag covers both. The objects go first, while the helper
  // still holds the lock they were created under.
  if (cache_helper_ && cache_locked_) {
    for (NonOwningPtr<UlvoCatalog>& object : catalog_objects_) {
      cache_helper_->ReleaseCatalog(object);
    }
    cache_helper_->Release();
  }
  cache_helper_.reset();
}

}  // namespace tesk::quellan::datastore
