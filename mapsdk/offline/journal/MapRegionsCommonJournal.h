#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "mapsdk/catalog/AbstractCacheHelper.h"
#include "mapsdk/catalog/Catalog.h"
#include "mapsdk/datastore/common/CatalogHandle.h"
#include "mapsdk/datastore/common/Error.h"
#include "mapsdk/offline/common/JournalAlgorithmsQuery.h"
#include "mapsdk/offline/common/JournalRecords.h"

namespace tesk::quellan::datastore {

/// The one in-memory copy of the installed-regions journal of a protected
/// cache. Every read and change of the journal, by the offline regions
/// manager or by a job, goes through one object, which serialises them
/// behind one mutex and stores the whole journal through the cache helper
/// after each change that reports one.
///
/// Ownership: shared by the manager and its jobs; it refers to the catalog
/// manager and the cache helper without owning them, and they must outlive
/// it. Destruction stores nothing.
///
/// Loading: the constructor reads the stored journal. A missing document
/// starts an empty journal. Any other failure (a cache error, or a document
/// that does not parse) also leaves the journal empty in memory, but the
/// stored document is then never overwritten: every store answers the load
/// error, logged at error level, until Reset (called when the protected
/// cache is cleared) or a new object after a repair.
///
/// Threads: any. The mutex is held for the whole of each operation,
/// including the change, reader or visitor, and the store. It is not
/// recursive: a change, reader or visitor must not call any operation of the
/// same object (debug builds stop the process with a fatal line when one
/// does, instead of hanging). Query asks the catalog manager before it takes
/// the mutex; stores take the cache helper's counted write lock, which never
/// waits, so a job may hold a lock count of its own while it calls Modify.
///
/// Errors: the data store's codes. A change that could not be stored is
/// taken back, so the journal in memory is the stored one, as the next run
/// reads it.
///
/// The journal backup: it is stored only (no copy in memory), and every
/// read-modify-write of it, by any job or the manager, goes through
/// ModifyBackup or RemoveBackup, which hold a second mutex of their own (one
/// object serves one protected cache folder). Inside, the backup is read
/// again as stored, so two writers' changes both survive. The backup's
/// mutex comes first: a backup change may read or change the journal, but no
/// journal change, reader or visitor may touch the backup.
class MapRegionsCommonJournal {
 public:
  /// Edits the journal in place; true when it changed it and it must be
  /// stored.
  using Change = std::function<bool(journal::CommonJournal&)>;
  using Visitor = std::function<void(const JournalAlgorithmsQuery&)>;
  /// What a backup change leaves in the store.
  enum class BackupWrite { kKeep, kStore, kRemove };
  /// Edits the backup as stored now (empty when there is none; setting it
  /// creates one) and tells what to store.
  using BackupChange = std::function<BackupWrite(std::optional<journal::JournalBackup>&)>;

  /// `catalog_manager` resolves catalog handles for Query through its
  /// GetCatalog (an empty pointer for an unknown handle).
  template <typename CatalogManagerType>
    requires requires(CatalogManagerType& manager, CatalogHandle handle) { manager.GetCatalog(handle); }
  MapRegionsCommonJournal(CatalogManagerType& catalog_manager, AbstractCacheHelper& cache_helper)
      : MapRegionsCommonJournal(
            CatalogLookup([&catalog_manager](CatalogHandle handle) -> std::shared_ptr<Catalog> {
              return catalog_manager.GetCatalog(handle);
            }),
            cache_helper) {}

  virtual ~MapRegionsCommonJournal();

  MapRegionsCommonJournal(const MapRegionsCommonJournal&) = delete;
  MapRegionsCommonJournal& operator=(const MapRegionsCommonJournal&) = delete;

  /// Runs the change on the journal; when it answers true, stores the
  /// journal and answers the store's result, else kNone and nothing stored
  /// (edits stay in memory). A change that throws stores nothing; the
  /// exception passes to the caller.
  Error Modify(Change change);

  /// Runs the change on the stored backup inside the backup's critical
  /// section, then stores it (kStore; an emptied backup is removed) or
  /// removes it (kRemove) under a lock count of `writer` (the journal's own
  /// cache helper when null; a job passes the helper it works through) and
  /// answers that store's result. A backup that exists but cannot be read is
  /// answered as the read's error, and the change is not called: it is the
  /// only copy of the journal from before an update.
  Error ModifyBackup(BackupChange change, AbstractCacheHelper* writer = nullptr);

  /// Removes the stored backup, readable or not, inside the backup's
  /// critical section; kNone when there is none.
  Error RemoveBackup();

  /// Calls the reader with the journal and answers its result.
  template <typename Reader>
  std::invoke_result_t<Reader&, const journal::CommonJournal&> Read(Reader reader) {
    const Hold hold(*this, "Read");
    return reader(std::as_const(journal_));
  }

  /// Calls the visitor with a query over the journal for the catalog of the
  /// handle, by its resource name, when the journal records it at its
  /// current version (by itself or as a dependency). kUnknownCatalogHandle
  /// or kNotFound, with a warning, and no call otherwise.
  Error Query(CatalogHandle catalog_handle, Visitor visitor);

  /// A copy of the first catalog entry with that name and version; entries
  /// listed only as dependencies are not searched.
  std::optional<journal::CatalogEntry> FindCatalog(const std::string& vkn, std::int64_t version);

  /// The tiles of the region's first per-catalog entry, whatever its
  /// catalog; empty for an unknown region or one without entries.
  std::vector<std::uint64_t> GetRegionTiles(std::uint64_t region_id);

  /// Whether the catalog is part of a hierarchy: decided by the first
  /// catalog entry that names it, true when it is that entry with
  /// dependencies or listed among that entry's dependencies.
  bool IsInHierarchy(const std::string& vkn);

  /// Empties the journal in memory and lets stores overwrite the stored
  /// document again; nothing is stored now.
  void Reset();

  /// Stores the journal under the cache helper's write lock:
  /// kPreconditionFailed when the lock cannot be taken, the load error while
  /// the stored document could not be read, else the store's result. Takes
  /// no lock of its own (Modify calls it holding the mutex).
  virtual Error Serialize(const journal::CommonJournal& journal);

  /// Writes the journal through the update repository over the helper.
  virtual Error PutJournal(const journal::CommonJournal& journal);

 private:
  using CatalogLookup = std::function<std::shared_ptr<Catalog>(CatalogHandle)>;

  /// Holds the mutex for one operation and notes the holding thread, after
  /// checking (debug builds) that this thread does not hold it already.
  class Hold {
   public:
    Hold(MapRegionsCommonJournal& owner, const char* operation);
    ~Hold();
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    MapRegionsCommonJournal& owner_;
  };

  /// Holds the backup's mutex for one backup operation, after checking
  /// (debug builds) that this thread does not hold it already.
  class BackupHold {
   public:
    explicit BackupHold(MapRegionsCommonJournal& owner);
    ~BackupHold();
    BackupHold(const BackupHold&) = delete;
    BackupHold& operator=(const BackupHold&) = delete;

   private:
    MapRegionsCommonJournal& owner_;
  };

  MapRegionsCommonJournal(CatalogLookup find_catalog, AbstractCacheHelper& cache_helper);

  void CheckNotReentered(const char* operation) const;

  /// Runs the store under a lock count of the helper.
  static Error WithCacheLock(AbstractCacheHelper& helper, const std::function<Error()>& store);

  CatalogLookup find_catalog_;
  AbstractCacheHelper& cache_helper_;
  /// Held around every read-modify-write of the stored backup; taken before
  /// `mutex_` when both are.
  std::mutex backup_mutex_;
  /// The thread inside a backup operation, for the re-entry check.
  std::atomic<std::thread::id> backup_owner_thread_{};
  std::mutex mutex_;
  journal::CommonJournal journal_;
  /// Why the stored document could not be read at construction; kNone when
  /// stores may overwrite it.
  std::atomic<Error> load_error_{Error::kNone};
  /// The thread inside an operation, for the re-entry check.
  std::atomic<std::thread::id> owner_thread_{};
};

}  // namespace tesk::quellan::datastore
