/*
 * Reads, writes and deletes values across the tiers while holding cache_lock_. A read asks memory
 * first, then the protected storage, then the mutable one, and copies what it finds on disk into
 * memory with the time it has left. A write goes to the mutable storage first, and memory follows
 * its outcome. Values travel as bytes through Write() and Read(), or as objects through Put() and
 * Get() with an encoder or a decoder. Changes on disk are also settled in the byte count and the
 * index, on which eviction depends.
 */
#include "platform/cache/DefaultCacheImpl.h"

#include <utility>

#include <leveldb/iterator.h>

#include "platform/cache/ReservedKeys.h"
#include "platform/core/log/Log.h"

namespace tesk::cache {
namespace {

using client::ApiError;
using client::ErrorCode;

constexpr const char* kDefaultCacheImplValuesLogTag = "DefaultCache";

ApiError PreconditionFailed() {
  return ApiError(ErrorCode::kPreconditionFailed, "Precondition failed");
}

ApiError NotFound() {
  return ApiError(ErrorCode::kNotFound, "Resource not found");
}

// Copies nothing, so the bytes must outlive the view. The length is passed along, so zero bytes
// inside the value do not cut it short.
std::string_view View(const std::vector<std::uint8_t>& bytes) {
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace

// A missing, unreadable or malformed expiry record counts as no expiry. Zero or less means that
// the value has expired.
std::int64_t DefaultCacheImpl::GetTimeToExpiry(const std::string& key, const DiskCache& storage) const {
  const DiskCache::ReadResult record = storage.Get(ReservedKeys::ExpiryKey(key));
  if (!record.IsSuccessful()) {
    return kNoExpiry;
  }
  const std::optional<std::int64_t> absolute = ExpiryRecord::Parse(View(*record.GetResult()));
  return absolute ? ExpiryRecord::TimeLeft(*absolute, Now()) : kNoExpiry;
}

// Protected keys do not expire, so memory must not drop them by time either.
std::int64_t DefaultCacheImpl::GetExpiryForMemoryCache(const std::string& key, std::int64_t expiry) const {
  return protected_keys_.IsProtected(key) ? kNoExpiry : expiry;
}

void DefaultCacheImpl::PutMemoryCache(const std::string& key, const boost::any& value, std::int64_t expiry,
                                      std::uint64_t size) {
  if (!memory_cache_) {
    return;
  }
  const bool stored = memory_cache_->Put(key, value, GetExpiryForMemoryCache(key, expiry), size);
  // Logged only if the value is larger than the whole memory tier and there is no mutable storage
  // to hold it instead.
  if (!stored && size > settings_.max_memory_cache_size && !mutable_storage_) {
    TESK_LOG_INFO(kDefaultCacheImplValuesLogTag, "Failed to store value in memory cache %s, size %d", key.c_str(),
                  static_cast<std::int32_t>(size));
  }
}

// A null value is refused before the lock is taken, since the code below dereferences it. Memory
// gets the shared bytes themselves, which is the type Read() looks for.
DefaultCacheImpl::OperationOutcome DefaultCacheImpl::Write(const std::string& key, const SharedBytes& value,
                                                           std::int64_t expiry) {
  if (!value) {
    return ApiError(ErrorCode::kInvalidArgument, "Invalid argument");
  }
  std::lock_guard lock(cache_lock_);
  if (!is_open_) {
    return PreconditionFailed();
  }
  OperationOutcome outcome = PutMutableCache(key, View(*value), expiry);
  SettleMemoryCache(key, value, expiry, value->size(), outcome.IsSuccessful());
  return outcome;
}

// The encoder runs under the lock, so a slow one holds up other callers. Its text is needed even
// without a disk, because its length is the size the memory tier is charged.
bool DefaultCacheImpl::Put(const std::string& key, const boost::any& value, const ValueEncoder& encoder,
                           std::int64_t expiry) {
  std::lock_guard lock(cache_lock_);
  if (!is_open_) {
    return false;
  }
  const std::string text = encoder();
  const bool stored = PutMutableCache(key, text, expiry).IsSuccessful();
  SettleMemoryCache(key, value, expiry, text.size(), stored);
  return stored;
}

void DefaultCacheImpl::SettleMemoryCache(const std::string& key, const boost::any& value, std::int64_t expiry,
                                         std::uint64_t size, bool stored) {
  // The memory tier follows the disk: a value the mutable storage refused
  // must not be served from memory, nor an older one it may have replaced.
  if (stored) {
    PutMemoryCache(key, value, expiry, size);
  } else if (memory_cache_) {
    memory_cache_->Remove(key);
  }
}

// Adds before it subtracts and stops at zero, since evicted expiry records are counted by
// estimate. At a count of 100, growing by 60 and shrinking by 110 gives 50; subtracting first
// would hit zero and end at 60.
void DefaultCacheImpl::AddToCount(std::uint64_t grow, std::uint64_t shrink) {
  const std::uint64_t grown = mutable_storage_data_size_ + grow;
  mutable_storage_data_size_ = shrink > grown ? 0 : grown - shrink;
}

// Measures what a key takes up now, value and expiry record together, both keys included. A key
// that is not stored gives the default record, which adds nothing to the sums.
DefaultCacheImpl::StoredRecord DefaultCacheImpl::FindStoredRecord(const std::string& key) const {
  StoredRecord stored;
  leveldb::ReadOptions options;
  // This lookup is only for sizes, so its blocks are kept out of the block cache, where they could
  // push out ones that reads need.
  options.fill_cache = false;
  const std::unique_ptr<leveldb::Iterator> iterator = mutable_storage_->NewIterator(options);
  if (!iterator) {
    return stored;
  }
  iterator->Seek(key);
  // Seek() stops at the first key not below the one asked for, so a neighbour may turn up and the
  // key must be compared.
  if (iterator->Valid() && iterator->key() == leveldb::Slice(key)) {
    stored.bytes += key.size() + iterator->value().size();
  }
  const std::string expiry_key = ReservedKeys::ExpiryKey(key);
  iterator->Seek(expiry_key);
  if (iterator->Valid() && iterator->key() == leveldb::Slice(expiry_key)) {
    stored.bytes += expiry_key.size() + iterator->value().size();
    stored.has_expiry_record = true;
  }
  return stored;
}

// Without a mutable storage this succeeds and does nothing, so a cache with only a memory tier
// still accepts writes. Otherwise the value, its expiry record and a changed protected-key list go
// out in one batch, and the count and index change only once it is applied.
DefaultCacheImpl::OperationOutcome DefaultCacheImpl::PutMutableCache(const std::string& key, std::string_view bytes,
                                                                     std::int64_t expiry) {
  if (!mutable_storage_) {
    return client::ApiNoResult{};
  }
  // A rewrite replaces what the key held: those bytes leave the count, and
  // an expiry record that the new record does not carry leaves the disk.
  StoredRecord replaced;
  if (!mutable_storage_lru_) {
    replaced = FindStoredRecord(key);
    const std::uint64_t kept =
        mutable_storage_data_size_ > replaced.bytes ? mutable_storage_data_size_ - replaced.bytes : 0;
    // The key counts twice because an expiry record repeats it; the allowance is made even if this
    // write has no expiry. A 6-byte key with a 70-byte value needs 12 + 18 + 70 = 100.
    const std::uint64_t needed = 2 * key.size() + 10 + 8 + bytes.size();
    // The first test keeps the subtraction in the second from wrapping. With a limit of 1000 and
    // 100 needed, 900 bytes kept still fit and 901 do not.
    if (needed > settings_.max_disk_storage || kept > settings_.max_disk_storage - needed) {
      return ApiError(ErrorCode::kCacheIO, "Cache is full and eviction is disabled");
    }
  }

  // Eviction batches are applied whatever becomes of this write, so their
  // bytes leave the count at once.
  AddToCount(0, MaybeEvictData());
  if (mutable_storage_lru_) {
    // Looked up only after the eviction, which may have taken the old record already; its bytes
    // would otherwise leave the count twice.
    replaced = FindStoredRecord(key);
  }

  auto batch = std::make_unique<leveldb::WriteBatch>();
  batch->Put(key, leveldb::Slice(bytes.data(), bytes.size()));
  std::uint64_t added = key.size() + bytes.size();
  std::int64_t absolute = kNoExpiry;
  // The caller gives a time to live, while the disk and the index hold the absolute time, which
  // stays correct across a restart.
  if (expiry < kNoExpiry) {
    absolute = ExpiryRecord::Absolute(Now(), expiry);
    const std::string expiry_key = ReservedKeys::ExpiryKey(key);
    const std::string text = ExpiryRecord::Format(absolute);
    batch->Put(expiry_key, text);
    added += expiry_key.size() + text.size();
  } else if (replaced.has_expiry_record) {
    batch->Delete(ReservedKeys::ExpiryKey(key));
  }
  // Sharing the batch means that the list and the value are applied together or not at all.
  const ProtectedListChange change = StoreProtectedKeyList(*batch);

  OperationOutcome outcome = mutable_storage_->ApplyBatch(std::move(batch));
  FinishProtectedKeyListStore(change, outcome.IsSuccessful());
  if (!outcome.IsSuccessful()) {
    return outcome;
  }
  // Splits the signed change into two unsigned amounts: -40 becomes a growth of 0 and a shrinkage
  // of 40.
  const std::uint64_t list_grow = change.bytes > 0 ? static_cast<std::uint64_t>(change.bytes) : 0;
  const std::uint64_t list_shrink = change.bytes < 0 ? static_cast<std::uint64_t>(-change.bytes) : 0;
  // Rewriting a 6-byte key from 70 value bytes to 50, without expiry, adds 56 and takes off 76, so
  // the count falls by 20.
  AddToCount(added + list_grow, replaced.bytes + list_shrink);

  // Internal records stay out of the index, as at open, so that eviction
  // never takes them and they stay readable.
  if (mutable_storage_lru_ && !protected_keys_.IsProtected(key) && !ReservedKeys::IsInternalKey(key)) {
    const auto position = mutable_storage_lru_->InsertOrAssign(key, LruValue{bytes.size(), absolute}).first;
    if (position == mutable_storage_lru_->end()) {
      TESK_LOG_WARNING(kDefaultCacheImplValuesLogTag, "Failed to store value in mutable LRU cache, key %s",
                       key.c_str());
      return ApiError(ErrorCode::kCacheIO, "Failed to store in mutable LRU cache");
    }
  }
  return client::ApiNoResult{};
}

// Byte form of the read. A memory hit needs no expiry check here, as the time left was handed to
// the memory tier along with the value.
DefaultCacheImpl::ReadResponse DefaultCacheImpl::Read(const std::string& key) {
  std::lock_guard lock(cache_lock_);
  if (!is_open_) {
    return PreconditionFailed();
  }
  // An item put through the text form stays where it is: the byte form
  // reads the stored text instead.
  bool memory_holds_text = false;
  if (memory_cache_) {
    const boost::any held = memory_cache_->Get(key);
    if (const SharedBytes* bytes = boost::any_cast<SharedBytes>(&held)) {
      // A hit in memory must count as use of the disk copy too; otherwise the most popular keys
      // would look idle to the index and be evicted first.
      PromoteKeyLru(key);
      return *bytes;
    }
    memory_holds_text = !held.empty();
  }
  std::int64_t time_left = kNoExpiry;
  DiskCache::ReadResult found = GetFromDiskCache(key, time_left);
  if (!found.IsSuccessful() || !found.GetResult()) {
    return NotFound();
  }
  // Without a memory tier the bytes are not even wrapped for it.
  if (memory_cache_ && !memory_holds_text) {
    PutMemoryCache(key, found.GetResult(), time_left, found.GetResult()->size());
  }
  return found.MoveResult();
}

// Object form of the read. The decoded object goes into memory, so later hits skip the decoder,
// but it is charged at the size of its text. The decoder runs under the lock.
boost::any DefaultCacheImpl::Get(const std::string& key, const ValueDecoder& decoder) {
  std::lock_guard lock(cache_lock_);
  if (!is_open_) {
    return {};
  }
  if (memory_cache_) {
    boost::any held = memory_cache_->Get(key);
    if (!held.empty()) {
      PromoteKeyLru(key);
      return held;
    }
  }
  std::int64_t time_left = kNoExpiry;
  const DiskCache::ReadResult found = GetFromDiskCache(key, time_left);
  if (!found.IsSuccessful() || !found.GetResult()) {
    return {};
  }
  const std::string text(View(*found.GetResult()));
  boost::any decoded = decoder(text);
  PutMemoryCache(key, decoded, time_left, text.size());
  return decoded;
}

// Sets time_left for the caller to pass on to memory. The protected copy wins while it is in date.
// A mutable copy that has expired is deleted on the way, so a read can change the disk, the count
// and the index.
DiskCache::ReadResult DefaultCacheImpl::GetFromDiskCache(const std::string& key, std::int64_t& time_left) {
  time_left = kNoExpiry;
  if (protected_storage_) {
    DiskCache::ReadResult found = protected_storage_->Get(key);
    if (found.IsSuccessful()) {
      time_left = GetTimeToExpiry(key, *protected_storage_);
      if (time_left > 0) {
        return found;
      }
      // Expired there: the mutable copy may be newer. The protected
      // storage itself is never purged.
    }
  }
  if (!mutable_storage_) {
    return NotFound();
  }

  const bool is_protected = protected_keys_.IsProtected(key);
  // An indexed key carries its expiry in the index, which saves reading its
  // expiry record.
  MutableLru::iterator indexed;
  if (mutable_storage_lru_ && !is_protected) {
    indexed = mutable_storage_lru_->Find(key);
  }
  const bool is_indexed = mutable_storage_lru_ && indexed != mutable_storage_lru_->end();
  time_left = is_indexed ? ExpiryRecord::TimeLeft(indexed.value().expiry, Now())
                         : GetTimeToExpiry(key, *mutable_storage_);
  // A protected key is served even when its time has run out.
  if (time_left > 0 || is_protected) {
    std::size_t expected_size = 0;
    if (is_indexed) {
      expected_size = static_cast<std::size_t>(indexed.value().size);
      mutable_storage_lru_->Promote(indexed);
    } else if (!PromoteKeyLru(key)) {
      // The index lists the ordinary keys on disk, so one it does not know is reported missing
      // without a database read.
      TESK_LOG_DEBUG(kDefaultCacheImplValuesLogTag, "Key not found in LRU, and not protected, key='%s'", key.c_str());
      return NotFound();
    }
    return mutable_storage_->Get(key, expected_size);
  }

  std::uint64_t removed = 0;
  if (!PurgeDiskItem(key, *mutable_storage_, removed).IsSuccessful()) {
    TESK_LOG_ERROR(kDefaultCacheImplValuesLogTag, "GetFromDiskCache failed to purge an expired item, key='%s'",
                   key.c_str());
  }
  // Applies after a failed purge as well, since one of the two records may have been removed.
  AddToCount(0, removed);
  RemoveKeyLru(key);
  return NotFound();
}

// Asks the tiers without calling Promote(), so a check does not make a key look recently used, and
// an expired key is reported missing but not purged.
bool DefaultCacheImpl::Contains(const std::string& key) {
  std::lock_guard lock(cache_lock_);
  if (!is_open_) {
    return false;
  }
  if (protected_storage_ && protected_storage_->Contains(key)) {
    return GetTimeToExpiry(key, *protected_storage_) > 0;
  }
  const bool is_protected = protected_keys_.IsProtected(key);
  if (mutable_storage_lru_) {
    const auto indexed = mutable_storage_lru_->Find(key);
    // The index holds the expiry, so an ordinary key is answered for without touching the disk.
    if (indexed != mutable_storage_lru_->end()) {
      return ExpiryRecord::TimeLeft(indexed.value().expiry, Now()) > 0;
    }
    // Protected keys are kept out of the index, so the database is asked, and expiry plays no
    // part.
    if (is_protected) {
      return mutable_storage_ && mutable_storage_->Contains(key);
    }
  }
  // Without an index, and for internal records, which are never indexed,
  // the database answers.
  if ((!mutable_storage_lru_ || ReservedKeys::IsInternalKey(key)) && mutable_storage_ &&
      mutable_storage_->Contains(key)) {
    return is_protected || GetTimeToExpiry(key, *mutable_storage_) > 0;
  }
  // With a disk storage open its answer is final; memory is asked only if it is the sole tier.
  if (mutable_storage_ || protected_storage_) {
    return false;
  }
  return memory_cache_ && memory_cache_->Contains(key);
}

// Changes only the order in the index. A key it does not hold is ignored.
void DefaultCacheImpl::Promote(const std::string& key) {
  std::lock_guard lock(cache_lock_);
  if (!mutable_storage_lru_) {
    return;
  }
  const auto indexed = mutable_storage_lru_->Find(key);
  if (indexed != mutable_storage_lru_->end()) {
    mutable_storage_lru_->Promote(indexed);
  }
}

// Refuses a protected key before any tier is touched. Without a mutable storage, removing the
// value from memory is all there is to do, and that counts as success.
DefaultCacheImpl::OperationOutcome DefaultCacheImpl::Delete(const std::string& key) {
  std::lock_guard lock(cache_lock_);
  if (!is_open_) {
    return PreconditionFailed();
  }
  if (protected_keys_.IsProtected(key)) {
    TESK_LOG_INFO(kDefaultCacheImplValuesLogTag, "Remove() called on a protected key, ignoring, key='%s'", key.c_str());
    return PreconditionFailed();
  }
  // Done before the disk, so memory stops serving the value even if the purge below fails.
  if (memory_cache_) {
    memory_cache_->Remove(key);
  }
  if (!mutable_storage_) {
    RemoveKeyLru(key);
    return client::ApiNoResult{};
  }
  std::uint64_t removed = 0;
  OperationOutcome purged = PurgeDiskItem(key, *mutable_storage_, removed);
  AddToCount(0, removed);
  if (!purged.IsSuccessful()) {
    // The key stays indexed: what is left of it on disk stays readable and
    // evictable.
    TESK_LOG_ERROR(kDefaultCacheImplValuesLogTag, "Remove() failed to purge item, key='%s'", key.c_str());
    return purged;
  }
  RemoveKeyLru(key);
  return client::ApiNoResult{};
}

// Protected keys under the prefix are skipped without an error, unlike in Delete(), which refuses
// them.
DefaultCacheImpl::OperationOutcome DefaultCacheImpl::DeleteByPrefix(const std::string& prefix) {
  std::lock_guard lock(cache_lock_);
  if (!is_open_) {
    return PreconditionFailed();
  }
  // Also spares the expiry records of protected keys, because their keys begin with the same
  // protected text.
  const auto keep = [this](const std::string& key) { return protected_keys_.IsProtected(key); };
  if (memory_cache_) {
    memory_cache_->RemoveKeysWithPrefix(prefix, keep);
  }
  if (!mutable_storage_) {
    // No filter is needed for the index, as protected keys are not in it.
    RemoveKeysWithPrefixLru(prefix);
    return client::ApiNoResult{};
  }
  // The protected-key record stays too: without it the protections, whose
  // records this keeps, would be gone at the next open.
  std::uint64_t removed = 0;
  OperationOutcome outcome = mutable_storage_->RemoveKeysWithPrefix(
      prefix, removed, [&keep](const std::string& key) { return keep(key) || key == ReservedKeys::kProtectedDataKey; });
  AddToCount(0, removed);
  // After a failure the index stays as it was, so records that survived on disk can still be read
  // and evicted.
  if (outcome.IsSuccessful()) {
    RemoveKeysWithPrefixLru(prefix);
  }
  return outcome;
}

// Removes the value and its expiry record one after the other, and tries the second even if the
// first fails. The bytes are added to removed_size rather than assigned, so callers start it at
// zero.
DefaultCacheImpl::OperationOutcome DefaultCacheImpl::PurgeDiskItem(const std::string& key, DiskCache& storage,
                                                                   std::uint64_t& removed_size) {
  std::uint64_t removed = 0;
  OperationOutcome value_removal = storage.Remove(key, removed);
  if (!value_removal.IsSuccessful()) {
    TESK_LOG_ERROR(kDefaultCacheImplValuesLogTag, "PurgeDiskItem failed to remove key='%s'", key.c_str());
  }
  removed_size += removed;

  const std::string expiry_key = ReservedKeys::ExpiryKey(key);
  OperationOutcome expiry_removal = storage.Remove(expiry_key, removed);
  if (!expiry_removal.IsSuccessful()) {
    TESK_LOG_ERROR(kDefaultCacheImplValuesLogTag, "PurgeDiskItem failed to remove expiry_key='%s'", expiry_key.c_str());
  }
  removed_size += removed;
  // A value that could not be removed is a failed purge too: it would be
  // read again after the next open.
  return value_removal.IsSuccessful() ? expiry_removal : value_removal;
}

}  // namespace tesk::cache
