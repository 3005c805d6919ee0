#include "platform/cache/DiskCache.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <system_error>
#include <utility>
#include <vector>

#include <leveldb/iterator.h>

#include "platform/cache/DiskCacheSizeLimitEnv.h"
#include "platform/cache/GuardedDb.h"
#include "platform/cache/HeldFolders.h"
#include "platform/cache/LevelDbLock.h"
#include "platform/cache/ReadOnlyEnv.h"
#include "platform/cache/SystemEnv.h"
#include "platform/core/log/Log.h"
#include "platform/core/thread/TaskFailure.h"
#include "platform/core/utils/Directory.h"

namespace tesk::cache {
namespace {

using client::ApiError;
using client::ErrorCode;

constexpr const char* kDiskCacheLogTag = "DiskCache";
constexpr int kMaxLevel0Files = 3;
constexpr int kMaxCompactions = 3;
// A point read keeps its thread's copy buffer up to this size between reads.
constexpr std::size_t kKeptScratch = 256 * 1024;
// From this size on a value is read through an iterator (see Get).
constexpr std::size_t kLargeValue = 8 * 1024;

ApiError PreconditionFailed(const std::string& message) {
  return ApiError(ErrorCode::kPreconditionFailed, message);
}

bool IsReadOnly(OpenOptions options) {
  return (options & kOpenReadOnly) != 0;
}

DiskCache::OpenResult InUse(const std::string& path) {
  // A folder in use is no damage: its owner goes on with it untouched.
  TESK_LOG_ERROR(kDiskCacheLogTag, "Open: the cache folder is in use by another process, not opened, cache_path='%s'",
                 path.c_str());
  return DiskCache::OpenResult::InUse;
}

/// A read the system refused (a file it could not open or read), not one
/// that met damage: leveldb reads past the end of a table cut short as an
/// I/O error with the system's text for EINVAL.
bool RefusedBySystem(const leveldb::Status& status) {
  return status.IsIOError() && status.ToString().find(std::strerror(EINVAL)) == std::string::npos;
}

/// The answer to a read the system refused: the record may well be there,
/// and a caller that took it for absent would write its own over it.
ApiError ReadFailed(const std::string& key, const leveldb::Status& status) {
  TESK_LOG_ERROR(kDiskCacheLogTag, "Get: failed to read, key='%s', error='%s'", key.c_str(),
                 status.ToString().c_str());
  return DiskCache::ToApiError(status);
}

}  // namespace

DiskCache::DiskCache() : DiskCache(SystemEnv::Instance()) {}

DiskCache::DiskCache(leveldb::Env* base_env) : locking_env_(base_env) {}

DiskCache::~DiskCache() {
  Close();
}

ApiError DiskCache::ToApiError(const leveldb::Status& status) {
  ErrorCode code = ErrorCode::kUnknown;
  if (status.IsNotFound()) {
    code = ErrorCode::kNotFound;
  } else if (status.IsCorruption() || status.IsIOError()) {
    code = ErrorCode::kCacheIO;
  } else if (status.IsNotSupportedError()) {
    code = ErrorCode::kBadRequest;
  } else if (status.IsInvalidArgument()) {
    code = ErrorCode::kInvalidArgument;
  }
  return ApiError(code, status.ToString());
}

leveldb::Options DiskCache::CreateOpenOptions(const StorageSettings& settings, bool read_only) const {
  leveldb::Options options;
  options.write_buffer_size = static_cast<std::size_t>(settings.max_chunk_size);
  options.filter_policy = filter_policy_.get();
  options.compression = settings.compression == 1 ? leveldb::kSnappyCompression : leveldb::kNoCompression;
  options.reuse_logs = read_only;
  options.create_if_missing = !read_only;
  // A database that verifies its reads has leveldb check what it reads for
  // itself too: a compaction meets a damaged block as a status rather than
  // copying (or asserting on) its garbage.
  options.paranoid_checks = check_crc_;
  if (settings.max_file_size != 0) {
    options.max_file_size = static_cast<std::size_t>(settings.max_file_size);
  }
  return options;
}

DiskCache::OpenResult DiskCache::Open(const std::string& data_path, const std::string& versioned_data_path,
                                      const StorageSettings& settings, OpenOptions open_options,
                                      bool repair_if_broken) {
  // The filter policy and the environment below must outlive the database
  // that uses them.
  Close();
  try {
    return OpenFolder(data_path, versioned_data_path, settings, open_options, repair_if_broken);
  } catch (...) {
    GiveBackAfterThrow();
    // The answer itself needs no memory; its error text and its line are
    // dropped when memory for them cannot be had.
    try {
      const leveldb::Status threw =
          leveldb::Status::IOError("Open threw", thread::DescribeException(std::current_exception()));
      last_open_error_ = OperationOutcome(ToApiError(threw));
      TESK_LOG_ERROR(kDiskCacheLogTag, "Open: IO error, cache_path='%s', error='%s'", versioned_data_path.c_str(),
                     threw.ToString().c_str());
    } catch (...) {
    }
    return OpenResult::IOError;
  }
}

void DiskCache::GiveBackAfterThrow() noexcept {
  // leveldb lets go of nothing when it throws half-way: a database it was
  // opening is lost to us, holding its own mutex for good, and never runs
  // again. What it made through our environments goes back here, the
  // folder's lock first among them, so that the folder opens again.
  if (work_env_) {
    work_env_->Abandon();
  }
  work_env_.reset();
  env_wrapper_.reset();
  filter_policy_.reset();
  // Nothing over this environment is open now (Open closed first).
  locking_env_.ReleaseLocks();
}

DiskCache::OpenResult DiskCache::OpenFolder(const std::string& data_path, const std::string& versioned_data_path,
                                            const StorageSettings& settings, OpenOptions open_options,
                                            bool repair_if_broken) {
  disk_cache_path_ = data_path;
  const bool read_only = IsReadOnly(open_options);
  // A read-only open takes no lock; any other is refused at once where
  // another cache of this process holds the folder, before leveldb touches
  // anything of it.
  if (!read_only && HeldFolders::Holds(versioned_data_path)) {
    return InUse(versioned_data_path);
  }
  if (!utils::Directory::Exists(data_path) && !utils::Directory::Create(data_path)) {
    return OpenResult::Fail;
  }

  bool unexpected = false;
  utils::Directory::ForEachDirectory(data_path, [&](const std::string& name) {
    if (name != "lost") {
      TESK_LOG_WARNING(kDiskCacheLogTag, "Open: unexpected directory found, path='%s/%s'", disk_cache_path_.c_str(),
                       name.c_str());
      unexpected = true;
    }
  });
  if (unexpected) {
    return OpenResult::Fail;
  }

  enforce_immediate_flush_ = settings.enforce_immediate_flush;
  max_size_ = settings.max_disk_storage;
  read_only_ = read_only;
  check_crc_ = (open_options & kVerifyChecksums) != 0;
  filter_policy_.reset(leveldb::NewBloomFilterPolicy(10));
  leveldb::Options options = CreateOpenOptions(settings, read_only);

  if (read_only) {
    env_wrapper_ =
        std::make_unique<ReadOnlyEnv>(base_env_, ReadOnlyEnv::MemoryLimitFor(*base_env_, versioned_data_path));
    options.env = env_wrapper_.get();
  } else {
    if (data_path != versioned_data_path) {
      RemoveOtherDB(base_env_, data_path, versioned_data_path);
    }
    if (max_size_ != UINT64_MAX) {
      env_wrapper_ =
          std::make_unique<DiskCacheSizeLimitEnv>(base_env_, versioned_data_path, settings.enforce_immediate_flush);
      options.env = env_wrapper_.get();
    } else {
      env_wrapper_.reset();
      options.env = base_env_;
    }
  }

  // The database's background thread is had before leveldb is asked
  // anything: one the system refuses fails the open, naming why, and
  // leaves nothing held.
  work_env_ = std::make_unique<BackgroundWorkEnv>(options.env);
  options.env = work_env_.get();
  const leveldb::Status started = work_env_->Start();
  if (!started.ok()) {
    last_open_error_ = OperationOutcome(ToApiError(started));
    TESK_LOG_ERROR(kDiskCacheLogTag, "Open: IO error, cache_path='%s', error='%s'", versioned_data_path.c_str(),
                   started.ToString().c_str());
    return OpenResult::IOError;
  }

  leveldb::DB* opened = nullptr;
  leveldb::Status status = leveldb::DB::Open(options, versioned_data_path, &opened);
  std::unique_ptr<leveldb::DB> database = GuardedDb::Wrap(opened);

  if (LevelDbLock::TellsOfOwner(status, versioned_data_path)) {
    return InUse(versioned_data_path);
  }
  if (!status.ok() && !read_only) {
    TESK_LOG_WARNING(kDiskCacheLogTag, "Open: failed, attempting repair, error=%s", status.ToString().c_str());
  }

  if (status.IsInvalidArgument() && read_only) {
    if (!repair_if_broken) {
      TESK_LOG_WARNING(kDiskCacheLogTag, "Open: failed, initialize attempt postponed, cache_path='%s', error='%s'",
                       versioned_data_path.c_str(), status.ToString().c_str());
      return OpenResult::Postponed;
    }
    if (!InitializeDatabase(settings, versioned_data_path).ok()) {
      return OpenResult::Fail;
    }
    opened = nullptr;
    status = leveldb::DB::Open(options, versioned_data_path, &opened);
    database = GuardedDb::Wrap(opened);
  }

  if (status.IsCorruption() || status.IsIOError()) {
    if (!read_only && repair_if_broken) {
      if (RepairCache(base_env_, versioned_data_path, check_crc_)) {
        opened = nullptr;
        status = leveldb::DB::Open(options, versioned_data_path, &opened);
        database = GuardedDb::Wrap(opened);
        if (status.ok()) {
          database_ = std::move(database);
          return OpenResult::Repaired;
        }
      }
    } else if (status.IsIOError()) {
      TESK_LOG_ERROR(kDiskCacheLogTag, "Open: IO error, cache_path='%s', error='%s'", versioned_data_path.c_str(),
                     status.ToString().c_str());
      return OpenResult::IOError;
    } else {
      TESK_LOG_ERROR(kDiskCacheLogTag, "Open: cache corrupted, cache_path='%s', error='%s'",
                     versioned_data_path.c_str(), status.ToString().c_str());
      return OpenResult::Corrupted;
    }
  }

  if (!status.ok()) {
    last_open_error_ = OperationOutcome(ToApiError(status));
    TESK_LOG_ERROR(kDiskCacheLogTag, "Open: failed, error=%s", last_open_error_.GetError().GetMessage().c_str());
    return OpenResult::Fail;
  }

  last_open_error_ = OperationOutcome(client::ApiNoResult{});
  if (read_only && !CheckCompactionFinished(*database)) {
    TESK_LOG_ERROR(kDiskCacheLogTag, "Open: interrupted compaction detected in r/o mode, aborting open, path='%s'",
                   versioned_data_path.c_str());
    return OpenResult::Corrupted;
  }
  database_ = std::move(database);
  return OpenResult::Success;
}

leveldb::Status DiskCache::InitializeDatabase(const StorageSettings& settings, const std::string& path) const {
  // A database runs its background work on a thread of its own, had before
  // leveldb is asked anything, as the one that Open keeps.
  BackgroundWorkEnv work_env(base_env_);
  leveldb::Status status = work_env.Start();
  if (!status.ok()) {
    return status;
  }
  leveldb::Options options = CreateOpenOptions(settings, false);
  options.env = &work_env;
  leveldb::DB* created = nullptr;
  try {
    status = leveldb::DB::Open(options, path, &created);
  } catch (...) {
    work_env.Abandon();
    throw;
  }
  GuardedDb::Wrap(created).reset();
  return status;
}

bool DiskCache::CheckCompactionFinished(leveldb::DB& database) {
  std::string property;
  if (!database.GetProperty("leveldb.num-files-at-level0", &property)) {
    return true;
  }
  int files = 0;
  const auto [end, error] = std::from_chars(property.data(), property.data() + property.size(), files);
  if (error != std::errc() || files <= kMaxLevel0Files) {
    return true;
  }
  TESK_LOG_INFO(kDiskCacheLogTag, "CheckCompactionFinished: L0 files present, files_at_level0=%d", files);
  return false;
}

bool DiskCache::RepairCache(leveldb::Env* env, const std::string& path, bool verify_checksums) {
  // A database that another cache (or process) holds open fails to open
  // with a lock error, which is no damage: repairing or destroying it under
  // its owner would lose its data.
  LevelDbLock lock(env, path);
  if (!lock.Held()) {
    TESK_LOG_ERROR(kDiskCacheLogTag, "RepairCache: database is in use, not repaired - %s", path.c_str());
    return false;
  }
  // leveldb's repair reads the tables with checksums only under paranoid
  // checks; otherwise a damaged block is copied into the repaired database.
  leveldb::Options repair_options;
  repair_options.env = env;
  repair_options.paranoid_checks = verify_checksums;
  leveldb::Status status = leveldb::RepairDB(path, repair_options);
  lock.Release();  // DestroyDB below takes the lock itself
  if (status.ok()) {
    TESK_LOG_INFO(kDiskCacheLogTag, "RepairCache: repaired - %s", path.c_str());
    const std::string lost = path + "/lost";
    if (utils::Directory::Exists(lost)) {
      TESK_LOG_INFO(kDiskCacheLogTag, "RepairCache: some data may have been lost - deleting '%s'", lost.c_str());
      utils::Directory::Remove(lost);
    }
    return true;
  }
  TESK_LOG_ERROR(kDiskCacheLogTag, "RepairCache: repair failed - %s", status.ToString().c_str());
  status = leveldb::DestroyDB(path, repair_options);
  if (!status.ok()) {
    TESK_LOG_ERROR(kDiskCacheLogTag, "RepairCache: destroying corrupted database failed - %s",
                   status.ToString().c_str());
    return false;
  }
  TESK_LOG_WARNING(kDiskCacheLogTag, "RepairCache: destroyed corrupted database - %s", path.c_str());
  return true;
}

void DiskCache::RemoveOtherDB(leveldb::Env* env, const std::string& data_path,
                              const std::string& versioned_data_path) {
  std::vector<std::string> names;
  const leveldb::Status listed = env->GetChildren(data_path, &names);
  if (!listed.ok()) {
    TESK_LOG_WARNING(kDiskCacheLogTag, "RemoveOtherDB: failed to list folder \"%s\" contents - %s", data_path.c_str(),
                     listed.ToString().c_str());
    return;
  }
  for (const std::string& name : names) {
    if (name == "..") {
      continue;
    }
    const std::string path = data_path + "/" + name;
    if (path == versioned_data_path) {
      continue;
    }
    leveldb::Options options;
    options.env = env;
    const leveldb::Status destroyed = leveldb::DestroyDB(path, options);
    if (!destroyed.ok()) {
      TESK_LOG_WARNING(kDiskCacheLogTag, "RemoveOtherDB: failed to destroy database \"%s\" - %s", path.c_str(),
                       destroyed.ToString().c_str());
    }
  }
}

void DiskCache::Close() {
  if (compaction_thread_.joinable()) {
    compaction_thread_.join();
  }
  if (database_ && DropsLog()) {
    // Without a write-ahead log the memory table is the only copy of the
    // writes since the last table file. A compaction of an empty key range
    // writes the memory table out and compacts nothing else.
    const leveldb::Slice nothing;
    database_->CompactRange(&nothing, &nothing);
  }
  database_.reset();
  work_env_.reset();
  filter_policy_.reset();
}

bool DiskCache::DropsLog() const {
  return !read_only_ && !enforce_immediate_flush_ && env_wrapper_ != nullptr;
}

bool DiskCache::Clear() {
  Close();
  if (disk_cache_path_.empty()) {
    return true;
  }
  return utils::Directory::Remove(disk_cache_path_);
}

void DiskCache::Compact() {
  if (!database_ || read_only_ || compacting_.exchange(true)) {
    return;
  }
  TESK_LOG_INFO(kDiskCacheLogTag, "Compact: Compacting database started");
  for (int round = 1; round <= kMaxCompactions; ++round) {
    database_->CompactRange(nullptr, nullptr);
    if (round == kMaxCompactions || CheckCompactionFinished(*database_)) {
      break;
    }
  }
  compacting_ = false;
  TESK_LOG_INFO(kDiskCacheLogTag, "Compact: Compacting database finished");
}

void DiskCache::CompactDB() {
  TESK_LOG_INFO(kDiskCacheLogTag, "Compacting database started");
  database_->CompactRange(nullptr, nullptr);
  compacting_ = false;
  TESK_LOG_INFO(kDiskCacheLogTag, "Compacting database finished");
}

bool DiskCache::IsWritable(const char* operation) const {
  if (read_only_) {
    TESK_LOG_WARNING(kDiskCacheLogTag, "%s: Database is opened read-only", operation);
    return false;
  }
  return true;
}

DiskCache::OperationOutcome DiskCache::ApplyBatch(std::unique_ptr<leveldb::WriteBatch> batch) {
  if (!database_) {
    TESK_LOG_ERROR(kDiskCacheLogTag, "ApplyBatch: Database is not initialized");
    return PreconditionFailed("Database is not initialized");
  }
  if (!batch) {
    TESK_LOG_WARNING(kDiskCacheLogTag, "ApplyBatch: Batch is null");
    return PreconditionFailed("Batch can't be null");
  }
  if (!IsWritable("ApplyBatch")) {
    return PreconditionFailed("Database is read-only");
  }
  if (max_size_ != UINT64_MAX && env_wrapper_ && env_wrapper_->Size() >= max_size_ && !compacting_.exchange(true)) {
    if (compaction_thread_.joinable()) {
      compaction_thread_.join();
    }
    try {
      compaction_thread_ = std::thread([this] { CompactDB(); });
    } catch (const std::system_error& error) {
      // The next large batch tries again.
      compacting_ = false;
      TESK_LOG_WARNING(kDiskCacheLogTag, "ApplyBatch: no thread for compaction, error='%s'", error.what());
    }
  }
  leveldb::WriteOptions write_options;
  write_options.sync = enforce_immediate_flush_;
  const leveldb::Status status = database_->Write(write_options, batch.get());
  if (!status.ok()) {
    TESK_LOG_WARNING(kDiskCacheLogTag, "ApplyBatch: failed, status=%s", status.ToString().c_str());
    return ToApiError(status);
  }
  return client::ApiNoResult{};
}

DiskCache::ReadResult DiskCache::Get(const std::string& key, std::size_t expected_size) const {
  if (!database_) {
    TESK_LOG_ERROR(kDiskCacheLogTag, "Get: Database is not initialized");
    return PreconditionFailed("Precondition failed");
  }
  leveldb::ReadOptions options;
  options.verify_checksums = check_crc_;
  options.fill_cache = true;
  if (expected_size >= kLargeValue) {
    // An iterator shows the value where leveldb holds it: one copy, for the
    // cost of positioning it, which a large value's second copy exceeds.
    const std::unique_ptr<leveldb::Iterator> iterator(database_->NewIterator(options));
    iterator->Seek(key);
    // An iterator steps over a block it cannot read and keeps the failure:
    // what it shows then may be an older record of the key.
    if (iterator->status().ok() && iterator->Valid() && iterator->key() == leveldb::Slice(key) &&
        !iterator->value().empty()) {
      const leveldb::Slice value = iterator->value();
      const auto* data = reinterpret_cast<const std::uint8_t*>(value.data());
      return std::make_shared<std::vector<std::uint8_t>>(data, data + value.size());
    }
    if (RefusedBySystem(iterator->status())) {
      return ReadFailed(key, iterator->status());
    }
    return ApiError(ErrorCode::kNotFound, "Resource not found");
  }
  // leveldb's point read copies the value into a string; this thread's
  // string is reused, so that copy lands in warm memory and allocates
  // nothing, and the second copy of a small value costs less than an
  // iterator.
  thread_local std::string scratch;
  const leveldb::Status status = database_->Get(options, key, &scratch);
  if (RefusedBySystem(status)) {
    return ReadFailed(key, status);
  }
  if (!status.ok() || scratch.empty()) {
    return ApiError(ErrorCode::kNotFound, "Resource not found");
  }
  const auto* data = reinterpret_cast<const std::uint8_t*>(scratch.data());
  auto value = std::make_shared<std::vector<std::uint8_t>>(data, data + scratch.size());
  if (scratch.capacity() > kKeptScratch) {
    std::string().swap(scratch);
  }
  return value;
}

bool DiskCache::Contains(const std::string& key) const {
  if (!database_) {
    TESK_LOG_ERROR(kDiskCacheLogTag, "Get: Database is not initialized");
    return false;
  }
  leveldb::ReadOptions options;
  options.verify_checksums = check_crc_;
  options.fill_cache = false;
  const std::unique_ptr<leveldb::Iterator> iterator(database_->NewIterator(options));
  iterator->Seek(key);
  return iterator->status().ok() && iterator->Valid() && iterator->key() == leveldb::Slice(key);
}

DiskCache::OperationOutcome DiskCache::Remove(const std::string& key, std::uint64_t& removed_size) {
  removed_size = 0;
  if (!database_) {
    TESK_LOG_ERROR(kDiskCacheLogTag, "Remove: Database is not initialized");
    return PreconditionFailed("Precondition failed");
  }
  if (!IsWritable("Remove")) {
    return PreconditionFailed("Database is read-only");
  }
  std::string value;
  const std::uint64_t size = database_->Get(leveldb::ReadOptions(), key, &value).ok() ? key.size() + value.size() : 0;
  leveldb::WriteOptions write_options;
  write_options.sync = enforce_immediate_flush_;
  const leveldb::Status status = database_->Delete(write_options, key);
  if (!status.ok()) {
    return ToApiError(status);
  }
  removed_size = size;
  return client::ApiNoResult{};
}

DiskCache::OperationOutcome DiskCache::RemoveKeysWithPrefix(const std::string& prefix, std::uint64_t& removed_size,
                                                            const KeyFilter& filter) {
  removed_size = 0;
  leveldb::ReadOptions options;
  options.verify_checksums = check_crc_;
  options.fill_cache = false;
  std::unique_ptr<leveldb::Iterator> iterator = NewIterator(options);
  if (!iterator) {
    TESK_LOG_WARNING(kDiskCacheLogTag, "RemoveKeysWithPrefix: Database is uninitialized");
    return PreconditionFailed("Precondition failed");
  }
  if (!IsWritable("RemoveKeysWithPrefix")) {
    return PreconditionFailed("Database is read-only");
  }
  auto batch = std::make_unique<leveldb::WriteBatch>();
  std::uint64_t sum = 0;
  if (prefix.empty()) {
    iterator->SeekToFirst();
  } else {
    iterator->Seek(prefix);
  }
  for (; iterator->Valid(); iterator->Next()) {
    const leveldb::Slice key = iterator->key();
    if (!prefix.empty() && !key.starts_with(prefix)) {
      break;
    }
    const std::string text = key.ToString();
    if (filter && filter(text)) {
      continue;
    }
    batch->Delete(key);
    sum += key.size() + iterator->value().size();
  }
  iterator.reset();
  OperationOutcome outcome = ApplyBatch(std::move(batch));
  if (outcome.IsSuccessful()) {
    removed_size = sum;
  }
  return outcome;
}

std::unique_ptr<leveldb::Iterator> DiskCache::NewIterator(const leveldb::ReadOptions& options) const {
  if (!database_) {
    TESK_LOG_ERROR(kDiskCacheLogTag, "NewIterator: Database is not initialized");
    return nullptr;
  }
  return std::unique_ptr<leveldb::Iterator>(database_->NewIterator(options));
}

std::uint64_t DiskCache::Size() const {
  if (!database_) {
    TESK_LOG_ERROR(kDiskCacheLogTag, "Size: Database is not initialized");
    return 0;
  }
  const leveldb::Range range("0", "z");
  std::uint64_t size = 0;
  database_->GetApproximateSizes(&range, 1, &size);
  return size;
}

}  // namespace tesk::cache
