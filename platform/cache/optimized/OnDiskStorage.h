#pragma once

#include <leveldb/env.h>

#include <atomic>
#include <functional>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cache/CacheError.h"
#include "platform/cache/CacheValues.h"
#include "platform/cache/FolderLockEnv.h"
#include "platform/cache/SystemEnv.h"
#include "platform/cache/LruKeyList.h"
#include "platform/cache/OptimizedCacheSettings.h"
#include "platform/cache/ProtectedKeyList.h"
#include "platform/cache/optimized/ArchiveManager.h"
#include "platform/cache/optimized/AsyncWorker.h"
#include "platform/cache/optimized/Cursor.h"
#include "platform/cache/optimized/DiskSpaceReserve.h"
#include "platform/cache/optimized/IndexDb.h"
#include "platform/cache/optimized/IndexEntry.h"

namespace tesk::cache {

/// One persistent storage of the optimized cache, the mutable or the
/// protected one, in a directory of its own: an index database that maps
/// every key to an IndexEntry, the archive files of large values, the disk
/// reserve of a writable storage in KTZ mode and the marker files
/// "KTZ_MARKER" and "CORRUPTION_LOCK". Two workers estimate its size and
/// detect the format of an older index after an open; temporary archives
/// that an interrupted store left are completed at open, archives that an
/// interrupted removal moved aside go back when an entry still names them,
/// and archives that no entry names are deleted.
///
/// `lock_` is exclusive for open, close, clear, compaction and every write,
/// shared for reads, the size and the workers' scans; `lru_mutex_` is taken
/// inside it around the LRU list. The workers are stopped before `lock_` is
/// taken. Every line goes out under the storage's tag, "OnDiskStorage::Mutable"
/// or "OnDiskStorage::Protected".
class OnDiskStorage {
 public:
  enum class Kind : std::uint32_t {
    Mutable = 0,
    Protected = 1,
  };

  /// The kind's text, which is also its storages' log tag;
  /// "OnDiskStorage::Unknown" for any other value.
  static const char* KindName(Kind kind);

  /// Opens nothing. Without a file system in the settings the storage
  /// makes the platform's. `base_env` is the database library's environment
  /// beneath the storage's own; it must outlive the storage. Its locks are
  /// taken through the process's table of held folders.
  OnDiskStorage(OptimizedCacheSettings settings, Kind kind, leveldb::Env* base_env = SystemEnv::Instance());
  /// Closes.
  ~OnDiskStorage();

  OnDiskStorage(const OnDiskStorage&) = delete;
  OnDiskStorage& operator=(const OnDiskStorage&) = delete;

  /// Opens the directory of the storage's kind, making missing parents;
  /// `open_options` replaces the settings' options when given. kOk, or
  /// kRepaired when the index was repaired or temporary archives were
  /// completed; from a repair or completion on the storage is open whatever
  /// the result (IsValid tells).
  CacheError Open(std::optional<std::uint8_t> open_options = std::nullopt);
  /// The last open was refused because another storage or process holds
  /// the directory's database (a storage of this process through whatever
  /// path): nothing was opened, and nothing of the holder's was written,
  /// removed or locked.
  bool HeldElsewhere() const;
  /// The refused write that stops every later one until the storage is
  /// opened again (kIOError, or kNoSpaceLeft for a full disk), or else the
  /// first read the system failed since it was opened, which stops nothing;
  /// none while reads and writes go through or the storage is closed.
  std::optional<CacheError> RefusedWrite() const;
  /// Stops the workers, saves the protected keys and the LRU order, and
  /// closes. Nothing for a closed storage.
  void Close();
  bool IsValid() const;
  /// Removes the index, the archives, the reserve, the marker files and the
  /// directory of a writable mutable storage, then opens it again and
  /// answers that open. The protected and a read-only storage are refused
  /// with kIOError and nothing changes.
  CacheError Clear();
  /// The bytes of the stored entries plus the reserve and any archive that
  /// no entry names but the open could not delete; waits for a pending
  /// size estimation first. 0 while closed.
  std::uint64_t Size();
  /// A full compaction of the index on the calling thread.
  void Compact();
  /// Moves the key to the recent end of the LRU order.
  void Promote(const std::string& key);
  /// Adds the key with its accounted size to the LRU order; false without
  /// an LRU, for an internal and for a protected key.
  bool AddToLru(const std::string& key, std::uint32_t size, std::int64_t expiry);
  /// No reserve, or its files are in place.
  static bool ReserveAvailable(DiskSpaceReserve* reserve);

  // The values.
  /// Stores `value` under `key` for `expiry` seconds (INT64_MAX: never),
  /// inline up to inline_value_limit bytes, else in an archive, and evicts
  /// when the storage nears its limit. The new record replaces the key's
  /// old one in a single index write before the old archive goes, so a
  /// crash leaves one value or the other; a refused Put leaves the old one.
  /// The mutable storage only.
  CacheError Put(const std::string& key, const SharedBytes& value, std::int64_t expiry);
  /// The value and its absolute expiry; `expiry` is set once the record is
  /// read, also for kExpired. A protected key never expires.
  CacheError Get(const std::string& key, SharedBytes& value, std::int64_t& expiry);
  /// As Get, but a storage that is not open answers nothing (and writes no
  /// line): the cache asks each storage in turn, and one lock serves both
  /// the check and the read.
  std::optional<CacheError> GetIfOpen(const std::string& key, SharedBytes& value, std::int64_t& expiry);
  /// Stored and not expired (an expiry equal to now counts as expired), or
  /// protected.
  bool Contains(const std::string& key);

  // Removal; the mutable storage only.
  /// Removes the key with its archive. kNotFound for an absent key,
  /// kPreconditionFailed for a protected one.
  CacheError Remove(const std::string& key);
  /// Removes every unprotected key that begins with `prefix`, in one batch.
  CacheError RemoveKeysWithPrefix(const std::string& prefix);

  // Protection.
  /// Protects the keys and prefixes from expiry, eviction and removal, and
  /// stores the changed list. False when nothing was added, the changed list
  /// could not be stored, or the storage is closed.
  bool Protect(const KeyList& keys);
  /// Releases the keys and prefixes; their stored keys go back into the LRU
  /// order. False when nothing was released, for a key under a shorter
  /// protected prefix, when the changed list could not be stored, or when
  /// the storage is closed.
  bool Release(const KeyList& keys);
  bool IsProtectedKey(const std::string& key) const;

  /// Sets a new size limit; a smaller one evicts at once. The bytes
  /// evicted; 0 for the protected and a read-only storage.
  std::uint64_t Resize(std::uint64_t max_disk_storage);

  /// The bytes an entry is accounted with: an inline entry counts its key
  /// and its record; an archived one twice its key, the value, its record
  /// and the archive's 40-byte footer.
  static std::uint64_t EntryStorageSize(std::string_view key, const IndexEntry& entry);

  const OptimizedCacheSettings& Settings() const { return settings_; }
  Kind GetKind() const { return kind_; }
  const std::string& LogTag() const { return log_tag_; }
  leveldb::Env* BaseEnv() const { return base_env_; }

 private:
  using WorkerState = std::atomic<AsyncWorker::State>;

  // The open sequence and close, under the exclusive lock.
  CacheError OpenLocked();
  void CloseLocked();

  /// Index and archive store are set: the storage is open. The caller
  /// holds `lock_`.
  bool IsOpen() const { return index_db_ && archive_manager_; }
  bool IsProtected() const { return kind_ == Kind::Protected; }
  bool IsReadOnly() const { return (settings_.open_options & kOpenReadOnly) != 0; }
  bool IsLruEnabled() const;
  bool IsProtectedKeyHeld(const std::string& key) const;
  std::int64_t NowSeconds() const;
  /// The storage directory; only while the path is set.
  const std::string& Directory() const { return **path_; }
  FileSystem& Files() const { return *settings_.file_system; }

  // Background work.
  /// The size-estimation task; `lock_held` when run inside Open.
  void EstimateSize(bool lock_held);
  /// The archive folders' sizes over four walkers, plus the directory's own
  /// files.
  std::uint64_t EstimateCacheSize();
  /// The format-detection task; `lock_held` when run inside Open.
  void DetectKtzFormat(const WorkerState& state, bool lock_held);
  /// Completes the temporary archives left by an interrupted store.
  CacheError FinalizeTemporaryFiles();
  enum class Finalized { kIndexed, kDiscarded, kFailed };
  /// Indexes one temporary archive under its final name, discards one that
  /// cannot be read or whose key has an entry already, or fails and keeps
  /// it.
  Finalized FinalizeTemporaryArchive(const std::string& file);

  /// A cursor over the index for a walk under `lock_`; it must go before
  /// the lock is released. Its iterators use the storage's checksum setting
  /// and leave the block cache alone.
  std::unique_ptr<Cursor> CreateIndexCursor();

  /// What a removal took out of the index, so that a failed write can put
  /// it back.
  struct Taken {
    std::string key;
    std::uint32_t size = 0;
    std::int64_t expiry = 0;
    /// The archive's place in the store and where it was moved aside;
    /// both empty when nothing was moved.
    std::string archive_path;
    std::string moved_path;
  };

  /// An index record as a value: an IndexEntry, or in compatibility mode a
  /// raw value whose expiry is its companion's.
  struct ReadRecord {
    CacheError status;
    IndexEntry entry;
    bool raw = false;
    std::uint32_t size = 0;
    std::int64_t expiry = 0;
  };
  /// Reads `record` of `key`; a record that is not an IndexEntry is a raw
  /// value in compatibility mode (unless `key` is a companion and
  /// `companions_raw` is false), else the decode's error.
  ReadRecord ReadIndexRecord(const std::string& key, std::string_view record, bool companions_raw) const;

  /// Get's work on an open storage, under the shared lock.
  CacheError GetOpen(const std::string& key, SharedBytes& value, std::int64_t& expiry);

  // Values and removal, under the exclusive lock.
  CacheError PutLocked(const std::string& key, const SharedBytes& value, std::int64_t expiry);
  /// Writes the new record of `key` in one index write that replaces
  /// `replaced`, the key's current record when there is one, and only then
  /// takes the replaced archive away: a crash leaves one value or the other.
  CacheError StoreRecord(const std::string& key, const SharedBytes& value, std::int64_t expiry, bool& archived,
                         const ReadRecord* replaced);
  /// Moves aside and deletes the archive of a record that `stored` has just
  /// replaced, and writes the removal's lines.
  void DiscardReplaced(const std::string& key, const ReadRecord& replaced, const IndexEntry& stored);
  CacheError RemoveEntry(const std::string& key, bool quiet);
  void RemoveCompanionExpiry(const std::string& key);
  /// The companion's absolute expiry; INT64_MAX without one or for a text
  /// that is not a number in range.
  std::int64_t ReadCompanionExpiry(const std::string& key) const;
  /// Deletes the record of an archived key whose archive is gone, damaged
  /// or another write's, and then such a file unless `keep_file` (a file
  /// that holds another key may be that key's own archive); `size` leaves
  /// the count once, however many readers find it. Nothing when the key's
  /// record is no longer `entry`.
  CacheError DropRecordWithoutArchive(const std::string& key, const IndexEntry& entry, std::uint32_t size,
                                      bool keep_file = false);
  /// Only a writable mutable storage drops records whose archive is gone:
  /// the others change no file.
  bool DropsRecordsWithoutArchive() const { return !IsReadOnly() && !IsProtected(); }
  /// Puts moved archives back into the store after a failed index write.
  void RestoreArchives(const std::vector<Taken>& taken);
  /// Deletes archives moved aside; a file that stays is deleted by the
  /// sweep of the next open.
  void DeleteMovedArchives(const char* operation, const std::vector<std::string>& paths);
  void SubtractStorageSize(std::uint64_t bytes);
  /// Sees one record of the index: its key and its bytes.
  using RecordVisitor = std::function<void(const std::string& key, std::string_view record)>;
  /// A scan of the whole index that shows `visit` every record; false when
  /// it did not scan, or not to the end.
  using SharedScan = std::function<bool(const RecordVisitor& visit)>;
  /// At a writable open, in one scan of the index: gives back to the store
  /// every file in "removed" that an entry still names, then deletes the
  /// others, and deletes the archives in the store that no entry names.
  /// `visit`, when set, sees every record of that scan. False when there
  /// was nothing to sweep, so no scan, or the scan failed.
  bool SweepArchives(const RecordVisitor& visit);

  // The protected-key list: loaded at open, saved at close and after
  // changes.
  /// Loads the list from `index_db`. A read of it that the system refused
  /// is no absent list: its error is answered, and the open fails with it
  /// rather than later write a shorter list over the stored one. Damage
  /// reads as no list, remembered for the repair.
  CacheError InitializeProtectedKeys(const IndexDb& index_db);
  CacheError MaybeSerializeProtectedKeys(bool force);
  /// Puts the stored keys under the released entries back into the LRU.
  void AddReleasedToLru(const KeyList& keys);

  // The LRU order: built at open, saved at close and now and then.
  /// Builds the order from `shared_scan` when it scans the whole index,
  /// else from a scan of its own.
  void InitializeLru(const SharedScan& shared_scan);
  /// Reads the stored order from `index_db` into `stored` (none when there
  /// is none); a read that fails is answered, as for the protected-key
  /// list.
  CacheError ReadLruOrder(const IndexDb& index_db, std::optional<std::string>& stored) const;
  /// Puts the entries in the `stored` order, when there is one.
  void RestoreLruOrder(const std::optional<std::string>& stored);
  void SerializeLru();
  void MaybeSerializeLru();
  /// Runs `change` on the LRU under its mutex, then saves the order when
  /// it is due; nothing without an LRU.
  template <typename Change>
  void ChangeLru(Change&& change);
  void RemoveFromLru(const std::string& key);
  void RemoveFromLruWithPrefix(const std::string& key);

  // Eviction, under the exclusive lock.
  struct EvictionCounters {
    std::int64_t left_to_evict = 0;
    std::uint32_t evicted_count = 0;
    std::uint64_t evicted_bytes = 0;
  };
  CacheError MaybeEvictData();
  CacheError EvictExpired(EvictionCounters& counters);
  CacheError EvictData(EvictionCounters& counters);
  /// One walk over the LRU: from the most recent entry for the expired
  /// ones, from the least recent for the others.
  CacheError EvictWalk(const char* operation, bool expired_only, EvictionCounters& counters);

  OptimizedCacheSettings settings_;
  /// Before the index, which unlocks through it when it closes.
  FolderLockEnv locking_env_;
  Kind kind_;
  std::optional<std::string>* path_;
  mutable std::shared_mutex lock_;
  std::unique_ptr<IndexDb> index_db_;
  std::unique_ptr<ArchiveManager> archive_manager_;
  std::unique_ptr<DiskSpaceReserve> disk_reserve_;
  bool held_elsewhere_ = false;
  std::mutex lru_mutex_;
  std::unique_ptr<LruKeyList> lru_;
  /// Ticks of 100 ns of the system clock; readers save the order too.
  std::atomic<std::int64_t> lru_saved_at_{0};
  /// Written by the size task under the shared lock, read by others.
  std::atomic<std::uint64_t> storage_data_size_{0};
  /// The bytes of archives that no entry names and that the open could not
  /// delete: on disk, so counted.
  std::atomic<std::uint64_t> unnamed_archive_bytes_{0};
  std::unique_ptr<ProtectedKeyList> protected_keys_;
  /// Serialises readers that delete a record whose archive is gone.
  std::mutex drop_mutex_;
  std::string log_tag_;
  leveldb::Env* base_env_;
  // The workers go first at destruction, before anything their tasks use.
  AsyncWorker size_worker_;
  AsyncWorker format_worker_;
};

}  // namespace tesk::cache
