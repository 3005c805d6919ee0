/*
 * Routes reads and writes between the main cache and a separately opened protected cache, and owns
 * the catalogs made over either. Reads use the protected cache while it is set and the main cache
 * otherwise; writes are refused while the lock count is 0. The first Lock detaches the protected
 * storage from the main cache and opens it as a cache of its own, and the last Release closes it
 * and attaches it again. mutex_ guards the count, the protected cache pointer, the catalog list
 * and the online flag; transition_mutex_, taken before it, keeps lock changes apart.
 */
#include "mapsdk/catalog/CacheHelper.h"

#include <optional>
#include <sstream>
#include <string>
#include <utility>

#include "mapsdk/catalog/Catalog.h"
#include "mapsdk/catalog/UpdateRepository.h"
#include "platform/cache/generalized/GeneralizedCache.h"
#include "platform/core/log/Log.h"
#include "platform/core/thread/TaskFailure.h"

namespace tesk::quellan::datastore {
namespace {

constexpr const char* kCacheHelperLogTag = "CacheHelper";

cache::KeyValueCache::OperationOutcome PreconditionFailed() {
  return client::ApiError(client::ErrorCode::kPreconditionFailed, "Precondition failed", false);
}

}  // namespace

CacheHelper::CacheHelper(std::shared_ptr<GeneralizedCache> cache, const DataStoreServerSettings& settings,
                         std::uint8_t open_options)
    : cache_(std::move(cache)), settings_(settings), open_options_(open_options) {}

CacheHelper::~CacheHelper() {
  std::lock_guard transition(transition_mutex_);
  std::unique_lock lock(mutex_);
  if (protected_cache_ && lock_count_ > 0) {
    const std::optional<std::string>& folder = settings_.cache_settings.disk_path_protected;
    TESK_LOG_WARNING(kCacheHelperLogTag, "Cache is still in use, folder=%s", folder ? folder->c_str() : "");
    // Zeroed before the release, which may let go of the mutex: a write that slips in then is
    // refused instead of reaching a cache about to close.
    lock_count_ = 0;
    // Nothing may leave a destructor: a release that runs out of memory (the
    // main cache opens its protected storage again) is logged, and the main
    // cache then goes on without it.
    thread::RunOrFail(
        kCacheHelperLogTag, "The release of a protected cache still in use", [&] { ReleaseCache(lock); },
        [](const std::string& /*cause, logged*/) {});
    // An exception can leave ReleaseCache while it has the mutex unlocked, and the unlock further
    // down throws on a lock that is not held.
    if (!lock.owns_lock()) {
      lock.lock();
    }
  }
  // Catalogs made without the lock and never handed back go with the list;
  // each waits for its own requests.
  Catalogs catalogs = std::move(catalogs_);
  lock.unlock();
  catalogs.clear();
}

// Reads need no Lock(). The shared lock lets them run side by side and keeps the chosen cache from
// being closed under them.
cache::SharedBytes CacheHelper::Get(const std::string& key) {
  std::shared_lock lock(mutex_);
  return CacheInUse().Get(key);
}

CacheHelper::ReadResponse CacheHelper::Read(const std::string& key) {
  std::shared_lock lock(mutex_);
  return CacheInUse().Read(key);
}

bool CacheHelper::Put(const std::string& key, cache::SharedBytes value) {
  std::unique_lock lock(mutex_);
  // A count above 0 seen under the mutex means that Open has succeeded, so protected_cache_ can be
  // used without a null check.
  if (lock_count_ == 0) {
    TESK_LOG_ERROR(kCacheHelperLogTag, "Write to protected cache only possible after Lock()");
    return false;
  }
  return protected_cache_->Put(key, std::move(value), cache::KeyValueCache::kDefaultExpiry);
}

CacheHelper::OperationOutcome CacheHelper::Write(const std::string& key, cache::SharedBytes value) {
  std::unique_lock lock(mutex_);
  if (lock_count_ == 0) {
    TESK_LOG_ERROR(kCacheHelperLogTag, "Write to protected cache only possible after Lock()");
    return PreconditionFailed();
  }
  return protected_cache_->Write(key, value, cache::KeyValueCache::kDefaultExpiry);
}

bool CacheHelper::Remove(const std::string& key) {
  std::unique_lock lock(mutex_);
  if (lock_count_ == 0) {
    TESK_LOG_ERROR(kCacheHelperLogTag, "Remove from protected cache only possible after Lock()");
    return false;
  }
  return protected_cache_->Remove(key);
}

CacheHelper::OperationOutcome CacheHelper::Delete(const std::string& key) {
  std::unique_lock lock(mutex_);
  if (lock_count_ == 0) {
    TESK_LOG_ERROR(kCacheHelperLogTag, "Remove from protected cache only possible after Lock()");
    return PreconditionFailed();
  }
  return protected_cache_->Delete(key);
}

bool CacheHelper::Contains(const std::string& key) {
  std::shared_lock lock(mutex_);
  return CacheInUse().Contains(key);
}

// The function runs under the shared lock, so it should work on the cache it is given: a call from
// it to Put, Lock or another method that takes the mutex can deadlock.
void CacheHelper::Execute(const CacheFunction& function) {
  if (!function) {
    return;
  }
  std::shared_lock lock(mutex_);
  function(CacheInUse());
}

// The mutex covers the choice, not the use. A pointer to the protected cache must be dropped
// before the last Release, which closes that cache.
GeneralizedCache* CacheHelper::GetCache() {
  std::shared_lock lock(mutex_);
  return &CacheInUse();
}

bool CacheHelper::IsLocked() {
  std::shared_lock lock(mutex_);
  return lock_count_ > 0;
}

Error CacheHelper::Lock() {
  std::lock_guard transition(transition_mutex_);
  std::unique_lock lock(mutex_);
  // The first call goes from 0 to 1 and opens; a second goes from 1 to 2 and returns at once. A
  // failed call leaves the count at 0, so it must not be paired with a Release.
  if (++lock_count_ > 1) {
    return Error::kNone;
  }
  Error error = Error::kNone;
  try {
    error = Open(lock);
  } catch (...) {
    // An open that threw (out of memory) took no lock: the next caller
    // opens again instead of finding a lock that nothing holds.
    lock_count_ = 0;
    throw;
  }
  if (error != Error::kNone) {
    lock_count_ = 0;
    TESK_LOG_WARNING(kCacheHelperLogTag, "Failed to lock cache, open_error=%s", ErrorToString(error).c_str());
  }
  return error;
}

void CacheHelper::Release() {
  std::lock_guard transition(transition_mutex_);
  std::unique_lock lock(mutex_);
  if (lock_count_ == 0) {
    TESK_LOG_WARNING(kCacheHelperLogTag, "Attempt to release not locked cache");
    return;
  }
  // From 2 to 1 the cache stays open for the other holder; from 1 to 0 it closes.
  if (--lock_count_ == 0) {
    ReleaseCache(lock);
  }
}

void CacheHelper::SetOnline(bool online) {
  std::unique_lock lock(mutex_);
  // The list and the flag change under one hold of the mutex, so a catalog added at the same time
  // is either in the list or starts with the new flag.
  for (const auto& catalog : catalogs_) {
    catalog->SetOnline(online);
  }
  online_ = online;
}

Error CacheHelper::ClearProtectedCache() {
  Lock();
  Error result = Error::kNone;
  {
    std::unique_lock lock(mutex_);
    // The Lock above counts too, so 1 means no other holder. With one other holder the count is 2,
    // and after a failed Lock it is 0: both end as kNotReady.
    if (lock_count_ != 1) {
      TESK_LOG_ERROR(kCacheHelperLogTag, "Protected cache clear failed, cache in use");
      result = Error::kNotReady;
    } else if (!protected_cache_) {
      TESK_LOG_ERROR(kCacheHelperLogTag, "Protected cache clear failed, cache is invalid");
      result = Error::kUnknown;
    } else if (!protected_cache_->Clear()) {
      TESK_LOG_ERROR(kCacheHelperLogTag, "Protected cache clear failed, GeneralizedCache issue");
      result = Error::kUnknown;
    }
  }
  // The write takes the mutex again through Write.
  if (result == Error::kNone && settings_.political_view_iso_id) {
    const Error error = UpdateRepository<AbstractCacheHelper>(this).PutPoliticalView(*settings_.political_view_iso_id);
    if (error != Error::kNone) {
      TESK_LOG_ERROR(kCacheHelperLogTag, "Protected cache clear failed, could not put political view, error=%s",
                     ErrorToString(error).c_str());
      result = error;
    }
  }
  Release();
  return result;
}

void CacheHelper::Optimize() {
  std::unique_lock lock(mutex_);
  if (!protected_cache_) {
    TESK_LOG_ERROR(kCacheHelperLogTag, "Cache optimization failed, cache is invalid");
    return;
  }
  protected_cache_->Compact();
}

std::uint64_t CacheHelper::GetSize(cache::CacheType kind) {
  if (kind == cache::CacheType::kMutable) {
    return cache_->Size(cache::CacheType::kMutable);
  }
  std::unique_lock lock(mutex_);
  if (protected_cache_) {
    // Open gives the protected folder to this cache as its mutable storage, so its size is found
    // under that kind.
    return protected_cache_->Size(cache::CacheType::kMutable);
  }
  return cache_->Size(cache::CacheType::kProtected);
}

std::shared_ptr<GeneralizedCache> CacheHelper::CreateGeneralizedCache(cache::GeneralizedCacheSettings settings) {
  return std::make_shared<GeneralizedCache>(std::move(settings));
}

Error CacheHelper::Open(std::unique_lock<std::shared_mutex>& lock) {
  const auto& path = settings_.cache_settings.disk_path_protected;
  if (!path || path->empty()) {
    TESK_LOG_WARNING(kCacheHelperLogTag, "Cannot open, empty protected cache path");
    return Error::kInvalidArgument;
  }
  // The main cache has to let go of the folder first, as the cache opened below takes the same
  // one.
  if (!cache_->DetachProtected()) {
    TESK_LOG_ERROR(kCacheHelperLogTag, "Cannot open, failed to detach underlying protected cache");
    return Error::kUnknown;
  }

  cache::GeneralizedCacheSettings settings;
  settings.disk_path_mutable = *path;
  // The largest 64-bit value, together with kEvictionNone below, keeps the amount stored from
  // pushing entries out.
  settings.max_disk_storage = ~std::uint64_t{0};
  settings.max_chunk_size = settings_.cache_settings.max_chunk_size;
  settings.enforce_immediate_flush = false;
  settings.max_file_size = settings_.cache_settings.max_file_size;
  settings.max_memory_cache_size = 0;
  settings.open_options = static_cast<cache::OpenOptions>(open_options_);
  settings.eviction_policy = cache::kEvictionNone;
  settings.compression = settings_.cache_settings.compression;
  settings.disk_path_protected.reset();
  settings.compatibility_mode = settings_.compatibility_mode;
  settings.persist_protected_keys = settings_.optimized_cache_flag;

  protected_cache_ = CreateGeneralizedCache(std::move(settings));
  const Error error = protected_cache_ ? protected_cache_->Open() : Error::kPreconditionFailed;
  if (error != Error::kNone) {
    TESK_LOG_WARNING(kCacheHelperLogTag, "Failed to open cache, open_error=%s", ErrorToString(error).c_str());
    // Never opened: no reader may reach it while the catalogs are released.
    lock_count_ = 0;
    if (protected_cache_) {
      protected_cache_->Close();
      protected_cache_.reset();
    }
    // protected_cache_ is empty by now, so this call only releases the catalogs and attaches the
    // main cache's protected storage again.
    ReleaseCache(lock);
  }
  return error;
}

// Takes the mutex held and returns with it held, but may let go in between, so guarded state that
// a caller read before the call must be read again. Callers hold transition_mutex_ as well.
void CacheHelper::ReleaseCache(std::unique_lock<std::shared_mutex>& lock) {
  // Taken out of the member first: while the mutex is free below, ReleaseCatalog finds none of
  // them and so cannot destroy one that is being awaited.
  Catalogs catalogs = std::move(catalogs_);
  catalogs_.clear();
  for (const auto& catalog : catalogs) {
    std::ostringstream line;
    line << "ReleaseCache" << "(" << static_cast<const void*>(this) << ") " << "Catalog was not properly released"
         << ", " << "vkn" << "=" << catalog->GetVkn().ToString() << ", " << "version" << "="
         << catalog->GetVersion();
    TESK_LOG_WARNING(kCacheHelperLogTag, "%s", line.str().c_str());
  }
  if (!catalogs.empty()) {
    // The cancelled requests may need reads of the non-blockable cache to
    // finish, and those take the mutex: wait without it. The transition
    // mutex keeps every Lock and Release out meanwhile.
    lock.unlock();
    for (const auto& catalog : catalogs) {
      catalog->CancelPendingRequestsAndWait();
    }
    catalogs.clear();
    lock.lock();
  }
  if (protected_cache_) {
    // Closed before the main cache attaches its protected storage, since both use the same folder.
    protected_cache_->Close();
    protected_cache_.reset();
  }
  if (!cache_->AttachProtected()) {
    TESK_LOG_ERROR(kCacheHelperLogTag, "Cannot release cache, failed to attach underlying protected cache");
  }
}

// The caller must hold mutex_, at least shared, since Lock and Release replace protected_cache_
// under it.
GeneralizedCache& CacheHelper::CacheInUse() const { return protected_cache_ ? *protected_cache_ : *cache_; }

}  // namespace tesk::quellan::datastore
