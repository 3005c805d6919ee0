/*
 * Opens, closes, clears and resizes a cache made of up to three tiers: a memory tier, a mutable
 * disk storage and a protected disk storage. The entry points take cache_lock_ and then work
 * through helpers that expect it to be held. SetupStorage() builds the tiers from settings_, and
 * CloseStorage() takes the disk ones down, writing a changed protected-key list first. That list,
 * the eviction index and the byte count describe the mutable storage, so they are loaded once it
 * is open and dropped with it.
 */
#include "platform/cache/DefaultCacheImpl.h"

#include <new>
#include <utility>

#include "platform/cache/ReservedKeys.h"
#include "platform/core/log/Log.h"
#include "platform/core/thread/OutOfMemory.h"

namespace tesk::cache {
namespace {

constexpr const char* kDefaultCacheImplLogTag = "DefaultCache";
// Comes to 33,554,432 bytes and serves as both the chunk size and the file size of the protected
// storage.
constexpr std::uint64_t kProtectedStorageFileSize = 32ull * 1024 * 1024;

// Takes the options by value and adds one flag, so the other flags stay in force and the caller's
// own copy is unchanged.
OpenOptions WithReadOnly(OpenOptions options) {
  return options | kOpenReadOnly;
}

}  // namespace

// Opens nothing: it takes over the settings and services, and the tiers are built in Open().
DefaultCacheImpl::DefaultCacheImpl(CacheSettings settings, DefaultCacheServices services)
    : settings_(std::move(settings)), services_(std::move(services)) {}

// Closing here gives a changed protected-key list its last chance to reach the disk.
DefaultCacheImpl::~DefaultCacheImpl() {
  Close();
}

std::unique_ptr<DiskCache> DefaultCacheImpl::NewStorage() const {
  return services_.storage_env != nullptr ? std::make_unique<DiskCache>(services_.storage_env)
                                          : std::make_unique<DiskCache>();
}

// Built afresh at each open, so a limit changed by Resize() applies to the next one.
StorageSettings DefaultCacheImpl::MutableStorageSettings() const {
  StorageSettings storage;
  storage.max_disk_storage = settings_.max_disk_storage;
  storage.max_chunk_size = settings_.max_chunk_size;
  storage.enforce_immediate_flush = settings_.enforce_immediate_flush;
  storage.max_file_size = settings_.max_file_size;
  storage.compression = settings_.compression != 0 ? 1 : 0;
  return storage;
}

// Takes nothing from settings_: the limits configured for the mutable storage do not apply here.
StorageSettings DefaultCacheImpl::ProtectedStorageSettings() {
  StorageSettings storage;
  storage.max_disk_storage = 0;
  storage.max_chunk_size = kProtectedStorageFileSize;
  storage.enforce_immediate_flush = true;
  storage.max_file_size = kProtectedStorageFileSize;
  storage.compression = 1;
  return storage;
}

// is_open_ is set before the setup and stays set if that fails. A configured memory tier, which is
// built first, can then still serve, and Open(type) can try a storage again.
DefaultCacheImpl::OpenResult DefaultCacheImpl::Open() {
  std::lock_guard lock(cache_lock_);
  is_open_ = true;
  return SetupStorage();
}

// Clear() calls this too, with the lock already held. The mutable storage comes first, and its
// failure returns at once, which leaves the protected storage unopened.
DefaultCacheImpl::OpenResult DefaultCacheImpl::SetupStorage() {
  // Closing first stores a protected-key list that changed since the last
  // write: reopening must not silently drop protections.
  memory_cache_.reset();
  CloseStorage(CacheType::kMutable);
  CloseStorage(CacheType::kProtected);

  // A limit of zero means no memory tier: memory_cache_ stays null, which is why its users test it
  // first.
  if (settings_.max_memory_cache_size > 0) {
    memory_cache_ = std::make_unique<port::InMemoryCache>(settings_.max_memory_cache_size,
                                                          port::InMemoryCache::DefaultCacheCost(), services_.now);
  }
  if (settings_.disk_path_mutable) {
    const OpenResult result = SetupMutableStorage();
    if (result != OpenResult::Success) {
      return result;
    }
  }
  return settings_.disk_path_protected ? SetupProtectedStorage() : OpenResult::Success;
}

// Ends either with the storage open and its protected keys and byte count loaded, or with nothing
// of it left. The keys must be loaded before the index is built, since AddKeyLru() asks the list
// which keys to leave out.
DefaultCacheImpl::OpenResult DefaultCacheImpl::SetupMutableStorage() {
  const std::string& path = *settings_.disk_path_mutable;
  mutable_storage_ = NewStorage();
  const DiskCache::OpenResult result =
      mutable_storage_->Open(path, path, MutableStorageSettings(), settings_.open_options, true);
  switch (result) {
    case DiskCache::OpenResult::Success:
      break;
    case DiskCache::OpenResult::Repaired:
      TESK_LOG_INFO(kDefaultCacheImplLogTag, "Mutable cache was repaired");
      break;
    default:
      // Corrupted and IOError (read-only opens) leave no database either: a
      // cache that went on would fail every write.
      TESK_LOG_ERROR(kDefaultCacheImplLogTag, "Failed to open the mutable cache %s", path.c_str());
      mutable_storage_.reset();
      return OpenResult::OpenDiskPathFailure;
  }

  if (!LoadProtectedKeys()) {
    // Taken for an empty list, it would be written back short at the next
    // change: the cache is not used until the list reads.
    TESK_LOG_ERROR(kDefaultCacheImplLogTag, "Failed to open the mutable cache %s", path.c_str());
    DropMutableStorage();
    return OpenResult::OpenDiskPathFailure;
  }
  // Without a limit, or with another policy, there is no index and the count starts from the
  // storage's own size. InitializeLru() instead adds the count up record by record while it fills
  // the index.
  if (settings_.max_disk_storage == UINT64_MAX || settings_.eviction_policy != kEvictionLru) {
    mutable_storage_data_size_ = mutable_storage_->Size();
  } else {
    InitializeLru();
  }
  return OpenResult::Success;
}

// A missing record is normal for a cache without protections and succeeds; another read error
// fails the open. The record's size is kept because a later rewrite is counted as a difference
// from it: 45 bytes over a stored 30 add 15.
bool DefaultCacheImpl::LoadProtectedKeys() {
  protected_keys_stored_size_ = 0;
  protected_keys_unstored_ = false;
  const DiskCache::ReadResult record = mutable_storage_->Get(std::string(ReservedKeys::kProtectedDataKey));
  if (!record.IsSuccessful()) {
    if (record.GetError().GetErrorCode() == client::ErrorCode::kNotFound) {
      return true;
    }
    TESK_LOG_ERROR(kDefaultCacheImplLogTag, "Failed to read the protected keys, error='%s'",
                   record.GetError().GetMessage().c_str());
    return false;
  }
  if (!protected_keys_.Deserialize(record.GetResult())) {
    TESK_LOG_WARNING(kDefaultCacheImplLogTag, "Deserialize protected keys failed");
  }
  protected_keys_stored_size_ = record.GetResult()->size();
  return true;
}

// Tries write access unless the options or the folder rule it out, and falls back to read-only
// once on an I/O error. A failure resets the pointer, so the rest of the code can take a non-null
// protected_storage_ for an open one.
DefaultCacheImpl::OpenResult DefaultCacheImpl::SetupProtectedStorage() {
  const std::string& path = *settings_.disk_path_protected;
  protected_storage_ = NewStorage();
  OpenOptions options = settings_.open_options;
  bool read_only = (options & kOpenReadOnly) != 0;
  if (!read_only && services_.is_read_only(path)) {
    TESK_LOG_INFO(kDefaultCacheImplLogTag,
                  "R/W permission missing, opening protected cache in r/o mode, disk_path_protected='%s'",
                  path.c_str());
    options = WithReadOnly(options);
    // Keeps an I/O error below from leading to a second, identical read-only attempt.
    read_only = true;
  }
  DiskCache::OpenResult result = protected_storage_->Open(path, path, ProtectedStorageSettings(), options, false);
  if (result == DiskCache::OpenResult::IOError && !read_only) {
    TESK_LOG_INFO(kDefaultCacheImplLogTag, "Failed to open in r/w mode, trying r/o, disk_path_protected='%s'",
                  path.c_str());
    result = protected_storage_->Open(path, path, ProtectedStorageSettings(), WithReadOnly(options), false);
  }
  if (result == DiskCache::OpenResult::Success) {
    return OpenResult::Success;
  }

  TESK_LOG_ERROR(kDefaultCacheImplLogTag, "Failed to open protected cache %s", path.c_str());
  protected_storage_.reset();
  switch (result) {
    case DiskCache::OpenResult::Fail:
    case DiskCache::OpenResult::InUse:
      return OpenResult::OpenDiskPathFailure;
    case DiskCache::OpenResult::Corrupted:
    case DiskCache::OpenResult::IOError:
      return OpenResult::ProtectedCacheCorrupted;
    default:
      // Repaired or Postponed: the cache runs without a protected storage.
      return OpenResult::Success;
  }
}

// Opens one storage of a cache that is already open. A storage that is open already counts as
// success and is left alone.
DefaultCacheImpl::OpenResult DefaultCacheImpl::Open(CacheType type) {
  std::lock_guard lock(cache_lock_);
  if (!is_open_) {
    return OpenResult::NotReady;
  }
  const bool is_mutable = type == CacheType::kMutable;
  if (is_mutable ? mutable_storage_ != nullptr : protected_storage_ != nullptr) {
    return OpenResult::Success;
  }
  if (!(is_mutable ? settings_.disk_path_mutable : settings_.disk_path_protected)) {
    TESK_LOG_ERROR(kDefaultCacheImplLogTag, is_mutable ? "Failed to open the mutable cache - path is empty"
                                                       : "Failed to open the protected cache - path is empty");
    return OpenResult::OpenDiskPathFailure;
  }
  // Values in memory got there without the storage about to open. Since a protected copy takes
  // precedence over a mutable one, keeping them could hide what that storage holds.
  if (memory_cache_) {
    memory_cache_->Clear();
  }
  return is_mutable ? SetupMutableStorage() : SetupProtectedStorage();
}

void DefaultCacheImpl::Close() {
  std::lock_guard lock(cache_lock_);
  if (!is_open_) {
    return;
  }
  memory_cache_.reset();
  CloseStorage(CacheType::kMutable);
  CloseStorage(CacheType::kProtected);
  is_open_ = false;
}

// Leaves the memory tier as it is, so values held there can still be read after their storage has
// closed.
bool DefaultCacheImpl::Close(CacheType type) {
  std::lock_guard lock(cache_lock_);
  if (!is_open_) {
    return false;
  }
  CloseStorage(type);
  return true;
}

// The list has to be written while the database is still open, so the store must come before the
// drop.
void DefaultCacheImpl::CloseStorage(CacheType type) {
  if (type == CacheType::kProtected) {
    protected_storage_.reset();
    return;
  }
  if (mutable_storage_) {
    StoreProtectedKeysAtClose();
  }
  DropMutableStorage();
}

void DefaultCacheImpl::StoreProtectedKeysAtClose() {
  // A list that did not change since it was stored has nothing to write:
  // closing it needs no memory.
  if (!protected_keys_.IsDirty() && !protected_keys_unstored_) {
    return;
  }
  // A close runs in destructors: memory that ran out costs the list's last
  // changes (the next open reads the list stored before), never the close.
  try {
    auto batch = std::make_unique<leveldb::WriteBatch>();
    const ProtectedListChange change = StoreProtectedKeyList(*batch);
    // change.bytes is not added to the byte count, because DropMutableStorage() zeroes the count
    // right afterwards.
    if (change.carried) {
      const bool applied = mutable_storage_->ApplyBatch(std::move(batch)).IsSuccessful();
      FinishProtectedKeyListStore(change, applied);
      TESK_LOG_INFO(kDefaultCacheImplLogTag, "Close(): store list of protected keys, result=%s",
                    applied ? "true" : "false");
    }
  } catch (const std::bad_alloc&) {
    ::tesk::thread::NoteOutOfMemory();
    logging::Log::LogMessage(logging::Level::kError, kDefaultCacheImplLogTag,
                             "Close: the list of protected keys was not written: out of memory");
  }
}

// Resets what was derived from the storage together with it. A list or a count left behind would
// be applied to whichever database opens next.
void DefaultCacheImpl::DropMutableStorage() {
  mutable_storage_.reset();
  mutable_storage_lru_.reset();
  protected_keys_ = ProtectedKeyList(ProtectedKeyList::Variant::kDefaultCache);
  protected_keys_stored_size_ = 0;
  protected_keys_unstored_ = false;
  mutable_storage_data_size_ = 0;
}

// Deletes the mutable data, its protections included, then builds the tiers again; the protected
// storage is only closed and reopened. If the deletion fails, the cache stays marked open but has
// no mutable storage.
bool DefaultCacheImpl::Clear() {
  std::lock_guard lock(cache_lock_);
  if (!is_open_) {
    return false;
  }
  if (memory_cache_) {
    memory_cache_->Clear();
  }
  if (mutable_storage_lru_) {
    mutable_storage_lru_->Clear();
  }
  if (mutable_storage_) {
    mutable_storage_data_size_ = 0;
    const bool cleared = mutable_storage_->Clear();
    // The folder is gone (or half gone): nothing of it is stored again,
    // and a later Open(kMutable) may try afresh.
    DropMutableStorage();
    if (!cleared) {
      return false;
    }
  }
  return SetupStorage() == OpenResult::Success;
}

void DefaultCacheImpl::Compact() {
  std::lock_guard lock(cache_lock_);
  if (mutable_storage_) {
    mutable_storage_->Compact();
  }
}

// Works only with an index, as nothing can be evicted without one. A higher limit just takes
// effect; a lower one evicts if the data has reached 90% of it. Going from 1000 to 500 with 600
// bytes held passes the mark of 450, and the target of 425 asks for 175 bytes.
std::uint64_t DefaultCacheImpl::Resize(std::uint64_t max_disk_storage) {
  std::lock_guard lock(cache_lock_);
  if (!is_open_ || !mutable_storage_ || !mutable_storage_lru_) {
    return 0;
  }
  const std::uint64_t old_size = settings_.max_disk_storage;
  // Must be set before the eviction, which reads its limit from settings_.
  settings_.max_disk_storage = max_disk_storage;
  if (max_disk_storage >= old_size) {
    return 0;
  }
  const std::uint64_t evicted = MaybeEvictData();
  // MaybeEvictData() leaves the count alone; its caller takes off what it reports.
  AddToCount(0, evicted);
  mutable_storage_->Compact();
  return evicted;
}

// For the mutable storage this is the running count that writes, deletions and evictions keep up
// to date, not a new measurement.
std::uint64_t DefaultCacheImpl::Size(CacheType type) {
  std::lock_guard lock(cache_lock_);
  if (type == CacheType::kMutable) {
    return mutable_storage_ ? mutable_storage_data_size_ : 0;
  }
  return protected_storage_ ? protected_storage_->Size() : 0;
}

}  // namespace tesk::cache
