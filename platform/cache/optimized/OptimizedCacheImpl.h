#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/cache/CacheError.h"
#include "platform/cache/CacheType.h"
#include "platform/cache/InMemoryCache.h"
#include "platform/cache/KeyValueCache.h"
#include "platform/cache/OptimizedCacheSettings.h"
#include "platform/cache/optimized/OnDiskStorage.h"

namespace tesk::cache {

/// The work behind OptimizedCache. The memory tier and each storage guard
/// themselves; the impl's own lock guards only its settings, which Open,
/// AttachProtected and Resize change while other calls read them. Lines go
/// out at warning under the tag "OptimizedCacheImpl".
class OptimizedCacheImpl {
 public:
  using ReadResponse = KeyValueCache::ReadResponse;
  using OperationOutcome = KeyValueCache::OperationOutcome;

  explicit OptimizedCacheImpl(OptimizedCacheSettings settings);

  OptimizedCacheImpl(const OptimizedCacheImpl&) = delete;
  OptimizedCacheImpl& operator=(const OptimizedCacheImpl&) = delete;

  std::pair<CacheError, CacheError> Open();
  void Close();
  bool Clear();
  void Compact();
  CacheError AttachProtected();
  CacheError DetachProtected();
  std::uint64_t Resize(std::uint64_t max_disk_storage);
  std::uint64_t Size(CacheType type) const;
  /// The refused write of the mutable storage, else of the protected one.
  std::optional<CacheError> RefusedWrite() const;

  ReadResponse Read(const std::string& key);
  OperationOutcome Write(const std::string& key, const SharedBytes& value, std::int64_t expiry);
  bool Put(const std::string& key, const ValueEncoder& encoder, std::int64_t expiry);
  bool Contains(const std::string& key) const;
  OperationOutcome Delete(const std::string& key);
  OperationOutcome DeleteByPrefix(const std::string& prefix);
  bool Protect(const KeyList& keys);
  bool Release(const KeyList& keys);
  bool IsProtected(const std::string& key) const;
  void Promote(const std::string& key);

  /// A storage status as the failure of an operation.
  static client::ApiError ToApiError(const CacheError& error);

 private:
  CacheError OpenProtected();
  /// The key's value and expiry from one storage; a value read goes into
  /// the memory tier. No answer when the storage is not open (kNotOpened
  /// for a caller that passes it on), so that a read past a closed
  /// protected storage copies no message.
  std::optional<CacheError> ReadFromStorage(OnDiskStorage& storage, const std::string& key, SharedBytes& value);
  /// A mutable path is set but its storage did not open: writes and
  /// removals would reach memory only and be lost.
  bool MutableFailed() const;
  /// What a write or removal answers while MutableFailed: the open's own
  /// failure when it was a full disk, which the user can act on; "Storage
  /// is not opened" (kPreconditionFailed) for any other.
  client::ApiError MutableNotOpened() const;
  /// Drops the key from memory, or every entry under it when it is no key
  /// there.
  void DropFromMemory(const KeyList& keys);
  std::int64_t NowSeconds() const;

  mutable std::mutex settings_mutex_;
  OptimizedCacheSettings settings_;
  std::shared_ptr<port::InMemoryCache> memory_cache_;
  std::shared_ptr<OnDiskStorage> mutable_storage_;
  std::shared_ptr<OnDiskStorage> protected_storage_;
  /// Open was called and not followed by Close.
  std::atomic<bool> opened_{false};
  /// The mutable storage's answer to the last Open; guarded by
  /// settings_mutex_.
  CacheError mutable_open_result_;
};

}  // namespace tesk::cache
