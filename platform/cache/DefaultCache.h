#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/cache/CacheSettings.h"
#include "platform/cache/CacheType.h"
#include "platform/cache/DefaultCacheServices.h"
#include "platform/cache/KeyValueCache.h"

namespace tesk::cache {

class DefaultCacheImpl;

/// The key-value cache over a memory tier, a mutable database that evicts
/// and expires its records, and a protected database that it only reads.
/// A thin handle: every operation forwards to one shared implementation,
/// which runs each of them under one lock.
class DefaultCache : public KeyValueCache {
 public:
  /// The answer of Open.
  enum class OpenResult : int {
    /// The storages asked for are open, or have no path.
    Success = 0,
    /// A storage failed to open, or its path is missing.
    OpenDiskPathFailure = 1,
    /// The protected database is corrupted or unreadable.
    ProtectedCacheCorrupted = 2,
    /// One storage was asked for before the cache was opened.
    NotReady = 3,
  };

  /// A cache that is not open yet.
  explicit DefaultCache(CacheSettings settings = {}, DefaultCacheServices services = {});
  /// Closes the cache.
  ~DefaultCache() override;

  DefaultCache(const DefaultCache&) = delete;
  DefaultCache& operator=(const DefaultCache&) = delete;

  /// Opens the memory tier and every storage that has a path, starting over
  /// when the cache is open already. The cache counts as open afterwards,
  /// whatever the answer, and works with whatever did open.
  OpenResult Open();
  /// Adds one storage to an open cache; NotReady before Open.
  OpenResult Open(CacheType type);
  /// Stores a changed protected-key list, then closes everything.
  void Close();
  /// Closes one storage and keeps the cache open; false when it is not open.
  bool Close(CacheType type);
  /// Removes the mutable folder and opens everything again; the protected
  /// folder stays. False when the cache is not open or the removal failed.
  bool Clear();
  /// Compacts the mutable database.
  void Compact();
  /// A new byte limit for the mutable storage; a smaller one evicts at once.
  /// The bytes evicted; 0 (and no change) without an eviction index.
  std::uint64_t Resize(std::uint64_t max_disk_storage);
  /// The mutable storage's bytes as the cache counts them, or the protected
  /// database's approximate size.
  std::uint64_t Size(CacheType type) const;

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
  std::shared_ptr<DefaultCacheImpl> impl_;
};

}  // namespace tesk::cache
