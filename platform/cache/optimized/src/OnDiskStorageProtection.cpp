/*
 * Keeps the keys and key prefixes that eviction must leave alone, in step with the LRU and with
 * one record in the index. InitializeProtectedKeys creates the in-memory list and, if persistence
 * is on, fills it from that record. Protect and Release then change the list under the exclusive
 * storage lock, move the affected keys out of or back into the LRU, and have
 * MaybeSerializeProtectedKeys write the list back. Eviction walks only the LRU, so a key's absence
 * there is what shields it.
 */
#include <chrono>
#include <mutex>
#include <shared_mutex>

#include "platform/cache/ReservedKeys.h"
#include "platform/cache/optimized/OnDiskStorage.h"
#include "platform/cache/optimized/src/StorageLog.h"

// The protected-key list of a storage.

namespace tesk::cache {

using logging::Level;
using storage_detail::ExpiryText;
using storage_detail::Log;
using storage_detail::View;
using storage_detail::Milliseconds;

namespace {

const std::string kProtectedDataKey(ReservedKeys::kProtectedDataKey);

}  // namespace

bool OnDiskStorage::Protect(const KeyList& keys) {
  const std::unique_lock<std::shared_mutex> lock(lock_);
  if (!protected_keys_) {
    return false;
  }
  const void* self = this;
  const auto start = std::chrono::steady_clock::now();
  // The callback runs under lock_, and RemoveFromLruWithPrefix takes the LRU mutex inside it, so
  // the order is storage lock first, then LRU mutex. An entry is treated as a prefix: every LRU
  // key that begins with it goes.
  const bool added = protected_keys_->Protect(keys, [&](const std::string& entry) {
    Log(Level::kTrace, log_tag_, [&] { return StorageLogLine("Protect").Arg(self).Arg(entry).Text(""); });
    RemoveFromLruWithPrefix(entry);
  });
  Log(Level::kDebug, log_tag_, [&] {
    return StorageLogLine("Protect")
        .Arg(self)
        .Arg(std::uint64_t{keys.size()})
        .Arg(protected_keys_->Count())
        .Text("Complete")
        .Field("time_taken", Milliseconds(start));
  });
  // Stored at once: protected data must not become evictable again after
  // a crash. A failed store keeps the list dirty for the next Put or Close,
  // and the protection is not recorded: the caller hears of it.
  const CacheError stored = MaybeSerializeProtectedKeys(false);
  return added && stored.code == StorageStatus::kOk;
}

// False does not mean that nothing changed: after a partial release or a failed write, the list
// and the LRU keep their new state.
bool OnDiskStorage::Release(const KeyList& keys) {
  const std::unique_lock<std::shared_mutex> lock(lock_);
  if (!protected_keys_) {
    return false;
  }
  const void* self = this;
  const auto start = std::chrono::steady_clock::now();
  // Release reports only success or refusal, so the count reveals a partial change. With 5
  // entries, one released and the next refused, the result is false but the count is 4, and the
  // LRU and the record are still updated.
  const std::uint64_t before = protected_keys_->Count();
  const bool released = protected_keys_->Release(keys);
  CacheError stored;
  if (protected_keys_->Count() != before) {
    // Also when the list refused a key part way: the entries it released
    // before stay released, and their keys must be evictable again.
    AddReleasedToLru(keys);
    stored = MaybeSerializeProtectedKeys(false);
  }
  if (!released || stored.code != StorageStatus::kOk) {
    return false;
  }
  Log(Level::kDebug, log_tag_, [&] {
    return StorageLogLine("Release")
        .Arg(self)
        .Arg(std::uint64_t{keys.size()})
        .Arg(protected_keys_->Count())
        .Text("Complete")
        .Field("time_taken", Milliseconds(start));
  });
  return true;
}

void OnDiskStorage::AddReleasedToLru(const KeyList& keys) {
  const void* self = this;
  const std::unique_ptr<leveldb::Iterator> it = index_db_->NewIterator(false);
  for (const std::string& given : keys) {
    // Index keys are sorted, so those sharing a prefix are adjacent: for "a/1" the loop visits
    // "a/1" and "a/10" and stops at "a/2". An empty key matches everything and walks the whole
    // index.
    for (it->Seek(given); it->Valid() && View(it->key()).starts_with(given); it->Next()) {
      const std::string key = it->key().ToString();
      const ReadRecord record = ReadIndexRecord(key, View(it->value()), false);
      // An entry whose record can't be read has no usable size or expiry; it stays in the index
      // but is not listed for eviction.
      if (record.status.code != StorageStatus::kOk) {
        continue;
      }
      Log(Level::kTrace, log_tag_, [&] { return StorageLogLine("Release").Arg(self).Arg(key).Text(""); });
      AddToLru(key, record.size, record.expiry);
    }
  }
}

// Takes the lock itself, so code already holding lock_ must call IsProtectedKeyHeld instead:
// std::shared_mutex is not recursive.
bool OnDiskStorage::IsProtectedKey(const std::string& key) const {
  const std::shared_lock<std::shared_mutex> lock(lock_);
  return IsProtectedKeyHeld(key);
}

CacheError OnDiskStorage::InitializeProtectedKeys(const IndexDb& index_db) {
  // Created before any early return, so Protect and Release have a list to work on even when
  // persistence is off or no record exists.
  protected_keys_ = std::make_unique<ProtectedKeyList>(ProtectedKeyList::Variant::kStorage);
  if (!settings_.persist_protected_keys) {
    return CacheError();
  }
  const void* self = this;
  CacheError failure;
  const std::unique_ptr<leveldb::Iterator> it = index_db.Find(kProtectedDataKey, true, &failure);
  // Damage is remembered for the repair, which drops the damaged block
  // anyway; a read the system refused is not.
  if (failure.code != StorageStatus::kOk && failure.code != StorageStatus::kCorrupted) {
    Log(Level::kError, log_tag_, [&] {
      return StorageLogLine("InitializeProtectedKeys")
          .Arg(self)
          .Text("Failed to read the list")
          .Field("status", failure);
    });
    return failure;
  }
  if (!it) {
    Log(Level::kTrace, log_tag_,
        [&] { return StorageLogLine("InitializeProtectedKeys").Arg(self).Text("List not found"); });
    return CacheError();
  }
  // The view borrows the iterator's memory, so the iterator must stay alive and unmoved until
  // parsing ends. A list that doesn't parse is logged, and the call still succeeds.
  const std::string_view stored = View(it->value());
  if (!protected_keys_->Deserialize(stored)) {
    Log(Level::kWarning, log_tag_, [&] {
      return StorageLogLine("InitializeProtectedKeys")
          .Arg(self)
          .Text("Parsing failed")
          .Field("size", std::to_string(stored.size()));
    });
  }
  return CacheError();
}

// Takes no lock; Protect and Release call it with lock_ held exclusively. The force flag matters
// only with persistence off, where it deletes a record left in the index. With persistence on, an
// unchanged list is not written even when forced.
CacheError OnDiskStorage::MaybeSerializeProtectedKeys(bool force) {
  if (!protected_keys_ || !index_db_ || IsReadOnly()) {
    return CacheError();
  }
  const void* self = this;
  if (!settings_.persist_protected_keys) {
    if (!force) {
      return CacheError();
    }
    const CacheError status = index_db_->Delete(kProtectedDataKey);
    if (status.code != StorageStatus::kOk) {
      Log(Level::kWarning, log_tag_, [&] {
        return StorageLogLine("MaybeSerializeProtectedKeys")
            .Arg(self)
            .Text("Failed to remove protected list")
            .Field("status", status);
      });
    }
    return status;
  }
  if (!protected_keys_->IsDirty()) {
    return CacheError();
  }
  const SharedBytes bytes = protected_keys_->Serialize();
  CacheError status;
  // An empty list is stored as no record at all, which InitializeProtectedKeys reads back as "List
  // not found" and an empty list.
  if (!bytes || bytes->empty()) {
    status = index_db_->Delete(kProtectedDataKey);
  } else {
    status = index_db_->Put(kProtectedDataKey,
                            std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  }
  if (status.code != StorageStatus::kOk) {
    // Not stored: the next Put, Protect, Release or Close tries again.
    protected_keys_->MarkDirty();
  }
  Log(status.code == StorageStatus::kOk ? Level::kDebug : Level::kWarning, log_tag_, [&] {
    return StorageLogLine("MaybeSerializeProtectedKeys").Arg(self).Text("Serialized complete").Field("status", status);
  });
  return status;
}

}  // namespace tesk::cache
