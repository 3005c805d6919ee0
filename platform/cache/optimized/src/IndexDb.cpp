#include "platform/cache/optimized/IndexDb.h"

#include <leveldb/options.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <system_error>
#include <utility>

#include "platform/cache/CacheErrorFromErrno.h"
#include "platform/cache/GuardedDb.h"
#include "platform/cache/HeldFolders.h"
#include "platform/cache/LevelDbLock.h"
#include "platform/cache/ReservedKeys.h"
#include "platform/cache/optimized/OnDiskStorage.h"
#include "platform/cache/optimized/ReadOnlyEnv.h"
#include "platform/cache/optimized/ReadWriteEnv.h"
#include "platform/cache/optimized/StorageFiles.h"
#include "platform/cache/optimized/src/LevelDBLogger.h"
#include "platform/cache/optimized/src/LogRecoveryEnv.h"
#include "platform/cache/optimized/src/StorageLog.h"
#include "platform/core/thread/TaskFailure.h"

// Opening the index database, its writes and its compactions.

namespace tesk::cache {

using logging::Level;
using storage_detail::Log;
using storage_detail::Milliseconds;
using storage_detail::View;

namespace {

/// A leveldb I/O error says what the system said; it tells a full disk by
/// the system's own text.
bool TellsOfFullDisk(const std::string& text) {
  return text.find(SystemErrorMessage(ENOSPC)) != std::string::npos ||
         text.find(SystemErrorMessage(EDQUOT)) != std::string::npos;
}

/// A leveldb I/O error that says this process may not write where the
/// database lies: a read-only file system, or files and folders of another
/// user.
bool TellsOfNoAccess(const std::string& text) {
  for (const int error_number : {EACCES, EPERM, EROFS}) {
    if (text.find(SystemErrorMessage(error_number)) != std::string::npos) {
      return true;
    }
  }
  return false;
}

/// leveldb reads past the end of a table file that was cut short as an I/O
/// error with the system's text for EINVAL: that is damage to the
/// database's own files, not the system refusing a read.
bool TellsOfFileCutShort(const std::string& text) {
  return text.find(SystemErrorMessage(EINVAL)) != std::string::npos;
}

/// Full-range passes of one compaction at most.
constexpr int kMaxCompactionPasses = 3;

}  // namespace

IndexDb::IndexDb(OnDiskStorage& storage, std::string path, bool is_mutable, leveldb::Env* base_env)
    : storage_(storage),
      path_(std::move(path)),
      is_mutable_(is_mutable),
      verify_checksums_((storage.Settings().open_options & kVerifyChecksums) != 0),
      filter_policy_(leveldb::NewBloomFilterPolicy(10)),
      logger_(std::make_unique<LevelDBLogger>()),
      base_env_(base_env),
      log_tag_(OnDiskStorage::KindName(is_mutable ? OnDiskStorage::Kind::Mutable : OnDiskStorage::Kind::Protected)) {
  const OptimizedCacheSettings& settings = storage.Settings();
  if (IsReadOnly()) {
    env_ = std::make_unique<env::ReadOnlyEnv>(base_env_, env::ReadOnlyEnv::MemoryLimitFor(*base_env_, path_));
  } else if (is_mutable_ && settings.max_disk_storage != UINT64_MAX) {
    env_ = std::make_unique<env::ReadWriteEnv>(base_env_, path_, settings.enforce_immediate_flush);
    counting_env_ = env_.get();
  }
  recovery_env_ = std::make_unique<LogRecoveryEnv>(env_ ? static_cast<leveldb::Env*>(env_.get()) : base_env_);
  corruption_lock_found_ = CorruptionLockExists(*settings.file_system, path_);
}

IndexDb::~IndexDb() {
  if (compaction_thread_.joinable()) {
    compaction_thread_.join();
  }
  if (db_ && DropsLog()) {
    // The memory table holds every write since the last table file: a
    // compaction of an empty key range writes it out and nothing else.
    const leveldb::Slice nothing;
    db_->CompactRange(&nothing, &nothing);
  }
  db_.reset();
  filter_policy_.reset();
  work_env_.reset();
  recovery_env_.reset();
  env_.reset();
}

bool IndexDb::IsReadOnly() const { return (storage_.Settings().open_options & kOpenReadOnly) != 0; }

bool IndexDb::DropsLog() const { return counting_env_ != nullptr && !storage_.Settings().enforce_immediate_flush; }

CacheError IndexDb::Initialize() {
  const void* self = this;
  const auto error = [&](const char* text) {
    Log(Level::kError, log_tag_, [&] { return StorageLogLine("Initialize").Arg(self).Arg(path_).Text(text); });
  };
  // A read-only open takes no lock; any other is refused at once where
  // another storage of this process holds the folder, before leveldb
  // touches anything of it.
  if (!IsReadOnly() && HeldFolders::Holds(path_)) {
    held_elsewhere_ = true;
    error("Database in use by another process, not opened");
    return InUse();
  }
  CacheError result;
  if (corruption_lock_found_) {
    error("Corruption lock found");
    result = CacheError(StorageStatus::kCorrupted, "Corruption lock found.");
  } else {
    result = OpenDb();
  }
  if (held_elsewhere_) {
    // A database in use is no damage: its owner goes on with it untouched,
    // and nothing reads it here without the lock either.
    error("Database in use by another process, not opened");
    return InUse();
  }
  if (result.code == StorageStatus::kNotFound) {
    error(CurrentFileExists(*storage_.Settings().file_system, path_) ? "Some files are missing, assume corruption"
                                                                     : "Cache couldn't be created, assume corruption");
    std::string text = "kNotFound";
    if (!result.message.empty()) {
      text += " - ";
      text += result.message;
    }
    const leveldb::Status corruption = leveldb::Status::Corruption(text);
    CheckForCorruption(corruption);
    result = StatusToCacheError(corruption);
  }
  if (result.code == StorageStatus::kOk) {
    return result;
  }
  if (IsReadOnly()) {
    error("Can't repair, cache is readonly");
    return result;
  }
  if (result.code == StorageStatus::kIOError && TellsOfNoAccess(result.message)) {
    // No damage either: a repair could not write there, and would only
    // stir files this process may not own.
    error("No access to the database, not repaired");
    return result;
  }
  if (result.code == StorageStatus::kIOError && TellsOfFileCutShort(result.message) &&
      recovery_env_->Failure().ok()) {
    result = CacheError(StorageStatus::kCorrupted, result.message);
  }
  if (result.code == StorageStatus::kIOError) {
    // The system refused a read or a write of the open (a log or a table
    // that did not read, a file it could not make): no damage either. A
    // repair would skip what does not read and drop it for good, where the
    // next open reads it once the fault has passed.
    error(recovery_env_->Failure().ok() ? "I/O error, not repaired"
                                        : "Failed to read the database's log, not repaired");
    return result;
  }
  if (is_mutable_ && result.code == StorageStatus::kCorrupted) {
    // A database that another storage or process holds open fails to open
    // with a lock error, which is no damage: it is never repaired under its
    // owner.
    if (LevelDbLock(base_env_, path_).HeldElsewhere()) {
      held_elsewhere_ = true;
      error("Database in use by another process, not opened");
      return InUse();
    }
    return RepairAndOpen();
  }
  return result;
}

CacheError IndexDb::InUse() const {
  return CacheError(StorageStatus::kIOError, "Database in use by another storage or process: " + path_);
}

CacheError IndexDb::OpenDb() {
  const OptimizedCacheSettings& settings = storage_.Settings();
  leveldb::Options options;
  options.create_if_missing = true;
  recovery_env_->Reset();
  if (!work_env_) {
    work_env_ = std::make_unique<BackgroundWorkEnv>(recovery_env_.get());
  }
  options.env = work_env_.get();
  options.write_buffer_size = static_cast<std::size_t>(settings.max_chunk_size);
  if (settings.max_file_size != 0) {
    options.max_file_size = static_cast<std::size_t>(settings.max_file_size);
  }
  options.compression = settings.compression == 1 ? leveldb::kSnappyCompression : leveldb::kNoCompression;
  // A read-only open replays the last write-ahead log into its memory table
  // and keeps it there, rather than copying it into a table that its
  // environment would hold in memory besides.
  options.reuse_logs = !is_mutable_ || IsReadOnly();
  options.filter_policy = filter_policy_.get();
  options.info_log = logger_.get();
  // A storage that verifies its reads has leveldb check what it reads for
  // itself too: a compaction then meets a damaged block as a status rather
  // than copying (or asserting on) its garbage, and a damaged log fails the
  // open, which repairs.
  options.paranoid_checks = verify_checksums_;

  const void* self = this;
  leveldb::DB* opened = nullptr;
  const std::string current = path_ + "/" + StorageFileNames::kCurrent;
  // A read-only open makes no database where there is none, so it fails as
  // reading the missing CURRENT would.
  leveldb::Status status = IsReadOnly() && !options.env->FileExists(current)
                               ? leveldb::Status::NotFound(current, std::strerror(ENOENT))
                               : work_env_->Start();
  if (status.ok()) {
    status = OpenThrough(options, opened);
  }
  if (!status.ok()) {
    Log(Level::kTrace, log_tag_, [&] {
      return StorageLogLine("OpenDb").Arg(self).Arg(path_).Text("Failed").Field("open_status", status.ToString());
    });
    held_elsewhere_ = LevelDbLock::TellsOfOwner(status, path_);
    return HandleStatus(status);
  }
  db_ = GuardedDb::Wrap(opened);
  {
    const std::lock_guard<std::mutex> lock(refused_mutex_);
    refused_write_.reset();
    failed_read_.reset();
  }
  known_empty_.store(HoldsNoRecord(), std::memory_order_release);
  Log(Level::kTrace, log_tag_, [&] { return StorageLogLine("OpenDb").Arg(self).Arg(path_).Text("Success"); });
  return CacheError();
}

leveldb::Status IndexDb::OpenThrough(const leveldb::Options& options, leveldb::DB*& opened) {
  try {
    return leveldb::DB::Open(options, path_, &opened);
  } catch (const std::exception&) {
    // The database that threw holds its own mutex for good: it can do
    // nothing more, but its lock would keep the folder from every later
    // open. The environment gives that lock back and goes with its idle
    // thread; the next open makes a new one.
    opened = nullptr;
    work_env_->Abandon();
    work_env_.reset();
    return leveldb::Status::IOError("Open threw", thread::DescribeException(std::current_exception()));
  }
}

CacheError IndexDb::HandleStatus(const leveldb::Status& status) {
  if (status.IsIOError()) {
    const std::string text = status.ToString();
    const CacheError error(TellsOfFullDisk(text) ? StorageStatus::kNoSpaceLeft : StorageStatus::kIOError, text);
    if (logging::Log::IsEnabled(Level::kError, log_tag_)) {
      logging::Log::LogMessage(Level::kError, log_tag_,
                               "IndexDB IO error occurred, error=" + CacheErrorToString(error));
    }
    return error;
  }
  CheckForCorruption(status);
  return StatusToCacheError(status);
}

std::unique_ptr<leveldb::Iterator> IndexDb::NewIterator(bool fill_cache) const {
  if (!db_) {
    return nullptr;
  }
  leveldb::ReadOptions options;
  options.verify_checksums = verify_checksums_;
  options.fill_cache = fill_cache;
  return std::unique_ptr<leveldb::Iterator>(db_->NewIterator(options));
}

bool IndexDb::HoldsNoRecord() const {
  const std::unique_ptr<leveldb::Iterator> it = NewIterator(false);
  if (!it) {
    return false;
  }
  it->SeekToFirst();
  if (it->Valid() && ReservedKeys::IsInternalKey(View(it->key()))) {
    // The internal keys sort together: look past them.
    std::string past(ReservedKeys::kInternalPrefix);
    ++past.back();
    it->Seek(past);
  }
  // A block that cannot be read is no proof of emptiness.
  return !it->Valid() && it->status().ok();
}

bool IndexDb::SurelyAbsent(const std::string& key) const {
  return IsKnownEmpty() && !ReservedKeys::IsInternalKey(key);
}

std::unique_ptr<leveldb::Iterator> IndexDb::Find(const std::string& key, bool fill_cache, CacheError* failure) const {
  if (SurelyAbsent(key)) {
    return nullptr;
  }
  std::unique_ptr<leveldb::Iterator> it = NewIterator(fill_cache);
  if (!it) {
    return nullptr;
  }
  it->Seek(key);
  // An iterator steps over a block it cannot read and keeps the failure:
  // what it shows then may be a later key or an older record of this one.
  if (!it->status().ok()) {
    const CacheError error = ReadFailed(it->status());
    if (failure != nullptr) {
      *failure = error;
    }
    return nullptr;
  }
  if (!it->Valid() || it->key() != leveldb::Slice(key)) {
    return nullptr;
  }
  return it;
}

bool IndexDb::Get(const std::string& key, bool fill_cache, std::string& value, CacheError* failure) const {
  if (!db_ || SurelyAbsent(key)) {
    return false;
  }
  leveldb::ReadOptions options;
  options.verify_checksums = verify_checksums_;
  options.fill_cache = fill_cache;
  const leveldb::Status status = db_->Get(options, key, &value);
  if (!status.ok() && !status.IsNotFound()) {
    const CacheError error = ReadFailed(status);
    if (failure != nullptr) {
      *failure = error;
    }
  }
  return status.ok();
}

CacheError IndexDb::ReadFailed(const leveldb::Status& status) const {
  if (status.IsIOError() && !TellsOfFileCutShort(status.ToString())) {
    // The system refused the read: nothing is known to be damaged, and a
    // repair would only stir a database that reads again once the fault
    // has passed.
    const std::string text = status.ToString();
    const CacheError error(TellsOfFullDisk(text) ? StorageStatus::kNoSpaceLeft : StorageStatus::kIOError, text);
    const std::lock_guard<std::mutex> lock(refused_mutex_);
    if (!failed_read_) {
      failed_read_ = error;
    }
    return error;
  }
  const leveldb::Status damage = status.IsCorruption() ? status : leveldb::Status::Corruption(status.ToString());
  CheckForCorruption(damage);
  return StatusToCacheError(damage);
}

std::optional<CacheError> IndexDb::RefusedWrite() const {
  const std::lock_guard<std::mutex> lock(refused_mutex_);
  return refused_write_;
}

std::optional<CacheError> IndexDb::FailedRead() const {
  const std::lock_guard<std::mutex> lock(refused_mutex_);
  return failed_read_;
}

CacheError IndexDb::Written(const leveldb::Status& status) {
  if (status.ok()) {
    return CacheError();
  }
  CacheError error = HandleStatus(status);
  bool first = false;
  {
    const std::lock_guard<std::mutex> lock(refused_mutex_);
    if (!refused_write_) {
      refused_write_ = error;
      first = true;
    }
  }
  if (first) {
    const void* self = this;
    Log(Level::kError, log_tag_, [&] {
      return StorageLogLine("IndexDb")
          .Arg(self)
          .Arg(path_)
          .Text("Write refused, no more writes until the database is opened again")
          .Field("status", error);
    });
  }
  return error;
}

CacheError IndexDb::Put(const std::string& key, std::string_view bytes) {
  if (!db_) {
    return CacheError(StorageStatus::kPreconditionFailed, "Index database is not open");
  }
  if (std::optional<CacheError> refused = RefusedWrite()) {
    return *refused;
  }
  leveldb::WriteOptions options;
  options.sync = storage_.Settings().enforce_immediate_flush;
  known_empty_.store(false, std::memory_order_release);
  return Written(db_->Put(options, key, leveldb::Slice(bytes.data(), bytes.size())));
}

CacheError IndexDb::Delete(const std::string& key) {
  if (!db_) {
    return CacheError(StorageStatus::kPreconditionFailed, "Index database is not open");
  }
  if (std::optional<CacheError> refused = RefusedWrite()) {
    return *refused;
  }
  leveldb::WriteOptions options;
  options.sync = storage_.Settings().enforce_immediate_flush;
  return Written(db_->Delete(options, key));
}

CacheError IndexDb::ApplyBatch(std::unique_ptr<leveldb::WriteBatch> batch) {
  if (!db_ || !batch) {
    return CacheError(StorageStatus::kPreconditionFailed, "Index database is not open");
  }
  if (std::optional<CacheError> refused = RefusedWrite()) {
    return *refused;
  }
  const OptimizedCacheSettings& settings = storage_.Settings();
  if (settings.max_file_size != UINT64_MAX && counting_env_ != nullptr &&
      counting_env_->Size() >= settings.max_file_size && !compacting_.exchange(true)) {
    if (compaction_thread_.joinable()) {
      compaction_thread_.join();
    }
    try {
      compaction_thread_ = std::thread([this] { CompactOptimized(); });
    } catch (const std::system_error& error) {
      // The next large batch tries again.
      compacting_ = false;
      const void* self = this;
      Log(Level::kWarning, log_tag_, [&] {
        return StorageLogLine("ApplyBatch").Arg(self).Text("No thread for compaction").Field("error", error.what());
      });
    }
  }
  leveldb::WriteOptions options;
  options.sync = settings.enforce_immediate_flush;
  known_empty_.store(false, std::memory_order_release);
  const leveldb::Status status = db_->Write(options, batch.get());
  batch.reset();
  return Written(status);
}

CacheError IndexDb::Compact() {
  // Nothing a read-only database compacts can reach the disk.
  if (!db_ || IsReadOnly() || compacting_.exchange(true)) {
    return CacheError();
  }
  return CompactFully("Compact");
}

void IndexDb::CompactOptimized() {
  CompactFully("ApplyBatch");
}

CacheError IndexDb::CompactFully(const char* operation) {
  const void* self = this;
  Log(Level::kDebug, log_tag_, [&] { return StorageLogLine(operation).Arg(self).Text("Start compaction"); });
  const auto start = std::chrono::steady_clock::now();
  // One pass leaves level 0 empty unless writes race in or the database
  // cannot write (a full disk): then a few passes are all that helps.
  try {
    for (int pass = 1; pass <= kMaxCompactionPasses; ++pass) {
      db_->CompactRange(nullptr, nullptr);
      if (CheckCompactionFinished(*db_, log_tag_)) {
        break;
      }
    }
  } catch (const std::exception& thrown) {
    // What the database holds after a throw is not known: nothing more is
    // written to it until it is opened again.
    compacting_ = false;
    const CacheError error(StorageStatus::kIOError, std::string("Compaction failed: ") + thrown.what());
    Log(Level::kError, log_tag_,
        [&] { return StorageLogLine(operation).Arg(self).Text("Compaction failed").Field("status", error); });
    const std::lock_guard<std::mutex> lock(refused_mutex_);
    if (!refused_write_) {
      refused_write_ = error;
    }
    return error;
  }
  compacting_ = false;
  Log(Level::kDebug, log_tag_, [&] {
    return StorageLogLine(operation).Arg(self).Text("Compaction complete").Field("time_taken", Milliseconds(start));
  });
  return CacheError();
}

}  // namespace tesk::cache
