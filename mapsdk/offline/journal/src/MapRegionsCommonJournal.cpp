/*
 * Keeps the journal of downloaded map regions in memory, in step with the copy stored in the
 * cache, and manages a separately stored backup of it. The journal is read once at construction;
 * after that Modify changes it and stores it, and the lookups read memory only. Two independent
 * locks are used: mutex_ guards the journal and backup_mutex_ the backup, each taken through a
 * holder object that also records the owning thread. If the stored journal could not be read,
 * load_error_ blocks every store until Reset.
 */
#include "mapsdk/offline/journal/MapRegionsCommonJournal.h"

#include <cstdlib>

#include "mapsdk/catalog/UpdateRepository.h"
#include "platform/core/log/Log.h"

namespace tesk::quellan::datastore {
namespace {

constexpr const char* kMapRegionsCommonJournalLogTag = "MapRegionsCommonJournal";

}  // namespace

MapRegionsCommonJournal::Hold::Hold(MapRegionsCommonJournal& owner, const char* operation) : owner_(owner) {
  // Has to come before the lock: on a nested call the lock itself would block and the check after
  // it would not be reached.
  owner_.CheckNotReentered(operation);
  owner_.mutex_.lock();
  owner_.owner_thread_.store(std::this_thread::get_id(), std::memory_order_relaxed);
}

MapRegionsCommonJournal::Hold::~Hold() {
  // Cleared while the mutex is still held. After the unlock another thread may already have
  // written its id, and this store would erase it.
  owner_.owner_thread_.store(std::thread::id(), std::memory_order_relaxed);
  owner_.mutex_.unlock();
}

MapRegionsCommonJournal::MapRegionsCommonJournal(CatalogLookup find_catalog, AbstractCacheHelper& cache_helper)
    : find_catalog_(std::move(find_catalog)), cache_helper_(cache_helper) {
  auto loaded = UpdateRepository<AbstractCacheHelper>(&cache_helper_).GetJournal();
  if (loaded.IsSuccessful()) {
    const Hold hold(*this, "MapRegionsCommonJournal");
    journal_ = loaded.MoveResult();
    return;
  }
  // A missing document is the normal start; the repository has logged it.
  const Error error = loaded.GetError();
  if (error != Error::kNotFound) {
    // Remembered so that Serialize refuses to replace a document that exists but could not be
    // read. The journal in memory stays empty meanwhile.
    load_error_ = error;
    TESK_LOG_ERROR(kMapRegionsCommonJournalLogTag,
                   "Failed to load the stored journal, it will not be overwritten, error=%s",
                   ErrorToString(error).c_str());
  }
}

MapRegionsCommonJournal::~MapRegionsCommonJournal() = default;

void MapRegionsCommonJournal::CheckNotReentered(const char* operation) const {
#ifndef NDEBUG
  // The mutex is not recursive: without this a nested call hangs for good.
  if (owner_thread_.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
    logging::Log::LogMessage(logging::Level::kFatal, kMapRegionsCommonJournalLogTag,
                             logging::Format("%s called from inside an operation of the same journal", operation));
    std::abort();
  }
#else
  (void)operation;
#endif
}

Error MapRegionsCommonJournal::Modify(Change change) {
  const Hold hold(*this, "Modify");
  // A change that cannot be stored is taken back: the journal in use never
  // tells of regions other than the stored one does, as after a restart.
  journal::CommonJournal before = journal_;
  // False means that there is nothing to store. No rollback follows, so a change that returns
  // false must have left the journal as it was.
  if (!change(journal_)) {
    return Error::kNone;
  }
  const Error stored = Serialize(journal_);
  if (stored != Error::kNone) {
    journal_ = std::move(before);
  }
  return stored;
}

MapRegionsCommonJournal::BackupHold::BackupHold(MapRegionsCommonJournal& owner) : owner_(owner) {
#ifndef NDEBUG
  // Not recursive either: a nested backup operation would hang for good.
  if (owner_.backup_owner_thread_.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
    logging::Log::LogMessage(logging::Level::kFatal, kMapRegionsCommonJournalLogTag,
                             "backup operation called from inside a change of the same backup");
    std::abort();
  }
#endif
  owner_.backup_mutex_.lock();
  owner_.backup_owner_thread_.store(std::this_thread::get_id(), std::memory_order_relaxed);
}

MapRegionsCommonJournal::BackupHold::~BackupHold() {
  owner_.backup_owner_thread_.store(std::thread::id(), std::memory_order_relaxed);
  owner_.backup_mutex_.unlock();
}

// Reads, changes and writes the backup under one hold, so two such operations cannot overwrite
// each other's result. The change gets an empty optional when there is no backup. A null writer
// selects the journal's own cache helper.
Error MapRegionsCommonJournal::ModifyBackup(BackupChange change, AbstractCacheHelper* writer) {
  const BackupHold hold(*this);
  AbstractCacheHelper& helper = writer != nullptr ? *writer : cache_helper_;
  UpdateRepository<AbstractCacheHelper> repository(&helper);
  std::optional<journal::JournalBackup> backup;
  if (repository.HasJournalBackup()) {
    JournalBackupResponse read = repository.GetJournalBackup();
    if (!read.IsSuccessful()) {
      // An unreadable backup ends the operation before the change is called, and so is neither
      // replaced nor removed.
      return read.GetError();
    }
    backup = read.MoveResult();
  }
  const BackupWrite write = change(backup);
  if (write == BackupWrite::kKeep) {
    return Error::kNone;
  }
  // Storing needs a value: if the change asks for a store but leaves the optional empty, the
  // backup is removed below, as for an explicit removal.
  if (write == BackupWrite::kStore && backup) {
    return WithCacheLock(helper, [&repository, &backup] { return repository.PutJournalBackup(*backup); });
  }
  return WithCacheLock(helper, [&repository] { return repository.RemoveJournalBackup(); });
}

// Does not read the backup first, so one that ModifyBackup cannot read can still be removed. With
// no backup the cache is not locked at all.
Error MapRegionsCommonJournal::RemoveBackup() {
  const BackupHold hold(*this);
  UpdateRepository<AbstractCacheHelper> repository(&cache_helper_);
  if (!repository.HasJournalBackup()) {
    return Error::kNone;
  }
  return WithCacheLock(cache_helper_, [&repository] { return repository.RemoveJournalBackup(); });
}

Error MapRegionsCommonJournal::WithCacheLock(AbstractCacheHelper& helper, const std::function<Error()>& store) {
  const Error locked = helper.Lock();
  // Lock may report success while the cache is still not locked. That call is then balanced with a
  // Release and reported as kPreconditionFailed; an error from Lock is passed on without a
  // Release.
  if (locked != Error::kNone || !helper.IsLocked()) {
    if (locked == Error::kNone) {
      helper.Release();
    }
    TESK_LOG_WARNING(kMapRegionsCommonJournalLogTag, "Failed to lock cache for the journal backup");
    return locked != Error::kNone ? locked : Error::kPreconditionFailed;
  }
  const Error stored = store();
  helper.Release();
  return stored;
}

// Resolves the handle before taking mutex_, so the lookup runs outside the lock. The visitor runs
// inside it: the journal cannot change under the visitor, but the visitor must not call back into
// this object.
Error MapRegionsCommonJournal::Query(CatalogHandle catalog_handle, Visitor visitor) {
  // Hold checks this too, but only after the catalog lookup; here a nested call is caught first.
  CheckNotReentered("Query");
  const std::shared_ptr<Catalog> catalog = find_catalog_(catalog_handle);
  if (!catalog) {
    TESK_LOG_WARNING(kMapRegionsCommonJournalLogTag, "Failed to find catalog, handle=%zu",
                     static_cast<std::size_t>(catalog_handle));
    return Error::kUnknownCatalogHandle;
  }
  std::string vkn = catalog->GetVkn().ToString();
  const std::int64_t version = catalog->GetVersion();
  const Hold hold(*this, "Query");
  if (journal_.FindCatalog(vkn, version) == nullptr) {
    TESK_LOG_WARNING(kMapRegionsCommonJournalLogTag, "Failed to find catalog in journal, handle=%zu",
                     static_cast<std::size_t>(catalog_handle));
    return Error::kNotFound;
  }
  const JournalAlgorithmsQuery query(journal_, std::move(vkn));
  visitor(query);
  return Error::kNone;
}

// Returns a copy, which stays usable after the lock is released.
std::optional<journal::CatalogEntry> MapRegionsCommonJournal::FindCatalog(const std::string& vkn,
                                                                         std::int64_t version) {
  const Hold hold(*this, "FindCatalog");
  for (const auto& catalog : journal_.catalogs) {
    if (catalog.vkn == vkn && catalog.version == version) {
      return catalog;
    }
  }
  return std::nullopt;
}

std::vector<std::uint64_t> MapRegionsCommonJournal::GetRegionTiles(std::uint64_t region_id) {
  const Hold hold(*this, "GetRegionTiles");
  const journal::RegionEntry* region = journal_.FindRegion(region_id);
  if (region == nullptr || region->catalogs.empty()) {
    return {};
  }
  // Only the region's first catalog entry is used. An unknown region and one without catalogs both
  // give an empty list.
  return region->catalogs.front().tiles;
}

bool MapRegionsCommonJournal::IsInHierarchy(const std::string& vkn) {
  const Hold hold(*this, "IsInHierarchy");
  for (const auto& catalog : journal_.catalogs) {
    if (catalog.vkn == vkn) {
      return !catalog.dependencies.empty();
    }
    for (const auto& dependency : catalog.dependencies) {
      if (dependency.vkn == vkn) {
        return true;
      }
    }
  }
  return false;
}

// Empties the journal in memory only; the stored one stays until the next Modify that stores.
// Clearing load_error_ is what permits that store to replace a document that could not be read.
void MapRegionsCommonJournal::Reset() {
  const Hold hold(*this, "Reset");
  journal_ = journal::CommonJournal{};
  load_error_ = Error::kNone;
}

// Called by Modify with mutex_ held. Any error returned here makes Modify put the previous journal
// back.
Error MapRegionsCommonJournal::Serialize(const journal::CommonJournal& journal) {
  if (const Error refused = load_error_.load(); refused != Error::kNone) {
    TESK_LOG_ERROR(kMapRegionsCommonJournalLogTag,
                   "Serialize, the stored journal could not be read, not overwriting it, error=%s",
                   ErrorToString(refused).c_str());
    return refused;
  }
  const Error locked = cache_helper_.Lock();
  if (locked != Error::kNone || !cache_helper_.IsLocked()) {
    if (locked == Error::kNone) {
      cache_helper_.Release();
    }
    TESK_LOG_WARNING(kMapRegionsCommonJournalLogTag, "Serialize, failed to lock cache");
    return Error::kPreconditionFailed;
  }
  // The result is kept so that the cache is released whether or not the write succeeded.
  const Error stored = PutJournal(journal);
  cache_helper_.Release();
  if (stored != Error::kNone) {
    TESK_LOG_WARNING(kMapRegionsCommonJournalLogTag, "Serialize, failed to save to cache, error=%s",
                     ErrorToString(stored).c_str());
  }
  return stored;
}

Error MapRegionsCommonJournal::PutJournal(const journal::CommonJournal& journal) {
  return UpdateRepository<AbstractCacheHelper>(&cache_helper_).PutJournal(journal);
}

}  // namespace tesk::quellan::datastore
