/*
 * Keeps an index of the mutable storage's evictable keys in order of use, and removes records from
 * disk when the data nears its limit. The index is filled by a full scan at open and then kept in
 * step by the read, write, delete and protection paths. MaybeEvictData() works in two phases,
 * expired entries first and then the least recently used, each in portions that go to disk as one
 * batch. Evicted keys leave memory and the index only after their batch has been applied. The
 * callers hold cache_lock_.
 */
#include "platform/cache/DefaultCacheImpl.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include <leveldb/iterator.h>

#include "platform/cache/ReservedKeys.h"
#include "platform/cache/src/MicrosecondsSince.h"
#include "platform/core/log/Log.h"

namespace tesk::cache {
namespace {

constexpr const char* kDefaultCacheImplEvictionLogTag = "DefaultCache";
/// The length of a ten-digit time: what an evicted expiry record is counted
/// as, whatever it holds.
constexpr std::uint64_t kExpiryTextEstimate = 10;

/// A single-precision product rounded to the nearest byte count, halves
/// away from zero.
std::uint64_t RoundToBytes(float product) {
  // 2^64 is exact in single precision; anything from there on saturates.
  if (!(product < 18446744073709551616.0f)) {
    // The negated test above also lets NaN in here; it is not greater than 0 either, so it gives
    // 0.
    return product > 0 ? UINT64_MAX : 0;
  }
  return static_cast<std::uint64_t>(std::round(product));
}

}  // namespace

// Counts the key and value bytes of internal and protected records as well, since they take up
// room too; AddKeyLru() decides what is indexed. Nothing read here tells when a key was last used,
// so the order of use starts afresh at each open.
void DefaultCacheImpl::InitializeLru() {
  TESK_LOG_INFO(kDefaultCacheImplEvictionLogTag, "Initializing mutable LRU cache");
  mutable_storage_data_size_ = 0;
  mutable_storage_lru_ = std::make_unique<MutableLru>(settings_.max_disk_storage);
  const auto start = std::chrono::steady_clock::now();

  const std::unique_ptr<leveldb::Iterator> iterator = mutable_storage_->NewIterator(leveldb::ReadOptions());
  if (iterator) {
    for (iterator->SeekToFirst(); iterator->Valid(); iterator->Next()) {
      const leveldb::Slice key = iterator->key();
      const leveldb::Slice value = iterator->value();
      mutable_storage_data_size_ += key.size() + value.size();
      AddKeyLru(std::string_view(key.data(), key.size()), std::string_view(value.data(), value.size()));
    }
  }
  TESK_LOG_INFO(kDefaultCacheImplEvictionLogTag, "LRU cache initialized, items=%zu, time=%lldus",
                mutable_storage_lru_->Size(), MicrosecondsSince(start));
}

// A value and its expiry record share one index entry, filed under the value's key. Each sets its
// own field and keeps the other's, so the two may arrive in either order. Returns false if the key
// is not to be indexed or the index did not take it.
bool DefaultCacheImpl::AddKeyLru(std::string_view key, std::string_view value) {
  if (!mutable_storage_lru_ || protected_keys_.IsProtected(key) || ReservedKeys::IsInternalKey(key)) {
    return false;
  }
  const bool is_expiry_record = ReservedKeys::IsExpiryKey(key);
  const std::string indexed_key(is_expiry_record ? key.substr(0, key.size() - ReservedKeys::kExpirySuffix.size()) : key);

  const auto found = mutable_storage_lru_->Find(indexed_key);
  LruValue entry = found != mutable_storage_lru_->end() ? found.value() : LruValue{};
  if (is_expiry_record) {
    // Text that is not a number reads as no expiry record at all.
    entry.expiry = ExpiryRecord::Parse(value).value_or(kNoExpiry);
  } else {
    entry.size = value.size();
  }
  return mutable_storage_lru_->InsertOrAssign(indexed_key, entry).first != mutable_storage_lru_->end();
}

// Answers whether the key may be read, not whether it moved. False means that there is an index
// and it does not know this ordinary key.
bool DefaultCacheImpl::PromoteKeyLru(const std::string& key) {
  if (!mutable_storage_lru_) {
    return true;
  }
  const auto indexed = mutable_storage_lru_->Find(key);
  if (indexed != mutable_storage_lru_->end()) {
    mutable_storage_lru_->Promote(indexed);
    return true;
  }
  // Internal records are never indexed, yet they are readable.
  return protected_keys_.IsProtected(key) || ReservedKeys::IsInternalKey(key);
}

bool DefaultCacheImpl::RemoveKeyLru(const std::string& key) {
  if (!mutable_storage_lru_) {
    return false;
  }
  const auto indexed = mutable_storage_lru_->Find(key);
  if (indexed == mutable_storage_lru_->end()) {
    return false;
  }
  mutable_storage_lru_->Erase(indexed);
  return true;
}

// With the prefix "ab" and the keys "aa", "ab1", "ab2" and "b", the walk starts at "ab1" and stops
// at "b". An empty prefix matches each key and so empties the index.
void DefaultCacheImpl::RemoveKeysWithPrefixLru(const std::string& prefix) {
  if (!mutable_storage_lru_) {
    return;
  }
  // Keys with the prefix lie side by side in key order.
  MutableLru& lru = *mutable_storage_lru_;
  for (auto position = lru.LowerBound(prefix); position != lru.end() && position.key().starts_with(prefix);) {
    // Taken before the erase, after which position no longer refers to an entry to step on from.
    const auto next = lru.NextByKey(position);
    lru.Erase(position);
    position = next;
  }
}

// Only queues the deletions and notes the position; RunEvictionPhase() erases the entry later. The
// index knows the size of the value but not the length of the expiry text, hence the estimate. A
// 5-byte key with a 100-byte value and no expiry counts as 105.
void DefaultCacheImpl::TakeVictim(leveldb::WriteBatch& batch, MutableLru::iterator position, EvictionResult& result,
                                  Victims& victims) const {
  const std::string& key = position.key();
  const LruValue& value = position.value();
  batch.Delete(key);
  result.size += key.size() + value.size;
  if (value.expiry != kNoExpiry) {
    batch.Delete(ReservedKeys::ExpiryKey(key));
    result.size += key.size() + ReservedKeys::kExpirySuffix.size() + kExpiryTextEstimate;
  }
  ++result.count;
  victims.push_back(position);
}

// Returns the bytes taken off the disk and leaves mutable_storage_data_size_ to the caller.
// Eviction starts at 90% of the limit and aims for 85%, which leaves room for some writes before
// the next run. With a limit of 1000, 899 bytes do nothing, while 900 give a target of 850 and 50
// bytes to evict.
std::uint64_t DefaultCacheImpl::MaybeEvictData() {
  if (!mutable_storage_ || !mutable_storage_lru_) {
    return 0;
  }
  // Single precision is coarse for large limits: around 90% of 1 GiB, neighbouring values lie 64
  // bytes apart, so both thresholds are approximate.
  const float limit = static_cast<float>(settings_.max_disk_storage);
  if (limit * 0.9f > static_cast<float>(mutable_storage_data_size_)) {
    return 0;
  }
  const auto start = std::chrono::steady_clock::now();
  const std::uint64_t target = RoundToBytes(limit * 0.85f);
  std::uint64_t to_evict = mutable_storage_data_size_ > target ? mutable_storage_data_size_ - target : 0;

  EvictionResult total;
  // Expired entries are of no more use to readers, so they go first. Entries still in date are
  // touched only if that did not free enough.
  RunEvictionPhase(&DefaultCacheImpl::EvictExpiredDataPortion, to_evict, total);
  if (to_evict > 0) {
    RunEvictionPhase(&DefaultCacheImpl::EvictDataPortion, to_evict, total);
  }
  TESK_LOG_DEBUG(kDefaultCacheImplEvictionLogTag, "Evicted from mutable cache, items=%d, time=%lldus, size=%llu",
                 static_cast<int>(total.count), MicrosecondsSince(start), static_cast<unsigned long long>(total.size));
  return total.size;
}

// Portions bound what one batch deletes. With 50 bytes to evict, a portion of 20 and records of
// 15, the first pass takes two records, 30 bytes, and leaves 20; the second takes 30 more, brings
// to_evict to 0 and ends the loop.
void DefaultCacheImpl::RunEvictionPhase(PortionOperation operation, std::uint64_t& to_evict, EvictionResult& total) {
  while (true) {
    const std::uint64_t portion = std::min(to_evict, eviction_portion_);
    auto batch = std::make_unique<leveldb::WriteBatch>();
    Victims victims;
    const EvictionResult result = (this->*operation)(*batch, portion, victims);
    if (victims.empty()) {
      // Nothing of this kind left: no batch to apply, nothing to compact.
      return;
    }
    const OperationOutcome applied = mutable_storage_->ApplyBatch(std::move(batch));
    if (!applied.IsSuccessful()) {
      // The victims stay indexed: still on disk, they stay readable and a
      // later eviction may take them.
      TESK_LOG_WARNING(kDefaultCacheImplEvictionLogTag,
                       "MaybeEvictData(): failed to apply batch, error_code=%d, error_message=%s",
                       static_cast<int>(applied.GetError().GetErrorCode()), applied.GetError().GetMessage().c_str());
      return;
    }
    // The key is read through the position, so the memory tier has to be dealt with before the
    // entry is erased.
    for (const MutableLru::iterator& victim : victims) {
      if (memory_cache_) {
        memory_cache_->Remove(victim.key());
      }
      mutable_storage_lru_->Erase(victim);
    }
    mutable_storage_->Compact();
    total.count += result.count;
    total.size += result.size;
    // A portion can overshoot, since its last record is taken whole; min() keeps the unsigned
    // value from wrapping.
    to_evict -= std::min(to_evict, result.size);
    // Less than a full portion means that the walk ran out of candidates, so another pass would
    // find no more.
    if (result.size < portion || to_evict == 0) {
      return;
    }
  }
}

// The index is ordered by use, not by expiry, so the walk passes over entries still in date
// instead of stopping at the first. One clock reading serves the whole portion.
DefaultCacheImpl::EvictionResult DefaultCacheImpl::EvictExpiredDataPortion(leveldb::WriteBatch& batch,
                                                                           std::uint64_t target, Victims& victims) {
  const std::int64_t now = Now();
  EvictionResult result;
  MutableLru& lru = *mutable_storage_lru_;
  for (auto position = lru.begin(); position != lru.end() && result.size < target; ++position) {
    if (ExpiryRecord::TimeLeft(position.value().expiry, now) <= 0) {
      TakeVictim(batch, position, result, victims);
    }
  }
  TESK_LOG(logging::Level::kTrace, kDefaultCacheImplEvictionLogTag,
           "EvictExpiredDataPortion(): Evicted successfully, count=%d, evicted=%llu", static_cast<int>(result.count),
           static_cast<unsigned long long>(result.size));
  return result;
}

// Steps from the least recently used entry towards the more recent ones, and relies on the step
// past the most recent giving end().
DefaultCacheImpl::EvictionResult DefaultCacheImpl::EvictDataPortion(leveldb::WriteBatch& batch, std::uint64_t target,
                                                                    Victims& victims) {
  EvictionResult result;
  MutableLru& lru = *mutable_storage_lru_;
  for (auto position = lru.LeastRecent(); position != lru.end() && result.size < target; --position) {
    TakeVictim(batch, position, result, victims);
  }
  TESK_LOG(logging::Level::kTrace, kDefaultCacheImplEvictionLogTag,
           "EvictDataPortion(): Evicted successfully, count=%u, evicted=%llu", static_cast<unsigned>(result.count),
           static_cast<unsigned long long>(result.size));
  return result;
}

}  // namespace tesk::cache
