#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/cache/CacheError.h"
#include "platform/cache/CacheType.h"
#include "platform/cache/KeyValueCache.h"
#include "platform/cache/OptimizedCacheSettings.h"

namespace tesk::cache {

class OptimizedCacheImpl;

/// The key-value cache of the optimized format: a memory tier in front of
/// a protected and a mutable on-disk storage, each in a directory of its
/// own. Reads try memory, then the protected storage, then the mutable
/// one; writes and removals go to memory and the mutable storage. A thin
/// handle over one shared implementation.
class OptimizedCache : public KeyValueCache {
 public:
  /// Closed; creates the platform's file system when the settings have
  /// none.
  explicit OptimizedCache(OptimizedCacheSettings settings);
  ~OptimizedCache() override;

  OptimizedCache(const OptimizedCache&) = delete;
  OptimizedCache& operator=(const OptimizedCache&) = delete;

  /// Closes, then opens the storages that have a path: the mutable
  /// storage's status first, the protected storage's second. A protected
  /// storage that cannot be opened for writing (kIOError) is opened
  /// read-only, now and at every later open. A storage whose database
  /// another process holds is in use (kIOError "Database in use by another
  /// storage or process"): never read without the lock, and when it is the
  /// mutable one the protected storage is left alone as well.
  std::pair<CacheError, CacheError> Open();
  void Close();
  /// Empties the memory tier and clears the mutable storage; the protected
  /// storage stays.
  bool Clear();
  void Compact();
  /// Opens the protected storage of an open cache again.
  CacheError AttachProtected();
  /// Closes the protected storage only; always kOk.
  CacheError DetachProtected();
  /// A new size limit for the mutable storage; the bytes a smaller one
  /// evicted.
  std::uint64_t Resize(std::uint64_t max_disk_storage);
  std::uint64_t Size(CacheType type) const;
  /// The write a storage refused, which stops every later write to it
  /// until the cache is opened again (kIOError, or kNoSpaceLeft for a full
  /// disk), or else a read the system failed since then; none while reads
  /// and writes go through.
  std::optional<CacheError> RefusedWrite() const;

  bool Put(const std::string& key, SharedBytes value, std::int64_t expiry) override;
  bool Put(const std::string& key, const boost::any& value, const ValueEncoder& encoder,
           std::int64_t expiry) override;
  SharedBytes Get(const std::string& key) override;
  boost::any Get(const std::string& key, const ValueDecoder& decoder) override;
  bool Remove(const std::string& key) override;
  bool RemoveKeysWithPrefix(const std::string& prefix) override;
  bool Contains(const std::string& key) const override;
  bool Protect(const KeyList& keys) override;
  bool Release(const KeyList& keys) override;
  bool IsProtected(const std::string& key) const override;
  void Promote(const std::string& key) override;
  ReadResponse Read(const std::string& key) override;
  OperationOutcome Write(const std::string& key, const SharedBytes& value, std::int64_t expiry) override;
  OperationOutcome Delete(const std::string& key) override;
  OperationOutcome DeleteByPrefix(const std::string& prefix) override;

 private:
  std::shared_ptr<OptimizedCacheImpl> impl_;
};

}  // namespace tesk::cache
