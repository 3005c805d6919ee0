#include "platform/cache/optimized/OptimizedCacheImpl.h"

#include <limits>

#include "platform/cache/ExpiryRecord.h"
#include "platform/cache/FileSystemPosix.h"
#include "platform/cache/SystemEnv.h"
#include "platform/cache/optimized/StorageFiles.h"
#include "platform/cache/optimized/src/StorageLog.h"
#include "platform/core/thread/OutOfMemory.h"

namespace tesk::cache {

using client::ApiError;
using client::ApiNoResult;
using client::ErrorCode;
using logging::Level;
using storage_detail::kNever;

namespace {

const std::string kOptimizedCacheImplLogTag = "OptimizedCacheImpl";

template <typename Build>
void Warn(Build&& build) {
  storage_detail::Log(Level::kWarning, kOptimizedCacheImplLogTag, std::forward<Build>(build));
}

ApiError InvalidArgument() { return ApiError(ErrorCode::kInvalidArgument, "Invalid argument"); }

const CacheError kNotOpened(StorageStatus::kPreconditionFailed, "Storage is not opened");

}  // namespace

OptimizedCacheImpl::OptimizedCacheImpl(OptimizedCacheSettings settings) : settings_(std::move(settings)) {
  if (!settings_.file_system) {
    settings_.file_system = std::make_shared<FileSystemPosix>();
  }
  if (settings_.max_memory_cache_size != 0) {
    // The memory tier runs on the storages' clock, so that both agree on
    // what has expired.
    std::shared_ptr<FileSystem> files = settings_.file_system;
    memory_cache_ = std::make_shared<port::InMemoryCache>(
        settings_.max_memory_cache_size, port::InMemoryCache::DefaultCacheCost(),
        [files] { return files->NowMicroseconds() / 1000000; });
  }
  // Made first also when the caller gives its own environment: every
  // leveldb::Options made later makes leveldb's default environment, and
  // only SystemEnv makes it where running out of memory ends named.
  leveldb::Env* const system_env = SystemEnv::Instance();
  leveldb::Env* env = settings_.storage_env != nullptr ? settings_.storage_env : system_env;
  mutable_storage_ = std::make_shared<OnDiskStorage>(settings_, OnDiskStorage::Kind::Mutable, env);
  protected_storage_ = std::make_shared<OnDiskStorage>(settings_, OnDiskStorage::Kind::Protected, env);
}

ApiError OptimizedCacheImpl::ToApiError(const CacheError& error) {
  ErrorCode code = ErrorCode::kCacheIO;
  switch (error.code) {
    case StorageStatus::kPreconditionFailed:
      code = ErrorCode::kPreconditionFailed;
      break;
    case StorageStatus::kNotFound:
    case StorageStatus::kExpired:
      code = ErrorCode::kNotFound;
      break;
    case StorageStatus::kInvalidArgument:
      code = ErrorCode::kInvalidArgument;
      break;
    case StorageStatus::kNoSpaceLeft:
      code = ErrorCode::kNoSpaceLeft;
      break;
    case StorageStatus::kUnknown:
      code = ErrorCode::kUnknown;
      break;
    default:
      break;
  }
  return ApiError(code, CacheErrorToString(error));
}

std::pair<CacheError, CacheError> OptimizedCacheImpl::Open() {
  Close();
  CacheError mutable_status;
  if (settings_.disk_path_mutable) {
    mutable_status = mutable_storage_->Open();
  }
  // A folder whose mutable storage another process holds is that process's:
  // its protected storage is not locked or read from here either, so the
  // holder may close and reopen it at any time.
  CacheError protected_status =
      mutable_storage_->HeldElsewhere()
          ? CacheError(StorageStatus::kIOError, "Not opened, the mutable storage is in use by another process")
          : OpenProtected();
  {
    const std::lock_guard<std::mutex> lock(settings_mutex_);
    mutable_open_result_ = mutable_status;
  }
  opened_ = true;
  return {std::move(mutable_status), std::move(protected_status)};
}

CacheError OptimizedCacheImpl::OpenProtected() {
  if (!settings_.disk_path_protected) {
    return CacheError();
  }
  const std::lock_guard<std::mutex> lock(settings_mutex_);
  const bool read_only = (settings_.open_options & kOpenReadOnly) != 0;
  CacheError status = protected_storage_->Open();
  // A database in use is its holder's: never read without the lock.
  // A folder whose database could not even be made (its first MANIFEST or
  // CURRENT refused) holds nothing to read: the refusal is the answer, the
  // system's reason and no damage. Nor is an open that ran out of memory a
  // sign of another holder: read-only, it would find the folder it never
  // finished making and call it missing or damaged; the shortage is the
  // answer, and a later open tries for writing again.
  if (status.code == StorageStatus::kIOError && !read_only && !protected_storage_->HeldElsewhere() &&
      !thread::NamesOutOfMemory(status.message) &&
      CurrentFileExists(*settings_.file_system, *settings_.disk_path_protected)) {
    // Someone else may hold the folder: reading it is still worth it, now
    // and at every later open.
    settings_.open_options = settings_.open_options | kOpenReadOnly;
    const CacheError writable = std::move(status);
    status = protected_storage_->Open(settings_.open_options);
    if (status.code != StorageStatus::kOk && status.code != StorageStatus::kRepaired) {
      // What the read-only open met follows from the refused one: the
      // answer keeps the system's reason for that.
      status.message += " (opening for writing: " + CacheErrorToString(writable) + ")";
    }
  }
  return status;
}

void OptimizedCacheImpl::Close() {
  if (memory_cache_) {
    memory_cache_->Clear();
  }
  mutable_storage_->Close();
  protected_storage_->Close();
  opened_ = false;
}

bool OptimizedCacheImpl::Clear() {
  if (memory_cache_) {
    memory_cache_->Clear();
  }
  if (mutable_storage_->IsValid()) {
    return mutable_storage_->Clear().code == StorageStatus::kOk;
  }
  return memory_cache_ != nullptr;
}

void OptimizedCacheImpl::Compact() {
  if (mutable_storage_->IsValid()) {
    mutable_storage_->Compact();
  }
}

CacheError OptimizedCacheImpl::AttachProtected() {
  const void* self = this;
  if (protected_storage_->IsValid()) {
    Warn([&] {
      return StorageLogLine("AttachProtected")
          .Arg(self)
          .Arg(settings_.disk_path_protected.value_or(std::string()))
          .Text("Can't attach, storage is valid");
    });
    return CacheError();
  }
  if (!settings_.disk_path_protected) {
    Warn([&] { return StorageLogLine("AttachProtected").Arg(self).Text("Path is empty"); });
    return CacheError(StorageStatus::kPreconditionFailed, "Path is empty");
  }
  // Values read from the old protected folder may stay in memory otherwise.
  if (memory_cache_) {
    memory_cache_->Clear();
  }
  return OpenProtected();
}

CacheError OptimizedCacheImpl::DetachProtected() {
  protected_storage_->Close();
  return CacheError();
}

std::uint64_t OptimizedCacheImpl::Resize(std::uint64_t max_disk_storage) {
  {
    const std::lock_guard<std::mutex> lock(settings_mutex_);
    settings_.max_disk_storage = max_disk_storage;
  }
  // A larger limit must reach the storage too, or it goes on evicting at
  // the old one; it answers 0 then.
  return mutable_storage_->Resize(max_disk_storage);
}

std::uint64_t OptimizedCacheImpl::Size(CacheType type) const {
  return type == CacheType::kProtected ? protected_storage_->Size() : mutable_storage_->Size();
}

std::optional<CacheError> OptimizedCacheImpl::RefusedWrite() const {
  if (std::optional<CacheError> refused = mutable_storage_->RefusedWrite()) {
    return refused;
  }
  return protected_storage_->RefusedWrite();
}

std::int64_t OptimizedCacheImpl::NowSeconds() const { return settings_.file_system->NowMicroseconds() / 1000000; }

bool OptimizedCacheImpl::MutableFailed() const {
  return opened_ && settings_.disk_path_mutable && !mutable_storage_->IsValid();
}

client::ApiError OptimizedCacheImpl::MutableNotOpened() const {
  const std::lock_guard<std::mutex> lock(settings_mutex_);
  return ToApiError(mutable_open_result_.code == StorageStatus::kNoSpaceLeft ? mutable_open_result_ : kNotOpened);
}

OptimizedCacheImpl::ReadResponse OptimizedCacheImpl::Read(const std::string& key) {
  if (key.empty()) {
    const void* self = this;
    Warn([&] { return StorageLogLine("Read").Arg(self).Arg(key).Text("Invalid key"); });
    return InvalidArgument();
  }
  if (memory_cache_) {
    const boost::any held = memory_cache_->Get(key);
    if (const SharedBytes* bytes = boost::any_cast<SharedBytes>(&held)) {
      Promote(key);
      return *bytes;
    }
  }
  SharedBytes value;
  const std::optional<CacheError> from_protected = ReadFromStorage(*protected_storage_, key, value);
  if (from_protected && from_protected->code == StorageStatus::kOk) {
    return value;
  }
  // A read the system refused the protected storage leaves the key's value
  // unknown: it is no miss there, whatever the mutable storage holds.
  if (from_protected &&
      (from_protected->code == StorageStatus::kIOError || from_protected->code == StorageStatus::kNoSpaceLeft)) {
    return ToApiError(*from_protected);
  }
  const std::optional<CacheError> status = ReadFromStorage(*mutable_storage_, key, value);
  if (!status) {
    return ToApiError(kNotOpened);
  }
  if (status->code == StorageStatus::kOk) {
    return value;
  }
  return ToApiError(*status);
}

std::optional<CacheError> OptimizedCacheImpl::ReadFromStorage(OnDiskStorage& storage, const std::string& key,
                                                              SharedBytes& value) {
  std::int64_t expiry = kNever;
  std::optional<CacheError> read = storage.GetIfOpen(key, value, expiry);
  if (read && read->code == StorageStatus::kOk && memory_cache_ && value && !value->empty()) {
    const std::int64_t time_left =
        expiry == kNever || storage.IsProtectedKey(key) ? kNever : ExpiryRecord::TimeLeft(expiry, NowSeconds());
    memory_cache_->Put(key, value, time_left, value->size());
  }
  return read;
}

OptimizedCacheImpl::OperationOutcome OptimizedCacheImpl::Write(const std::string& key, const SharedBytes& value,
                                                               std::int64_t expiry) {
  const void* self = this;
  if (key.empty() || !value || value->empty()) {
    Warn([&] {
      return StorageLogLine("Write")
          .Arg(self)
          .Arg(key)
          .Arg(static_cast<const void*>(value.get()))
          .Arg(std::uint64_t{value ? value->size() : 0})
          .Text("Invalid input");
    });
    return InvalidArgument();
  }
  if (MutableFailed()) {
    // The value would live in memory only and be gone at exit.
    return MutableNotOpened();
  }
  const bool storage_open = mutable_storage_->IsValid();
  if (storage_open) {
    // The memory tier follows the disk: a refused write must not be served
    // from it, so it learns the value only once the storage took it.
    const CacheError status = mutable_storage_->Put(key, value, expiry);
    if (status.code != StorageStatus::kOk) {
      if (memory_cache_) {
        memory_cache_->Remove(key);
      }
      return ToApiError(status);
    }
  }
  if (memory_cache_) {
    const std::int64_t time_to_live = storage_open && mutable_storage_->IsProtectedKey(key) ? kNever : expiry;
    const bool stored = memory_cache_->Put(key, value, time_to_live, value->size());
    if (!stored && settings_.max_memory_cache_size < value->size() && !storage_open) {
      Warn([&] {
        return StorageLogLine("Write")
            .Arg(self)
            .Arg(key)
            .Arg(std::uint64_t{value->size()})
            .Text("Can't store value in memory cache");
      });
    }
  }
  return ApiNoResult();
}

bool OptimizedCacheImpl::Put(const std::string& key, const ValueEncoder& encoder, std::int64_t expiry) {
  const std::string text = encoder ? encoder() : std::string();
  if (key.empty() || text.empty()) {
    const void* self = this;
    Warn([&] {
      return StorageLogLine("Put")
          .Arg(self)
          .Arg(key)
          .Arg(std::uint64_t{text.size()})
          .Text("Put with encoder failed, invalid input");
    });
    return false;
  }
  return Write(key, std::make_shared<std::vector<std::uint8_t>>(text.begin(), text.end()), expiry).IsSuccessful();
}

bool OptimizedCacheImpl::Contains(const std::string& key) const {
  const bool protected_open = protected_storage_->IsValid();
  const bool mutable_open = mutable_storage_->IsValid();
  if (protected_open || mutable_open) {
    return (protected_open && protected_storage_->Contains(key)) || (mutable_open && mutable_storage_->Contains(key));
  }
  return memory_cache_ && memory_cache_->Contains(key);
}

OptimizedCacheImpl::OperationOutcome OptimizedCacheImpl::Delete(const std::string& key) {
  if (MutableFailed()) {
    return MutableNotOpened();
  }
  if (!mutable_storage_->IsValid()) {
    if (memory_cache_) {
      memory_cache_->Remove(key);
    }
    return ApiNoResult();
  }
  const CacheError status = mutable_storage_->Remove(key);
  if (status.code != StorageStatus::kOk && status.code != StorageStatus::kNotFound) {
    return ToApiError(status);
  }
  if (memory_cache_) {
    memory_cache_->Remove(key);
  }
  return ApiNoResult();
}

OptimizedCacheImpl::OperationOutcome OptimizedCacheImpl::DeleteByPrefix(const std::string& prefix) {
  if (MutableFailed()) {
    return MutableNotOpened();
  }
  if (memory_cache_) {
    // Without an open storage nothing is protected: the memory tier is all
    // there is, and its entries go.
    memory_cache_->RemoveKeysWithPrefix(
        prefix, [this](const std::string& key) { return mutable_storage_->IsProtectedKey(key); });
  }
  if (!mutable_storage_->IsValid()) {
    return ApiNoResult();
  }
  const CacheError status = mutable_storage_->RemoveKeysWithPrefix(prefix);
  if (status.code != StorageStatus::kOk) {
    return ToApiError(status);
  }
  return ApiNoResult();
}

bool OptimizedCacheImpl::Protect(const KeyList& keys) {
  if (!mutable_storage_->IsValid() || !mutable_storage_->Protect(keys)) {
    return false;
  }
  DropFromMemory(keys);
  return true;
}

bool OptimizedCacheImpl::Release(const KeyList& keys) {
  if (!mutable_storage_->IsValid() || !mutable_storage_->Release(keys)) {
    return false;
  }
  DropFromMemory(keys);
  return true;
}

void OptimizedCacheImpl::DropFromMemory(const KeyList& keys) {
  if (!memory_cache_) {
    return;
  }
  for (const std::string& key : keys) {
    if (!memory_cache_->Remove(key)) {
      memory_cache_->RemoveKeysWithPrefix(key);
    }
  }
}

bool OptimizedCacheImpl::IsProtected(const std::string& key) const {
  return mutable_storage_->IsValid() && mutable_storage_->IsProtectedKey(key);
}

void OptimizedCacheImpl::Promote(const std::string& key) { mutable_storage_->Promote(key); }

}  // namespace tesk::cache
