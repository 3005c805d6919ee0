#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <leveldb/db.h>
#include <leveldb/env.h>
#include <leveldb/filter_policy.h>
#include <leveldb/options.h>
#include <leveldb/write_batch.h>

#include "platform/cache/BackgroundWorkEnv.h"
#include "platform/cache/CacheSettings.h"
#include "platform/cache/CacheValues.h"
#include "platform/cache/FolderLockEnv.h"
#include "platform/cache/SizeCountingEnv.h"
#include "platform/cache/StorageSettings.h"
#include "platform/core/client/ApiError.h"
#include "platform/core/client/ApiNoResult.h"
#include "platform/core/client/ApiResponse.h"

namespace tesk::cache {

/// One leveldb database in one folder, as the default cache keeps its
/// mutable and its protected data. Open decides by the folder's state and
/// the caller's flags whether the database is created, repaired, refused or
/// opened read-only. Writes past the size limit start a compaction on a
/// background thread. Every failure is an ApiError value (HTTP status -9,
/// not retryable); log lines carry the tag "DiskCache". The database is
/// held through a GuardedDb: out of memory inside leveldb, once it is open,
/// ends the process naming the call.
///
/// No lock of its own: the owner serialises the calls. The background
/// compaction is the only concurrency inside; at most one runs at a time.
/// A read-only open refuses writes, removals and compactions: they would
/// otherwise answer success and vanish.
class DiskCache {
 public:
  enum class OpenResult : int {
    /// Nothing opened; see the last open error when one was recorded.
    Fail = 0,
    /// Corrupted and not repaired, or a read-only open met an unfinished
    /// compaction.
    Corrupted = 1,
    /// Reading failed and the database was not repaired.
    IOError = 2,
    /// Repaired (or recreated empty) and open.
    Repaired = 3,
    Success = 4,
    /// A read-only open of a database that does not exist yet; nothing
    /// opened.
    Postponed = 5,
    /// Another process (or another cache of this process, whatever path it
    /// took to the folder) holds the database's lock: nothing opened,
    /// repaired or written.
    InUse = 6,
  };

  using OperationOutcome = client::ApiResponse<client::ApiNoResult, client::ApiError>;
  using ReadResult = client::ApiResponse<SharedBytes, client::ApiError>;
  /// Answers true for a key that must stay.
  using KeyFilter = std::function<bool(const std::string& key)>;

  /// A closed cache over leveldb's default environment (SystemEnv).
  DiskCache();
  /// A closed cache over `base_env`, which must outlive it; tests pass an
  /// environment that injects faults.
  explicit DiskCache(leveldb::Env* base_env);
  ~DiskCache();

  DiskCache(const DiskCache&) = delete;
  DiskCache& operator=(const DiskCache&) = delete;

  /// Opens the database at `versioned_data_path`. The data folder may hold
  /// no subdirectory but "lost". `options` are the cache settings' open
  /// options (bit 0 read-only, bit 1 checksum verification). An open cache
  /// is closed first. An open that throws inside (out of memory) answers
  /// IOError, its error "Open threw: out of memory (std::bad_alloc)", and
  /// gives back what it took: the folder's lock first, so the folder opens
  /// again in this process once memory is back. Throws nothing but what
  /// closing the open cache throws.
  OpenResult Open(const std::string& data_path, const std::string& versioned_data_path,
                  const StorageSettings& settings, OpenOptions options, bool repair_if_broken);
  /// Waits for a running compaction and closes the database.
  void Close();
  /// Closes and removes the data folder with everything in it.
  bool Clear();
  /// Compacts the whole database on the caller's thread, at most 3 times,
  /// until level 0 holds at most 3 files. Nothing while a compaction runs,
  /// without a database, or on a read-only open.
  void Compact();

  /// Writes the batch; past the size limit it first starts a background
  /// compaction. Precondition failed without a database, without a batch,
  /// or on a read-only open.
  OperationOutcome ApplyBatch(std::unique_ptr<leveldb::WriteBatch> batch);
  /// The value; kNotFound "Resource not found" when absent or empty.
  /// `expected_size`, when the caller knows the value's length, picks the
  /// cheaper read: a large value is copied once from where leveldb holds
  /// it, a small one goes through leveldb's point read. Either answers the
  /// same.
  ReadResult Get(const std::string& key, std::size_t expected_size = 0) const;
  /// The key is stored, with any value (an empty one too).
  bool Contains(const std::string& key) const;
  /// Removes the key; `removed_size` is its key and value length (0 when
  /// absent, which succeeds too).
  OperationOutcome Remove(const std::string& key, std::uint64_t& removed_size);
  /// Removes, in one batch, every key that begins with `prefix` and that the
  /// filter does not keep; `removed_size` sums their key and value lengths.
  OperationOutcome RemoveKeysWithPrefix(const std::string& prefix, std::uint64_t& removed_size,
                                        const KeyFilter& filter = {});
  /// An iterator over the database, or null without one.
  std::unique_ptr<leveldb::Iterator> NewIterator(const leveldb::ReadOptions& options) const;
  /// The database's approximate size of the keys from "0" up to "z".
  std::uint64_t Size() const;

  /// The outcome of the last open that failed on its generic path, or of
  /// the last success.
  const OperationOutcome& LastOpenError() const { return last_open_error_; }

  /// leveldb's status as an ApiError: not found 9, corruption and I/O 12,
  /// not supported 7, invalid argument 2, anything else 0.
  static client::ApiError ToApiError(const leveldb::Status& status);

 private:
  OpenResult OpenFolder(const std::string& data_path, const std::string& versioned_data_path,
                        const StorageSettings& settings, OpenOptions options, bool repair_if_broken);
  /// After a throw out of OpenFolder: drops the environments and gives back
  /// every lock leveldb took and never released.
  void GiveBackAfterThrow() noexcept;
  leveldb::Options CreateOpenOptions(const StorageSettings& settings, bool read_only) const;
  leveldb::Status InitializeDatabase(const StorageSettings& settings, const std::string& path) const;
  static bool CheckCompactionFinished(leveldb::DB& database);
  /// With `verify_checksums` the repair leaves out the blocks that fail
  /// their checksums instead of copying them.
  static bool RepairCache(leveldb::Env* env, const std::string& path, bool verify_checksums);
  static void RemoveOtherDB(leveldb::Env* env, const std::string& data_path, const std::string& versioned_data_path);
  void CompactDB();
  /// The write-ahead log is dropped: flush the memory table to a table file
  /// before the database closes.
  bool DropsLog() const;
  bool IsWritable(const char* operation) const;

  /// Every lock leveldb takes here goes through the process's table of held
  /// folders.
  FolderLockEnv locking_env_;
  leveldb::Env* base_env_ = &locking_env_;
  std::string disk_cache_path_;
  std::unique_ptr<const leveldb::FilterPolicy> filter_policy_;
  std::unique_ptr<SizeCountingEnv> env_wrapper_;
  /// The environment the database opens through, over env_wrapper_ or
  /// base_env_: it runs the database's background work.
  std::unique_ptr<BackgroundWorkEnv> work_env_;
  std::unique_ptr<leveldb::DB> database_;
  std::uint64_t max_size_ = UINT64_MAX;
  bool check_crc_ = false;
  bool enforce_immediate_flush_ = false;
  bool read_only_ = false;
  std::atomic<bool> compacting_{false};
  std::thread compaction_thread_;
  OperationOutcome last_open_error_;
};

}  // namespace tesk::cache
