#pragma once

#include <leveldb/env.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "platform/cache/CacheError.h"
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
/// that an interrupted store left are completed at open.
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
  /// beneath the storage's own; it must outlive the storage.
  OnDiskStorage(OptimizedCacheSettings settings, Kind kind, leveldb::Env* base_env = leveldb::Env::Default());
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
  /// Stops the workers, saves the protected keys and the LRU order, and
  /// closes. Nothing for a closed storage.
  void Close();
  bool IsValid() const;
  /// Removes the index, the archives, the reserve, the marker files and the
  /// directory of a writable mutable storage, then opens it again and
  /// answers that open. The protected and a read-only storage are refused
  /// with kIOError and nothing changes.
  CacheError Clear();
  /// The bytes of the stored entries plus the reserve; waits for a pending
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

  // The protected-key list: loaded at open, saved at close and after
  // changes.
  void InitializeProtectedKeys();
  CacheError MaybeSerializeProtectedKeys(bool force);

  // The LRU order: built at open, saved at close and now and then.
  void InitializeLru();
  void RestoreLruOrder();
  void SerializeLru();
  void MaybeSerializeLru();

  OptimizedCacheSettings settings_;
  Kind kind_;
  std::optional<std::string>* path_;
  mutable std::shared_mutex lock_;
  std::unique_ptr<IndexDb> index_db_;
  std::unique_ptr<ArchiveManager> archive_manager_;
  std::unique_ptr<DiskSpaceReserve> disk_reserve_;
  std::mutex lru_mutex_;
  std::unique_ptr<LruKeyList> lru_;
  /// Ticks of 100 ns of the system clock.
  std::int64_t lru_saved_at_ = 0;
  /// Written by the size task under the shared lock, read by others.
  std::atomic<std::uint64_t> storage_data_size_{0};
  std::unique_ptr<ProtectedKeyList> protected_keys_;
  std::string log_tag_;
  leveldb::Env* base_env_;
  // The workers go first at destruction, before anything their tasks use.
  AsyncWorker size_worker_;
  AsyncWorker format_worker_;
};

}  // namespace tesk::cache
