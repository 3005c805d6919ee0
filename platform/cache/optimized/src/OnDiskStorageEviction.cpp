#include <leveldb/write_batch.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <shared_mutex>

#include "platform/cache/ReservedKeys.h"
#include "platform/cache/optimized/OnDiskStorage.h"
#include "platform/cache/optimized/src/StorageLog.h"

// Keeping the mutable storage under its size limit: expired entries first,
// then the least recently used ones.

namespace tesk::cache {

using logging::Level;
using storage_detail::Log;
using storage_detail::Milliseconds;

namespace {

/// Deletes are written in batches of at most this many accounted bytes.
constexpr std::uint64_t kPortionLimit = 1048576;

std::uint64_t PortionLimit(std::int64_t left_to_evict) {
  return left_to_evict <= 0 ? 0 : std::min(static_cast<std::uint64_t>(left_to_evict), kPortionLimit);
}

/// Eviction starts at 90 % of the limit and stops at 85 %, both computed
/// in single precision.
std::uint64_t Threshold(std::uint64_t limit) {
  return static_cast<std::uint64_t>(static_cast<float>(limit) * 0.9F);
}
std::uint64_t Target(std::uint64_t limit) {
  return static_cast<std::uint64_t>(std::round(static_cast<float>(limit) * 0.85F));
}

/// The entries of one walk waiting in its batch.
struct Pending {
  std::unique_ptr<leveldb::WriteBatch> batch = std::make_unique<leveldb::WriteBatch>();
  std::vector<std::string> keys;
  std::uint64_t bytes = 0;
};

}  // namespace

CacheError OnDiskStorage::MaybeEvictData() {
  if (!lru_) {
    return CacheError();
  }
  const std::uint64_t limit = settings_.max_disk_storage;
  const std::uint64_t threshold = Threshold(limit);
  const std::uint64_t size = storage_data_size_.load();
  if (size < threshold) {
    return CacheError();
  }
  const auto start = std::chrono::steady_clock::now();
  const std::uint64_t target = Target(limit);
  EvictionCounters counters;
  counters.left_to_evict = size > target ? static_cast<std::int64_t>(size - target) : 0;
  const void* self = this;
  Log(Level::kDebug, log_tag_, [&] {
    return StorageLogLine("MaybeEvictData")
        .Arg(self)
        .Text("Start eviction")
        .Field("storage_data_size_", std::to_string(size))
        .Field("eviction_threshold", std::to_string(threshold))
        .Field("left_to_evict", std::to_string(counters.left_to_evict));
  });
  CacheError status = EvictExpired(counters);
  if (status.code != StorageStatus::kOk) {
    return status;
  }
  if (counters.left_to_evict > 0) {
    status = EvictData(counters);
    if (status.code != StorageStatus::kOk) {
      return status;
    }
  }
  MaybeSerializeLru();
  index_db_->Compact();
  Log(Level::kDebug, log_tag_, [&] {
    return StorageLogLine("MaybeEvictData")
        .Arg(self)
        .Text("Finished eviction")
        .Field("storage_data_size_", std::to_string(storage_data_size_.load()))
        .Field("evicted_bytes", std::to_string(counters.evicted_bytes))
        .Field("evicted_count", std::to_string(counters.evicted_count))
        .Field("time_taken", Milliseconds(start));
  });
  return CacheError();
}

CacheError OnDiskStorage::EvictExpired(EvictionCounters& counters) { return EvictWalk("EvictExpired", true, counters); }

CacheError OnDiskStorage::EvictData(EvictionCounters& counters) { return EvictWalk("EvictData", false, counters); }

CacheError OnDiskStorage::EvictWalk(const char* operation, bool expired_only, EvictionCounters& counters) {
  // The caller holds the storage lock exclusively: no reader touches the
  // LRU, which the walk changes without its mutex. An entry leaves the LRU
  // only once its delete is written, so that a refused batch leaves the
  // entries where they were.
  const void* self = this;
  const std::int64_t now = NowSeconds();
  const std::unique_ptr<Cursor> cursor = CreateIndexCursor();
  Pending pending;
  std::vector<Taken> taken;
  std::vector<std::string> moved;
  std::uint64_t portion_limit = PortionLimit(counters.left_to_evict);
  CacheError result;

  const auto apply = [&](bool more) {
    const std::uint64_t bytes = pending.bytes;
    const CacheError status = index_db_->ApplyBatch(std::move(pending.batch));
    if (status.code != StorageStatus::kOk) {
      Log(Level::kError, log_tag_,
          [&] { return StorageLogLine(operation).Arg(self).Text("Failed to apply batch").Field("status", status); });
      // The index keeps the entries: their archives go back, and the
      // counters and the LRU stay as they were.
      RestoreArchives(taken);
      result = status;
    } else {
      counters.evicted_bytes += bytes;
      counters.evicted_count += static_cast<std::uint32_t>(pending.keys.size());
      counters.left_to_evict -= static_cast<std::int64_t>(bytes);
      SubtractStorageSize(bytes);
      for (const std::string& key : pending.keys) {
        lru_->Erase(key);
      }
      for (Taken& item : taken) {
        if (!item.moved_path.empty()) {
          moved.push_back(std::move(item.moved_path));
        }
      }
    }
    pending = Pending();
    taken.clear();
    if (!more) {
      pending.batch.reset();
    }
    return PortionLimit(counters.left_to_evict);
  };

  auto position = expired_only ? lru_->begin() : lru_->LeastRecent();
  while (position != lru_->end() && result.code == StorageStatus::kOk) {
    auto next = position;
    if (expired_only) {
      ++next;
    } else {
      --next;
    }
    const std::string key = position.key();
    const LruEntry listed = position.value();
    if (expired_only && listed.expiry > now) {
      position = next;
      continue;
    }
    if (cursor->Seek(key).code != StorageStatus::kOk || cursor->Key().Text() != key) {
      // Gone from the index already: only the LRU still names it.
      lru_->Erase(position);
      position = next;
      continue;
    }
    const ReadRecord record = ReadIndexRecord(key, cursor->RawValue().Text(), true);
    if (record.status.code != StorageStatus::kOk) {
      // Kept in the index and the LRU; the walk goes on with the next one.
      Log(Level::kWarning, log_tag_, [&] {
        return StorageLogLine(operation).Arg(self).Arg(key).Text("Can't parse IndexEntry").Field("error", record.status);
      });
      position = next;
      continue;
    }
    Taken item{key, static_cast<std::uint32_t>(listed.size), listed.expiry, {}, {}};
    if (!record.raw && record.entry.Kind() == IndexEntry::kArchived) {
      const CacheError status = archive_manager_->Remove(record.entry, item.moved_path);
      if (status.code != StorageStatus::kOk && status.code != StorageStatus::kNotFound) {
        // Deleting the entry would leave its archive in the store for good:
        // both stay, and the walk goes on.
        Log(Level::kWarning, log_tag_, [&] {
          return StorageLogLine(operation).Arg(self).Arg(key).Text("Failed to remove archive").Field("error", status);
        });
        position = next;
        continue;
      }
      if (status.code == StorageStatus::kOk) {
        item.archive_path = archive_manager_->GetArchivePath(record.entry).value_or(std::string());
      }
    }
    Log(Level::kTrace, log_tag_, [&] {
      return StorageLogLine(operation)
          .Arg(self)
          .Arg(key)
          .Arg(std::to_string(listed.expiry))
          .Arg(std::uint64_t{listed.size})
          .Text("");
    });
    pending.batch->Delete(key);
    if (record.raw) {
      pending.batch->Delete(ReservedKeys::ExpiryKey(key));
    }
    pending.keys.push_back(key);
    pending.bytes += listed.size;
    taken.push_back(std::move(item));
    position = next;
    if (pending.bytes >= portion_limit) {
      portion_limit = apply(true);
      if (counters.left_to_evict < 1) {
        break;
      }
    }
  }
  if (result.code == StorageStatus::kOk && !pending.keys.empty()) {
    apply(false);
  }
  DeleteMovedArchives(operation, moved);
  if (result.code != StorageStatus::kOk) {
    return result;
  }
  Log(Level::kDebug, log_tag_, [&] {
    return StorageLogLine(operation)
        .Arg(self)
        .Text("Eviction complete")
        .Field("evicted_count", std::to_string(counters.evicted_count))
        .Field("evicted_bytes", std::to_string(counters.evicted_bytes));
  });
  return CacheError();
}

std::uint64_t OnDiskStorage::Resize(std::uint64_t max_disk_storage) {
  const std::unique_lock<std::shared_mutex> lock(lock_);
  if (IsProtected() || IsReadOnly()) {
    return 0;
  }
  const std::uint64_t previous = settings_.max_disk_storage;
  settings_.max_disk_storage = max_disk_storage;
  if (max_disk_storage >= previous || !IsOpen()) {
    return 0;
  }
  const std::uint64_t before = storage_data_size_.load();
  MaybeEvictData();
  const std::uint64_t after = storage_data_size_.load();
  return before > after ? before - after : 0;
}

}  // namespace tesk::cache
