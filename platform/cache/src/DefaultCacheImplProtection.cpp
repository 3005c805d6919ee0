/*
 * Adds and releases key protections and prepares the list of them for storage. Keys covered by an
 * entry leave the eviction index and no longer expire; a release brings them back under both
 * rules. Protect() and Release() change the list in memory only, and StoreProtectedKeyList() adds
 * it to the next write's batch or to the one made at close. Each such call must be followed by
 * FinishProtectedKeyListStore() with the outcome of the batch.
 */
#include "platform/cache/DefaultCacheImpl.h"

#include <chrono>

#include <leveldb/iterator.h>

#include "platform/cache/ReservedKeys.h"
#include "platform/cache/src/MicrosecondsSince.h"
#include "platform/core/log/Log.h"

namespace tesk::cache {
namespace {

constexpr const char* kDefaultCacheImplProtectionLogTag = "DefaultCache";

}  // namespace

// Fails without a mutable storage, as that is where the list is kept.
bool DefaultCacheImpl::Protect(const KeyList& keys) {
  std::lock_guard lock(cache_lock_);
  if (!mutable_storage_) {
    return false;
  }
  const auto start = std::chrono::steady_clock::now();
  // An entry protects every key that begins with it, so all of them leave
  // the index, the entry itself among them.
  const bool added =
      protected_keys_.Protect(keys, [this](const std::string& entry) { RemoveKeysWithPrefixLru(entry); });
  if (added && memory_cache_) {
    // Memory may hold such values with an expiry; they are read again.
    memory_cache_->Clear();
  }
  TESK_LOG_DEBUG(kDefaultCacheImplProtectionLogTag, "Protect, time=%lldus, added keys size=%llu, total size=%llu",
                 MicrosecondsSince(start), static_cast<unsigned long long>(keys.size()),
                 static_cast<unsigned long long>(protected_keys_.Count()));
  return added;
}

bool DefaultCacheImpl::Release(const KeyList& keys) {
  std::lock_guard lock(cache_lock_);
  if (!mutable_storage_) {
    return false;
  }
  const auto start = std::chrono::steady_clock::now();
  const std::uint64_t count_before = protected_keys_.Count();
  const bool released = protected_keys_.Release(keys);
  // A release refused part way keeps what it already released: those keys
  // must become readable and evictable again too.
  if (protected_keys_.Count() != count_before && (memory_cache_ || mutable_storage_lru_)) {
    for (const std::string& entry : keys) {
      // An entry may still be covered by a shorter one: while "a" is protected, "ab" is too and
      // must stay out of the index.
      if (!protected_keys_.IsProtected(entry)) {
        ReindexReleased(entry);
      }
    }
  }
  if (!released) {
    return false;
  }
  TESK_LOG_DEBUG(kDefaultCacheImplProtectionLogTag, "Release, time=%lldus, released keys size=%llu, total size=%llu",
                 MicrosecondsSince(start), static_cast<unsigned long long>(keys.size()),
                 static_cast<unsigned long long>(protected_keys_.Count()));
  return true;
}

// Values cached under protection were held without an expiry, so they leave memory and get their
// real one at the next read. The scan then indexes the released keys again. Their expiry records
// begin with the same text, so it meets them too and restores the expiry times.
void DefaultCacheImpl::ReindexReleased(const std::string& entry) {
  if (memory_cache_ && !memory_cache_->Remove(entry)) {
    memory_cache_->RemoveKeysWithPrefix(entry);
  }
  if (!mutable_storage_lru_) {
    return;
  }
  const std::unique_ptr<leveldb::Iterator> iterator = mutable_storage_->NewIterator(leveldb::ReadOptions());
  if (!iterator) {
    return;
  }
  // Keys are sorted, so Seek() lands on the first one not below the entry, and the first without
  // the prefix ends the range.
  for (iterator->Seek(entry); iterator->Valid(); iterator->Next()) {
    const leveldb::Slice key = iterator->key();
    if (!key.starts_with(entry)) {
      break;
    }
    const leveldb::Slice value = iterator->value();
    AddKeyLru(std::string_view(key.data(), key.size()), std::string_view(value.data(), value.size()));
  }
}

// Asks the list in memory, which is emptied when the mutable storage closes; from then on the
// answer is false.
bool DefaultCacheImpl::IsProtected(const std::string& key) {
  std::lock_guard lock(cache_lock_);
  return protected_keys_.IsProtected(key);
}

// Reports by how much the batch will change the byte count. With a record key of K bytes, a first
// list of 30 bytes gives 30 + K, growth to 45 gives 15, and emptying the list then gives -(45 +
// K).
DefaultCacheImpl::ProtectedListChange DefaultCacheImpl::StoreProtectedKeyList(leveldb::WriteBatch& batch) {
  if (!protected_keys_.IsDirty() && !protected_keys_unstored_) {
    return {};
  }
  const std::uint64_t old_size = protected_keys_stored_size_;
  const std::int64_t key_size = static_cast<std::int64_t>(ReservedKeys::kProtectedDataKey.size());
  const SharedBytes bytes = protected_keys_.Serialize();
  if (bytes->empty()) {
    if (old_size == 0) {
      // The batch gets nothing, yet carried is true so that the finishing call can clear
      // protected_keys_unstored_.
      return {true, 0, 0};
    }
    batch.Delete(leveldb::Slice(ReservedKeys::kProtectedDataKey.data(), ReservedKeys::kProtectedDataKey.size()));
    return {true, -(static_cast<std::int64_t>(old_size) + key_size), 0};
  }
  batch.Put(leveldb::Slice(ReservedKeys::kProtectedDataKey.data(), ReservedKeys::kProtectedDataKey.size()),
            leveldb::Slice(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  const std::int64_t change = static_cast<std::int64_t>(bytes->size()) - static_cast<std::int64_t>(old_size) +
                              (old_size == 0 ? key_size : 0);
  return {true, change, bytes->size()};
}

void DefaultCacheImpl::FinishProtectedKeyListStore(const ProtectedListChange& change, bool applied) {
  if (!change.carried) {
    return;
  }
  if (applied) {
    // Updated only after the batch is applied, because the next difference is taken from what the
    // disk really holds.
    protected_keys_stored_size_ = change.stored_size;
    protected_keys_unstored_ = false;
  } else {
    // Serialising cleared the list's changed flag; keep the change due.
    protected_keys_unstored_ = true;
  }
}

}  // namespace tesk::cache
