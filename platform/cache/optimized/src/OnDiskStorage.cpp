#include "platform/cache/optimized/OnDiskStorage.h"

#include <leveldb/db.h>

#include <chrono>
#include <new>
#include <utility>

#include "platform/cache/FileSystemPosix.h"
#include "platform/cache/ReservedKeys.h"
#include "platform/cache/optimized/StorageFiles.h"
#include "platform/cache/optimized/src/StorageLog.h"
#include "platform/core/thread/OutOfMemory.h"

// Construction, open, close, clear and the size of a storage.

namespace tesk::cache {

using logging::Level;
using storage_detail::Log;

namespace {

/// How long Size may wait for the size estimation before it warns.
constexpr auto kQuietWait = std::chrono::milliseconds(10);

}  // namespace

const char* OnDiskStorage::KindName(Kind kind) {
  switch (kind) {
    case Kind::Mutable:
      return "OnDiskStorage::Mutable";
    case Kind::Protected:
      return "OnDiskStorage::Protected";
  }
  return "OnDiskStorage::Unknown";
}

OnDiskStorage::OnDiskStorage(OptimizedCacheSettings settings, Kind kind, leveldb::Env* base_env)
    : settings_(std::move(settings)),
      locking_env_(base_env),
      kind_(kind),
      path_(kind == Kind::Mutable ? &settings_.disk_path_mutable : &settings_.disk_path_protected),
      log_tag_(KindName(kind)),
      base_env_(&locking_env_),
      size_worker_("CacheSizeWorker", log_tag_),
      format_worker_("DetectKtzFormatWorker", log_tag_) {
  if (!settings_.file_system) {
    settings_.file_system = std::make_shared<FileSystemPosix>();
  }
}

OnDiskStorage::~OnDiskStorage() { Close(); }

CacheError OnDiskStorage::Open(std::optional<std::uint8_t> open_options) {
  {
    const std::unique_lock<std::shared_mutex> lock(lock_);
    if (open_options) {
      settings_.open_options = static_cast<OpenOptions>(*open_options);
    }
    CacheError opened = OpenLocked();
    // The open reads the whole index (the LRU order, the sweep): damage it
    // met is repaired at once where it can be, rather than failing the
    // writes of this whole run (leveldb refuses writes once a compaction
    // met the damage) and waiting for the next open.
    if (!IsOpen() || !index_db_->DamageFound() || IsReadOnly() || IsProtected()) {
      return opened;
    }
  }
  size_worker_.Stop();
  format_worker_.Stop();
  const std::unique_lock<std::shared_mutex> lock(lock_);
  CloseLocked();
  const void* self = this;
  Log(Level::kInfo, log_tag_,
      [&] { return StorageLogLine("Open").Arg(self).Arg(Directory()).Text("Damage found, repairing now"); });
  return OpenLocked();
}

CacheError OnDiskStorage::OpenLocked() {
  const void* self = this;
  held_elsewhere_ = false;
  if (IsOpen()) {
    Log(Level::kError, log_tag_, [&] { return StorageLogLine("Open").Arg(self).Text("Cache already open"); });
    return CacheError(StorageStatus::kPreconditionFailed, "Cache already open");
  }
  if (!path_->has_value()) {
    Log(Level::kWarning, log_tag_, [&] { return StorageLogLine("Open").Arg(self).Text("Invalid cache path"); });
    return CacheError(StorageStatus::kPreconditionFailed, "Invalid cache path");
  }
  const std::string& directory = Directory();
  const auto open_line = [&] {
    StorageLogLine line("Open");
    line.Arg(self).Arg(directory).Arg(std::uint64_t{settings_.open_options});
    return line;
  };
  FileSystem& files = Files();
  if (!files.Exists(directory)) {
    const CacheError status = CreateDirectories(files, directory);
    if (status.code != StorageStatus::kOk) {
      Log(Level::kWarning, log_tag_,
          [&] { return open_line().Text("Failed to create cache directory").Field("status", status); });
      return status;
    }
  }

  const bool read_only = IsReadOnly();
  if (!read_only && !CurrentFileExists(files, directory)) {
    // A new index database is about to be made: all its entries will have
    // the current format.
    CreateKtzMarker(files, directory, log_tag_);
  }
  const bool ktz_mode = KtzMarkerExists(files, directory);
  if (ktz_mode) {
    settings_.compatibility_mode = false;
  }

  auto index_db = std::make_unique<IndexDb>(*this, directory, kind_ == Kind::Mutable, base_env_);
  const CacheError init_result = index_db->Initialize();
  held_elsewhere_ = index_db->HeldElsewhere();
  if (init_result.code != StorageStatus::kOk && init_result.code != StorageStatus::kRepaired) {
    Log(Level::kError, log_tag_,
        [&] { return open_line().Text("Failed to init index db").Field("index_init_result", init_result); });
    return init_result;
  }

  // Only once the database's lock is held: the reserve files are the
  // holder's, which releases them when its disk fills up.
  std::unique_ptr<DiskSpaceReserve> reserve;
  if (!read_only && ktz_mode) {
    Log(Level::kInfo, log_tag_,
        [&] { return StorageLogLine("Open").Arg(self).Arg(directory).Text("Disk reserve is initialized."); });
    // Each reserve file takes the low 32 bits of the table file size.
    reserve = DiskSpaceReserve::Create(files, directory, static_cast<std::int32_t>(settings_.max_file_size));
  } else {
    Log(Level::kInfo, log_tag_, [&] {
      return StorageLogLine("Open")
          .Arg(self)
          .Arg(directory)
          .Text("Disk reserve is not used")
          .Field("is_read_only", read_only)
          .Field("is_cache_in_ktz_mode", ktz_mode);
    });
  }

  if (index_db->WasDestroyed()) {
    // The repair had to throw the index away: no entry reaches the archives
    // any more, and nothing else would ever free their space.
    const CacheError destroyed = ArchiveManager::Destroy(directory, files);
    Log(Level::kWarning, log_tag_,
        [&] { return open_line().Text("Index destroyed, archives removed").Field("status", destroyed); });
  }
  auto archive_manager = std::make_unique<ArchiveManager>(settings_, directory);
  if (!archive_manager->IsValid()) {
    const CacheError& cause = archive_manager->InitError();
    Log(Level::kError, log_tag_,
        [&] { return open_line().Text("ArchiveManager initialization failed").Field("status", cause); });
    // The folder step's own reason goes with the answer, so that the
    // caller's line names what the system said.
    return CacheError(StorageStatus::kIOError, "ArchiveManager initialization failed: " + CacheErrorToString(cause));
  }
  if (init_result.code == StorageStatus::kRepaired && !archive_manager->IsConsistent()) {
    Log(Level::kError, log_tag_, [&] { return open_line().Text("Cache is corrupted"); });
    return CacheError(StorageStatus::kCorrupted, "Cache is corrupted");
  }

  // The lists read whole and written back: a read of either that fails
  // fails the open, and the database goes with its lock.
  CacheError listed = InitializeProtectedKeys(*index_db);
  std::optional<std::string> lru_order;
  if (listed.code == StorageStatus::kOk && IsLruEnabled()) {
    listed = ReadLruOrder(*index_db, lru_order);
  }
  if (listed.code != StorageStatus::kOk) {
    protected_keys_.reset();
    Log(Level::kError, log_tag_,
        [&] { return open_line().Text("Failed to read a stored list").Field("status", listed); });
    return listed;
  }

  // From here on the storage is open, whatever the result.
  index_db_ = std::move(index_db);
  archive_manager_ = std::move(archive_manager);
  disk_reserve_ = std::move(reserve);

  if (settings_.compatibility_mode || !KtzMarkerExists(files, directory)) {
    format_worker_.Start([this](const WorkerState& state) { DetectKtzFormat(state, false); },
                         [this](const WorkerState& state) { DetectKtzFormat(state, true); });
  }
  // Archives moved aside by removals whose deletion failed, or that a crash
  // cut short, before or after their index write, and archives a crash left
  // without an entry. A read-only or protected storage changes no file: a
  // key whose archive is not in place is a miss there.
  const bool sweep = !read_only && !IsProtected();
  if (IsLruEnabled()) {
    // One scan of the index serves the sweep and the order.
    // After the protected-key list, as the order leaves protected keys out.
    InitializeLru(sweep ? [this](const RecordVisitor& visit) { return SweepArchives(visit); } : SharedScan());
    RestoreLruOrder(lru_order);
  } else {
    if (sweep) {
      SweepArchives({});
    }
    size_worker_.Start([this](const WorkerState&) { EstimateSize(false); },
                       [this](const WorkerState&) { EstimateSize(true); });
  }

  // A read-only storage leaves its temporary archives alone: completing
  // them would move files whose index entries it cannot keep.
  CacheError result = (IsProtected() || read_only) ? CacheError() : FinalizeTemporaryFiles();
  if (result.code == StorageStatus::kOk) {
    result = init_result;
  } else if (init_result.code != StorageStatus::kOk) {
    result.message += " -> ";
    result.message += CacheErrorToString(init_result);
  }
  Log(Level::kInfo, log_tag_, [&] { return open_line().Text("Success").Field("open_result", result); });
  return result;
}

void OnDiskStorage::Close() {
  size_worker_.Stop();
  format_worker_.Stop();
  const std::unique_lock<std::shared_mutex> lock(lock_);
  CloseLocked();
}

void OnDiskStorage::CloseLocked() {
  if (!IsOpen()) {
    return;
  }
  // A close runs in destructors: memory that ran out may cost the lists'
  // last changes (the next open reads the lists stored before), never the
  // giving back of the database and its folder.
  try {
    MaybeSerializeProtectedKeys(true);
    SerializeLru();
  } catch (const std::bad_alloc&) {
    ::tesk::thread::NoteOutOfMemory();
    try {
      logging::Log::LogMessage(Level::kError, log_tag_, "Close: the key lists were not written: out of memory");
    } catch (...) {
    }
  }
  archive_manager_.reset();
  index_db_.reset();
  protected_keys_.reset();
  lru_.reset();
  disk_reserve_.reset();
  storage_data_size_ = 0;
  unnamed_archive_bytes_ = 0;
  const void* self = this;
  try {
    Log(Level::kInfo, log_tag_, [&] { return StorageLogLine("Close").Arg(self).Arg(Directory()).Text(""); });
  } catch (const std::bad_alloc&) {
    ::tesk::thread::NoteOutOfMemory();
  }
}

bool OnDiskStorage::HeldElsewhere() const {
  const std::shared_lock<std::shared_mutex> lock(lock_);
  return held_elsewhere_;
}

std::optional<CacheError> OnDiskStorage::RefusedWrite() const {
  const std::shared_lock<std::shared_mutex> lock(lock_);
  if (!index_db_) {
    return std::nullopt;
  }
  std::optional<CacheError> refused = index_db_->RefusedWrite();
  return refused ? refused : index_db_->FailedRead();
}

bool OnDiskStorage::IsValid() const {
  const std::shared_lock<std::shared_mutex> lock(lock_);
  return IsOpen();
}

CacheError OnDiskStorage::Clear() {
  size_worker_.Stop();
  format_worker_.Stop();
  const std::unique_lock<std::shared_mutex> lock(lock_);
  const void* self = this;
  if (!IsOpen()) {
    Log(Level::kError, log_tag_, [&] { return StorageLogLine("Clear").Arg(self).Text("Invalid storage"); });
    return CacheError(StorageStatus::kPreconditionFailed, "Invalid storage");
  }
  if (IsProtected()) {
    Log(Level::kWarning, log_tag_,
        [&] { return StorageLogLine("Clear").Arg(self).Text("Cannot clear protected storage"); });
    return CacheError(StorageStatus::kIOError, "Cannot clear protected storage");
  }
  if (IsReadOnly()) {
    // Read-only often means that another process owns the directory.
    Log(Level::kWarning, log_tag_,
        [&] { return StorageLogLine("Clear").Arg(self).Text("Cannot clear read-only storage"); });
    return CacheError(StorageStatus::kIOError, "Cannot clear read-only storage");
  }

  CloseLocked();
  const std::shared_ptr<FileSystem> files = settings_.file_system;
  const std::string& directory = Directory();
  leveldb::Options options;
  options.env = base_env_;
  const leveldb::Status destroyed = leveldb::DestroyDB(directory, options);
  if (!destroyed.ok()) {
    Log(Level::kWarning, log_tag_, [&] {
      return StorageLogLine("Clear").Arg(self).Text("Failed to destroy index db").Field("error", destroyed.ToString());
    });
  }
  CacheError status = ArchiveManager::Destroy(directory, *files);
  if (status.code != StorageStatus::kOk) {
    Log(Level::kWarning, log_tag_,
        [&] { return StorageLogLine("Clear").Arg(self).Text("Failed to destroy archives").Field("error", status); });
  }
  status = DiskSpaceReserve::Destroy(*files, directory);
  if (status.code != StorageStatus::kOk) {
    Log(Level::kWarning, log_tag_,
        [&] { return StorageLogLine("Clear").Arg(self).Text("Failed to destroy reserve").Field("error", status); });
  }
  // A corruption lock speaks of the index just destroyed; left behind it
  // would make the new, empty index "repaired".
  if (CorruptionLockExists(*files, directory)) {
    status = files->RemoveFile(directory + files->GetSeparator() + StorageFileNames::kCorruptionLock);
    if (status.code != StorageStatus::kOk) {
      Log(Level::kWarning, log_tag_, [&] {
        return StorageLogLine("Clear").Arg(self).Text("Failed to remove corruption lock").Field("error", status);
      });
    }
  }
  DestroyKtzMarkerIfPresent(*files, directory, log_tag_);
  status = files->RemoveDirectory(directory);
  if (status.code != StorageStatus::kOk) {
    Log(Level::kWarning, log_tag_, [&] {
      return StorageLogLine("Clear").Arg(self).Text("Failed to remove cache directory").Field("error", status);
    });
  }
  CacheError result = OpenLocked();
  if (result.code != StorageStatus::kOk) {
    Log(Level::kWarning, log_tag_, [&] {
      return StorageLogLine("Clear").Arg(self).Text("Failed to open the cache").Field("open_result", result);
    });
  }
  return result;
}

std::uint64_t OnDiskStorage::Size() {
  if (size_worker_.GetState() != AsyncWorker::State::kIdle) {
    const auto start = std::chrono::steady_clock::now();
    size_worker_.Wait();
    const bool quiet = std::chrono::steady_clock::now() - start <= kQuietWait;
    const void* self = this;
    Log(quiet ? Level::kDebug : Level::kWarning, log_tag_, [&] {
      return StorageLogLine("Size")
          .Arg(self)
          .Text("Blocked while waiting for cache size estimation")
          .Field("duration", storage_detail::Milliseconds(start));
    });
  }
  const std::shared_lock<std::shared_mutex> lock(lock_);
  return (disk_reserve_ ? disk_reserve_->Size() : 0) + storage_data_size_.load() + unnamed_archive_bytes_.load();
}

void OnDiskStorage::Compact() {
  const std::unique_lock<std::shared_mutex> lock(lock_);
  if (index_db_) {
    index_db_->Compact();
  }
}

void OnDiskStorage::Promote(const std::string& key) {
  const std::shared_lock<std::shared_mutex> lock(lock_);
  if (!IsOpen() || !lru_) {
    return;
  }
  {
    const std::lock_guard<std::mutex> lru_lock(lru_mutex_);
    lru_->Promote(key);
  }
  MaybeSerializeLru();
}

bool OnDiskStorage::AddToLru(const std::string& key, std::uint32_t size, std::int64_t expiry) {
  if (!lru_ || ReservedKeys::IsInternalKey(key) || IsProtectedKeyHeld(key)) {
    return false;
  }
  bool added = false;
  {
    const std::lock_guard<std::mutex> lru_lock(lru_mutex_);
    added = lru_->Insert(key, size, expiry);
  }
  MaybeSerializeLru();
  return added;
}

bool OnDiskStorage::ReserveAvailable(DiskSpaceReserve* reserve) { return reserve == nullptr || reserve->IsReserved(); }

std::uint64_t OnDiskStorage::EntryStorageSize(std::string_view key, const IndexEntry& entry) {
  const std::uint64_t record = entry.Data().size();
  if (entry.Kind() == IndexEntry::kArchived) {
    // The archive holds the key again, the value and a 40-byte footer.
    return 2 * key.size() + entry.ValueSize() + record + 40;
  }
  return key.size() + record;
}

std::unique_ptr<Cursor> OnDiskStorage::CreateIndexCursor() {
  // The allocator works on whatever index the storage holds when the cursor
  // first moves; the flag selects nothing.
  IteratorAllocator allocator = [this](bool) {
    return index_db_ ? index_db_->NewIterator(false) : std::unique_ptr<leveldb::Iterator>();
  };
  return CreateCursor(std::move(allocator), *archive_manager_, true);
}

bool OnDiskStorage::IsLruEnabled() const {
  return !IsProtected() && settings_.max_disk_storage != UINT64_MAX && settings_.eviction_policy != kEvictionNone &&
         !IsReadOnly();
}

bool OnDiskStorage::IsProtectedKeyHeld(const std::string& key) const {
  return protected_keys_ && protected_keys_->IsProtected(key);
}

std::int64_t OnDiskStorage::NowSeconds() const {
  return settings_.file_system ? settings_.file_system->NowMicroseconds() / 1000000 : 0;
}

}  // namespace tesk::cache
