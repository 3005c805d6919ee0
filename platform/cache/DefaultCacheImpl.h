#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <boost/any.hpp>
#include <leveldb/write_batch.h>

#include "platform/cache/CacheSettings.h"
#include "platform/cache/CacheType.h"
#include "platform/cache/DefaultCache.h"
#include "platform/cache/DefaultCacheServices.h"
#include "platform/cache/DiskCache.h"
#include "platform/cache/ExpiryRecord.h"
#include "platform/cache/InMemoryCache.h"
#include "platform/cache/KeyValueCache.h"
#include "platform/cache/ProtectedKeyList.h"
#include "platform/cache/StorageSettings.h"
#include "platform/core/utils/LruCache.h"

namespace tesk::cache {

/// The state and the operations behind DefaultCache. Every public operation
/// holds cache_lock_ from start to end; the private steps run only under
/// it and call each other directly, never through a public operation.
///
/// A read looks in memory, then in the protected database, then in the
/// mutable one, and purges a mutable record it finds expired. A write goes
/// to memory and, as one batch, to the mutable database, after eviction has
/// made room. Eviction takes only keys of the eviction index, which holds
/// every mutable key that is neither protected nor internal.
class DefaultCacheImpl {
 public:
  using OpenResult = DefaultCache::OpenResult;
  using ReadResponse = KeyValueCache::ReadResponse;
  using OperationOutcome = KeyValueCache::OperationOutcome;

  static constexpr std::int64_t kNoExpiry = ExpiryRecord::kNoExpiry;

  DefaultCacheImpl(CacheSettings settings, DefaultCacheServices services);
  ~DefaultCacheImpl();

  DefaultCacheImpl(const DefaultCacheImpl&) = delete;
  DefaultCacheImpl& operator=(const DefaultCacheImpl&) = delete;

  OpenResult Open();
  OpenResult Open(CacheType type);
  void Close();
  bool Close(CacheType type);
  bool Clear();
  void Compact();
  std::uint64_t Resize(std::uint64_t max_disk_storage);
  std::uint64_t Size(CacheType type);

  bool Put(const std::string& key, const boost::any& value, const ValueEncoder& encoder, std::int64_t expiry);
  ReadResponse Read(const std::string& key);
  boost::any Get(const std::string& key, const ValueDecoder& decoder);
  bool Contains(const std::string& key);
  void Promote(const std::string& key);
  OperationOutcome Write(const std::string& key, const SharedBytes& value, std::int64_t expiry);
  OperationOutcome Delete(const std::string& key);
  OperationOutcome DeleteByPrefix(const std::string& prefix);

  bool Protect(const KeyList& keys);
  bool Release(const KeyList& keys);
  bool IsProtected(const std::string& key);

 private:
  /// What the eviction index knows of a key.
  struct LruValue {
    /// The length of its value; 0 while only its expiry record was seen.
    std::uint64_t size = 0;
    /// Absolute seconds since 1970, or kNoExpiry.
    std::int64_t expiry = kNoExpiry;
  };
  using MutableLru = utils::LruCache<std::string, LruValue>;

  /// The answer of one eviction portion.
  struct EvictionResult {
    /// Records evicted, expiry records not counted.
    std::uint32_t count = 0;
    /// Bytes accounted as evicted.
    std::uint64_t size = 0;
  };
  /// The index entries a portion put into its batch. They leave the index
  /// only once the batch is applied, so a refused batch leaves them
  /// readable and evictable.
  using Victims = std::vector<MutableLru::iterator>;
  using PortionOperation = EvictionResult (DefaultCacheImpl::*)(leveldb::WriteBatch&, std::uint64_t, Victims&);

  /// The bytes a key's records already hold in the mutable database.
  struct StoredRecord {
    std::uint64_t bytes = 0;
    bool has_expiry_record = false;
  };

  /// A change of the protected-key record that a batch carries.
  struct ProtectedListChange {
    bool carried = false;
    /// Signed change of the stored bytes.
    std::int64_t bytes = 0;
    /// The record's length once the batch is applied.
    std::uint64_t stored_size = 0;
  };

  // Storages and opening.
  std::int64_t Now() const { return services_.now(); }
  std::unique_ptr<DiskCache> NewStorage() const;
  StorageSettings MutableStorageSettings() const;
  static StorageSettings ProtectedStorageSettings();
  OpenResult SetupStorage();
  OpenResult SetupMutableStorage();
  OpenResult SetupProtectedStorage();
  /// Reads the stored list into protected_keys_; false when its read failed
  /// (a missing list is an empty one).
  bool LoadProtectedKeys();
  void CloseStorage(CacheType type);
  /// Writes a protected-key list that changed since it was stored; out of
  /// memory logs its loss instead. Needs no memory when it did not change.
  void StoreProtectedKeysAtClose();
  /// Forgets the mutable storage, its index and its list without storing.
  void DropMutableStorage();

  // Values and expiry.
  std::int64_t GetTimeToExpiry(const std::string& key, const DiskCache& storage) const;
  std::int64_t GetExpiryForMemoryCache(const std::string& key, std::int64_t expiry) const;
  void PutMemoryCache(const std::string& key, const boost::any& value, std::int64_t expiry, std::uint64_t size);
  /// After a write to the mutable storage: the memory tier takes the value
  /// when it was `stored`, else it drops the key.
  void SettleMemoryCache(const std::string& key, const boost::any& value, std::int64_t expiry, std::uint64_t size,
                         bool stored);
  OperationOutcome PutMutableCache(const std::string& key, std::string_view bytes, std::int64_t expiry);
  StoredRecord FindStoredRecord(const std::string& key) const;
  OperationOutcome PurgeDiskItem(const std::string& key, DiskCache& storage, std::uint64_t& removed_size);
  DiskCache::ReadResult GetFromDiskCache(const std::string& key, std::int64_t& time_left);
  void AddToCount(std::uint64_t grow, std::uint64_t shrink);

  // Eviction index and eviction.
  void InitializeLru();
  bool AddKeyLru(std::string_view key, std::string_view value);
  bool PromoteKeyLru(const std::string& key);
  bool RemoveKeyLru(const std::string& key);
  void RemoveKeysWithPrefixLru(const std::string& prefix);
  std::uint64_t MaybeEvictData();
  void RunEvictionPhase(PortionOperation operation, std::uint64_t& to_evict, EvictionResult& total);
  EvictionResult EvictExpiredDataPortion(leveldb::WriteBatch& batch, std::uint64_t target, Victims& victims);
  EvictionResult EvictDataPortion(leveldb::WriteBatch& batch, std::uint64_t target, Victims& victims);
  /// Adds the deletions of the entry's records to the batch and its bytes
  /// to the result: the key and its value, and for an entry with an expiry
  /// the expiry key and an estimated ten-digit text.
  void TakeVictim(leveldb::WriteBatch& batch, MutableLru::iterator position, EvictionResult& result,
                  Victims& victims) const;

  // Protection.
  ProtectedListChange StoreProtectedKeyList(leveldb::WriteBatch& batch);
  void FinishProtectedKeyListStore(const ProtectedListChange& change, bool applied);
  void ReindexReleased(const std::string& entry);

  CacheSettings settings_;
  DefaultCacheServices services_;
  bool is_open_ = false;
  std::unique_ptr<port::InMemoryCache> memory_cache_;
  std::unique_ptr<DiskCache> mutable_storage_;
  std::unique_ptr<MutableLru> mutable_storage_lru_;
  std::unique_ptr<DiskCache> protected_storage_;
  std::uint64_t mutable_storage_data_size_ = 0;
  ProtectedKeyList protected_keys_{ProtectedKeyList::Variant::kDefaultCache};
  /// The length of the protected-key record in the mutable database; 0
  /// when there is none.
  std::uint64_t protected_keys_stored_size_ = 0;
  /// A batch that carried the list failed: the next write or close stores
  /// it again, although the list no longer counts as changed.
  bool protected_keys_unstored_ = false;
  std::mutex cache_lock_;
  const std::uint64_t eviction_portion_ = 1024 * 1024;
};

}  // namespace tesk::cache
