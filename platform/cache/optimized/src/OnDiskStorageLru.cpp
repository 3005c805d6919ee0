#include <time.h>

#include <chrono>
#include <mutex>

#include "platform/cache/ReservedKeys.h"
#include "platform/cache/optimized/OnDiskStorage.h"
#include "platform/cache/optimized/src/StorageLog.h"

// The LRU order of an evicting storage: built at open, restored from its
// record, saved at close and at most once a minute on a change.

namespace tesk::cache {

using logging::Level;
using storage_detail::ExpiryText;
using storage_detail::Log;
using storage_detail::View;
using storage_detail::Milliseconds;

namespace {

// Never destroyed: a storage may still close (and save its order) while the
// process's statics go away.
const std::string& kLruListKey = *new std::string(ReservedKeys::kLruListKey);

/// The order is saved at most this often, in ticks of 100 ns.
constexpr std::int64_t kSaveInterval = 600000000;

/// The system clock in ticks of 100 ns since 1970, as the kernel last
/// stamped it (a few milliseconds behind at most): every read of a value
/// asks, for an interval of a minute, so the cheap coarse clock does.
std::int64_t NowTicks() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 10000000 + now.tv_nsec / 100;
}

}  // namespace

void OnDiskStorage::InitializeLru(const SharedScan& shared_scan) {
  const auto start = std::chrono::steady_clock::now();
  storage_data_size_ = 0;
  std::uint64_t total = 0;
  const RecordVisitor add = [&](const std::string& key, std::string_view stored) {
    const ReadRecord record = ReadIndexRecord(key, stored, false);
    if (record.status.code == StorageStatus::kOk) {
      AddToLru(key, record.size, record.expiry);
      total += record.size;
    }
  };
  const auto reset = [&] {
    lru_ = std::make_unique<LruKeyList>(settings_.max_disk_storage);
    lru_saved_at_ = NowTicks() + kSaveInterval;
    total = 0;
  };
  reset();
  if (!shared_scan || !shared_scan(add)) {
    // What a scan cut short added is dropped with its list.
    reset();
    const std::unique_ptr<leveldb::Iterator> it = index_db_->NewIterator(false);
    for (it->SeekToFirst(); it->Valid(); it->Next()) {
      add(it->key().ToString(), View(it->value()));
    }
    if (!it->status().ok()) {
      index_db_->ReadFailed(it->status());
    }
  }
  storage_data_size_ = total;
  const void* self = this;
  Log(Level::kInfo, log_tag_, [&] {
    return StorageLogLine("InitializeLru")
        .Arg(self)
        .Text("Complete")
        .Field("lru_size", std::to_string(lru_->Size()))
        .Field("storage_data_size", std::to_string(total))
        .Field("time_taken", Milliseconds(start));
  });
}

CacheError OnDiskStorage::ReadLruOrder(const IndexDb& index_db, std::optional<std::string>& stored) const {
  stored.reset();
  CacheError failure;
  const std::unique_ptr<leveldb::Iterator> it = index_db.Find(kLruListKey, true, &failure);
  // Damage is remembered for the repair, as for the protected-key list.
  if (failure.code != StorageStatus::kOk && failure.code != StorageStatus::kCorrupted) {
    const void* self = this;
    Log(Level::kError, log_tag_, [&] {
      return StorageLogLine("RestoreLruOrder").Arg(self).Text("Failed to read the order").Field("status", failure);
    });
    return failure;
  }
  if (it) {
    stored = it->value().ToString();
  }
  return CacheError();
}

void OnDiskStorage::RestoreLruOrder(const std::optional<std::string>& stored) {
  const auto start = std::chrono::steady_clock::now();
  const void* self = this;
  if (!stored) {
    Log(Level::kWarning, log_tag_,
        [&] { return StorageLogLine("RestoreLruOrder").Arg(self).Text("Previous state not found"); });
    return;
  }
  const std::lock_guard<std::mutex> lru_lock(lru_mutex_);
  const CacheError status = lru_->RestoreOrder(stored->data(), stored->size());
  lru_saved_at_ = NowTicks();
  Log(status.code == StorageStatus::kOk ? Level::kInfo : Level::kWarning, log_tag_, [&] {
    return StorageLogLine("RestoreLruOrder")
        .Arg(self)
        .Text("Order restored")
        .Field("time_taken", Milliseconds(start))
        .Field("status", status);
  });
}

void OnDiskStorage::SerializeLru() {
  if (!lru_ || !index_db_) {
    return;
  }
  const auto start = std::chrono::steady_clock::now();
  const void* self = this;
  const std::lock_guard<std::mutex> lru_lock(lru_mutex_);
  const CacheError status = index_db_->Put(kLruListKey, lru_->Serialize());
  if (status.code == StorageStatus::kOk) {
    lru_saved_at_ = NowTicks();
    Log(Level::kInfo, log_tag_, [&] {
      return StorageLogLine("SerializeLru").Arg(self).Text("State persisted").Field("time_taken", Milliseconds(start));
    });
  } else {
    Log(Level::kWarning, log_tag_,
        [&] { return StorageLogLine("SerializeLru").Arg(self).Text("Failed to serialize").Field("status", status); });
  }
}

void OnDiskStorage::MaybeSerializeLru() {
  if (lru_ && NowTicks() - lru_saved_at_.load() >= kSaveInterval) {
    SerializeLru();
  }
}

template <typename Change>
void OnDiskStorage::ChangeLru(Change&& change) {
  if (!lru_) {
    return;
  }
  {
    const std::lock_guard<std::mutex> lru_lock(lru_mutex_);
    change(*lru_);
  }
  MaybeSerializeLru();
}

void OnDiskStorage::RemoveFromLru(const std::string& key) {
  ChangeLru([&key](LruKeyList& lru) { lru.Erase(key); });
}

void OnDiskStorage::RemoveFromLruWithPrefix(const std::string& key) {
  ChangeLru([&key](LruKeyList& lru) { lru.RemoveKeysWithPrefix(key); });
}

}  // namespace tesk::cache
