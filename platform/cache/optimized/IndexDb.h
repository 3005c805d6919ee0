#pragma once

#include <leveldb/db.h>
#include <leveldb/env.h>
#include <leveldb/filter_policy.h>
#include <leveldb/iterator.h>
#include <leveldb/write_batch.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/cache/BackgroundWorkEnv.h"
#include "platform/cache/CacheError.h"
#include "platform/cache/SizeCountingEnv.h"

namespace tesk::cache {

class OnDiskStorage;
class LogRecoveryEnv;

/// The index database of one optimized storage: a leveldb database that
/// maps every key to its IndexEntry record. It opens through the storage's
/// environment (read-only, size-counting or none), remembers a met
/// corruption in "CORRUPTION_LOCK", repairs the mutable storage's database
/// and compacts in the background once its files reach max_file_size.
/// Lines carry the storage's tag. Used under the storage's lock; only the
/// compaction flag and the corruption flag are touched from other threads.
class IndexDb {
 public:
  /// Opens nothing. `storage` must outlive it; `base_env` is not owned.
  IndexDb(OnDiskStorage& storage, std::string path, bool is_mutable, leveldb::Env* base_env);
  /// Joins the compaction thread. Without a write-ahead log the memory
  /// table is written out first, so that a close keeps every write.
  ~IndexDb();

  IndexDb(const IndexDb&) = delete;
  IndexDb& operator=(const IndexDb&) = delete;

  /// Opens the database: refused while the corruption lock is present, a
  /// missing database counts as corrupted; a writable mutable storage then
  /// repairs (kRepaired "IndexDB repaired"), a read-only or protected one
  /// answers the failure. An I/O error is answered, never repaired, but for
  /// a table cut short, which is damage. A database that another storage or
  /// process holds open is never repaired, nor counted as corrupted: the
  /// open answers kIOError "Database in use by another storage or process:
  /// <path>" and HeldElsewhere tells it. One that a storage of this process holds, by
  /// whatever path, is refused before leveldb is asked anything.
  CacheError Initialize();
  /// The last Initialize found the database's lock held by another storage
  /// or process.
  bool HeldElsewhere() const { return held_elsewhere_; }
  /// Opens the database with the storage's settings. Its background thread
  /// is had first: one the system refuses fails the open with kIOError and
  /// the system's reason before leveldb is asked anything. An open that
  /// throws is answered as kIOError with the exception's text, its folder's
  /// lock given back, so that the folder opens again once the resource is
  /// back.
  CacheError OpenDb();
  /// A failed database call as a CacheError. An I/O error is kNoSpaceLeft
  /// when the status tells of a full disk or quota, else kIOError, with the
  /// status's text; a corruption first writes the corruption lock.
  CacheError HandleStatus(const leveldb::Status& status);

  /// An iterator with the storage's checksum setting, filling the block
  /// cache when asked; no snapshot. Null while the database is not open.
  std::unique_ptr<leveldb::Iterator> NewIterator(bool fill_cache) const;
  /// An iterator on exactly `key`, or null. A lookup that met a damaged
  /// or unreadable block is null too (a miss, never an older record of the
  /// key): the damage is remembered as HandleStatus does, and the read's
  /// error goes to `failure` when given.
  std::unique_ptr<leveldb::Iterator> Find(const std::string& key, bool fill_cache,
                                          CacheError* failure = nullptr) const;
  /// The value of exactly `key` into `value`; false when there is none or
  /// it cannot be read (damage remembered as by Find, the read's error to
  /// `failure` when given). Cheaper than Find for one lookup.
  bool Get(const std::string& key, bool fill_cache, std::string& value, CacheError* failure = nullptr) const;
  /// The database held no record but the storage's own ("internal::"
  /// keys) when it opened, and nothing was written since: Find and Get of
  /// any other key answer at once, without asking leveldb. (A protected
  /// storage is opened for reading only and is often empty; its lookup
  /// comes first on every read of the cache.)
  bool IsKnownEmpty() const { return known_empty_.load(std::memory_order_acquire); }
  /// One write of `key`, synced when the settings enforce immediate flush.
  /// After a write the database refused, every later write is refused with
  /// that write's error until the database is opened again: the refused
  /// record may lie torn at the end of the write-ahead log, where the next
  /// open reads it as the log's end, while a record written after it would
  /// make the log damaged.
  CacheError Put(const std::string& key, std::string_view bytes);
  /// One delete of `key`, synced as Put; kOk for an absent key.
  CacheError Delete(const std::string& key);
  /// Writes the batch, which is consumed. When the counted database files
  /// have reached max_file_size, first starts a compaction on its own
  /// thread unless one runs.
  CacheError ApplyBatch(std::unique_ptr<leveldb::WriteBatch> batch);
  /// Compacts the whole key range on the calling thread until level 0
  /// holds 3 files or fewer, in 3 passes at most; nothing while another
  /// compaction runs or when the storage is read-only. Out of memory inside
  /// leveldb ends the process (GuardedDb); a compaction whose own steps
  /// between leveldb's calls throw ends there: kIOError with the
  /// exception's text, and every later write is refused with it until the
  /// database is opened again.
  CacheError Compact();

  /// A failed read of the database (a lookup, or a scan whose iterator
  /// ended on a failure). A corruption or a table cut short (which leveldb
  /// reads as an I/O error, "Invalid argument") is damage, remembered in
  /// the corruption lock; any other I/O error is the system's refusal of
  /// that read, remembered as FailedRead and no damage. Answers the read's
  /// error: kIOError (kNoSpaceLeft for a full disk) with the status's text,
  /// or kCorrupted for damage.
  CacheError ReadFailed(const leveldb::Status& status) const;
  /// Remembers a corruption status in the corruption lock, once, and warns
  /// once that the storage's folder is damaged.
  void CheckForCorruption(const leveldb::Status& status) const;
  /// A corruption was met (or the lock found) since the database was last
  /// repaired: the next open repairs it.
  bool DamageFound() const { return corruption_lock_found_.load(); }
  /// Repairs the database and opens it again.
  CacheError RepairAndOpen();
  /// Removes the corruption lock once the database is sound again.
  void ResetCorruptionLock();

  /// The repair could not save the database and destroyed it: no entry
  /// reaches the storage's archives any more.
  bool WasDestroyed() const { return destroyed_; }
  bool IsCompacting() const { return compacting_.load(); }
  /// The database, a GuardedDb; null while not open. Writes go through
  /// Put, Delete and ApplyBatch, which keep IsKnownEmpty true to the
  /// contents.
  leveldb::DB* Db() const { return db_.get(); }
  const std::string& LogTag() const { return log_tag_; }
  /// The error of the refused write that stops every later one, if any.
  std::optional<CacheError> RefusedWrite() const;
  /// The first read the system failed with an I/O error since the database
  /// was opened, if any (kIOError, kNoSpaceLeft when its text tells of a
  /// full disk).
  std::optional<CacheError> FailedRead() const;

 private:
  bool IsReadOnly() const;
  /// The answer of an open refused for the lock another holds.
  CacheError InUse() const;
  /// The open database has no record outside the "internal::" keys (one
  /// that cannot be read counts as a record).
  bool HoldsNoRecord() const;
  /// Find and Get of `key` need not ask the database.
  bool SurelyAbsent(const std::string& key) const;
  /// The database's write-ahead log goes nowhere (writable, size-counting,
  /// no immediate flush).
  bool DropsLog() const;
  /// leveldb's open of the database; a throw is answered as OpenDb tells.
  leveldb::Status OpenThrough(const leveldb::Options& options, leveldb::DB*& opened);
  /// A write's answer; a refused write stops every later one.
  CacheError Written(const leveldb::Status& status);
  /// The body of the compaction thread.
  void CompactOptimized();
  /// Compacts the whole range until CheckCompactionFinished and clears the
  /// compaction flag; the lines name `operation`. A throw between
  /// leveldb's calls is answered as Compact tells.
  CacheError CompactFully(const char* operation);

  OnDiskStorage& storage_;
  std::string path_;
  bool is_mutable_;
  bool verify_checksums_;
  std::unique_ptr<const leveldb::FilterPolicy> filter_policy_;
  std::unique_ptr<leveldb::Logger> logger_;
  leveldb::Env* base_env_;
  std::unique_ptr<SizeCountingEnv> env_;
  /// env_ when it counts the database's bytes (not the read-only one).
  SizeCountingEnv* counting_env_ = nullptr;
  /// The database's environment over env_ or base_env_: an open that
  /// cannot read a log fails rather than drops it.
  std::unique_ptr<LogRecoveryEnv> recovery_env_;
  /// The environment the database opens through, over recovery_env_: it
  /// runs the database's background work.
  std::unique_ptr<BackgroundWorkEnv> work_env_;
  std::unique_ptr<leveldb::DB> db_;
  std::atomic<bool> compacting_{false};
  bool held_elsewhere_ = false;
  std::thread compaction_thread_;
  /// Set by the first corruption met, on whatever thread met it (reads
  /// included), hence mutable.
  mutable std::atomic<bool> corruption_lock_found_{false};
  /// Set by OpenDb when the opened database holds no record; cleared before
  /// any write. Readers run beside writers (shared storage lock), hence
  /// atomic.
  std::atomic<bool> known_empty_{false};
  bool destroyed_ = false;
  /// Set by the first refused write, cleared by the next open; writers run
  /// beside each other's readers (who save the LRU order), hence the mutex.
  mutable std::mutex refused_mutex_;
  std::optional<CacheError> refused_write_;
  /// Set by the first read refused with an I/O error, cleared by the next
  /// open; readers run beside each other, hence under the same mutex.
  mutable std::optional<CacheError> failed_read_;
  std::string log_tag_;
};

}  // namespace tesk::cache
