#include <leveldb/write_batch.h>

#include <limits>
#include <mutex>
#include <optional>
#include <shared_mutex>

#include "platform/cache/ExpiryRecord.h"
#include "platform/cache/ReservedKeys.h"
#include "platform/cache/optimized/OnDiskStorage.h"
#include "platform/cache/optimized/src/StorageLog.h"

// Storing, reading and testing values.

namespace tesk::cache {

using logging::Level;
using storage_detail::ExpiryText;
using storage_detail::kNever;
using storage_detail::Log;

namespace {

// A read keeps its thread's record buffer up to this size between reads.
constexpr std::size_t kKeptRecordBuffer = 256 * 1024;
// From this stored size on a record is read through an iterator (see Get).
constexpr std::size_t kLargeRecord = 8 * 1024;

// The record buffer of the reads on this thread: leveldb copies each record
// into a string, which is thus reused instead of allocated per read. A read
// takes the buffer for its duration, so that a read nested in it (none
// today) would only allocate its own.
thread_local std::string t_record_buffer;

class RecordBuffer {
 public:
  RecordBuffer() : bytes_(std::move(t_record_buffer)) { bytes_.clear(); }
  ~RecordBuffer() {
    if (bytes_.capacity() <= kKeptRecordBuffer) {
      t_record_buffer = std::move(bytes_);
    }
  }
  RecordBuffer(const RecordBuffer&) = delete;
  RecordBuffer& operator=(const RecordBuffer&) = delete;

  std::string& Bytes() { return bytes_; }

 private:
  std::string bytes_;
};

}  // namespace

OnDiskStorage::ReadRecord OnDiskStorage::ReadIndexRecord(const std::string& key, std::string_view record,
                                                         bool companions_raw) const {
  ReadRecord read;
  StorageResult<IndexEntry> decoded = IndexEntry::Decode(record);
  if (decoded.IsSuccessful()) {
    read.entry = decoded.MoveResult();
    read.size = static_cast<std::uint32_t>(EntryStorageSize(key, read.entry));
    read.expiry = read.entry.Expiry();
    return read;
  }
  if (!settings_.compatibility_mode || (!companions_raw && ReservedKeys::IsExpiryKey(key))) {
    read.status = decoded.GetError();
    return read;
  }
  read.raw = true;
  read.size = static_cast<std::uint32_t>(key.size() + record.size());
  read.expiry = ReadCompanionExpiry(key);
  return read;
}

std::int64_t OnDiskStorage::ReadCompanionExpiry(const std::string& key) const {
  std::string text;
  if (!index_db_->Get(ReservedKeys::ExpiryKey(key), true, text)) {
    return kNever;
  }
  // A text that is no number in range means no expiry, as in the default
  // cache whose folders these records come from.
  return ExpiryRecord::Parse(text).value_or(kNever);
}

CacheError OnDiskStorage::Put(const std::string& key, const SharedBytes& value, std::int64_t expiry) {
  const std::unique_lock<std::shared_mutex> lock(lock_);
  return PutLocked(key, value, expiry);
}

CacheError OnDiskStorage::PutLocked(const std::string& key, const SharedBytes& value, std::int64_t expiry) {
  const void* self = this;
  if (!IsOpen()) {
    Log(Level::kError, log_tag_, [&] { return StorageLogLine("Put").Arg(self).Arg(key).Text("Invalid storage"); });
    return CacheError(StorageStatus::kPreconditionFailed, "Invalid storage");
  }
  if (IsProtected()) {
    Log(Level::kWarning, log_tag_,
        [&] { return StorageLogLine("Put").Arg(self).Arg(key).Text("Cannot put to protected storage"); });
    return CacheError(StorageStatus::kIOError, "Cannot put to protected storage");
  }
  if (key.empty() || !value || value->empty() || expiry == 0) {
    Log(Level::kWarning, log_tag_, [&] {
      return StorageLogLine("Put")
          .Arg(self)
          .Arg(key.empty() ? std::string("<empty>") : key)
          .Arg(static_cast<const void*>(value.get()))
          .Arg(std::to_string(expiry))
          .Text("Invalid argument provided");
    });
    return CacheError(StorageStatus::kInvalidArgument, "Invalid argument provided");
  }
  // The key's current record stays in the index until the new one
  // replaces it in a single write, so that a crash leaves one value or the
  // other. Meanwhile it is out of the LRU and the count, as a removed entry
  // would be: eviction neither counts nor takes it.
  // The old record reads over these bytes, which outlive the lookup.
  std::string replaced_bytes;
  std::optional<ReadRecord> replaced;
  if (std::unique_ptr<leveldb::Iterator> it = index_db_->Find(key, false)) {
    replaced_bytes.assign(it->value().data(), it->value().size());
    it.reset();
    ReadRecord record = ReadIndexRecord(key, replaced_bytes, true);
    if (record.status.code != StorageStatus::kOk) {
      Log(Level::kWarning, log_tag_, [&] {
        return StorageLogLine("Remove").Arg(self).Arg(key).Text("Can't parse IndexEntry").Field("error", record.status);
      });
      return record.status;
    }
    replaced = std::move(record);
    RemoveFromLru(key);
    SubtractStorageSize(replaced->size);
  }
  const auto refuse = [&](CacheError refused) {
    if (replaced) {
      // The old record is still the key's value.
      storage_data_size_ += replaced->size;
      AddToLru(key, replaced->size, replaced->expiry);
    }
    return refused;
  };
  CacheError status = MaybeEvictData();
  if (status.code != StorageStatus::kOk) {
    return refuse(std::move(status));
  }
  status = MaybeSerializeProtectedKeys(false);
  if (status.code != StorageStatus::kOk) {
    return refuse(std::move(status));
  }
  const std::int64_t absolute = expiry == kNever ? kNever : ExpiryRecord::Absolute(NowSeconds(), expiry);
  if (!ReserveAvailable(disk_reserve_.get())) {
    // Space may have been freed since the reserve was given up, by this
    // storage or by anyone else: a refill that works lets the store go on.
    // One that fails names its cause: only a full disk is kNoSpaceLeft.
    const CacheError refill = disk_reserve_->Reserve();
    if (refill.code != StorageStatus::kOk) {
      const CacheError refused(refill.code, "Reserve is not initialized: " + refill.message);
      Log(refill.code == StorageStatus::kNoSpaceLeft ? Level::kTrace : Level::kError, log_tag_, [&] {
        return StorageLogLine("Put").Arg(self).Arg(key).Text("Reserve is not initialized").Field("status", refill);
      });
      return refuse(refused);
    }
  }
  bool archived = false;
  status = StoreRecord(key, value, absolute, archived, replaced ? &*replaced : nullptr);
  if (status.code != StorageStatus::kOk) {
    return refuse(std::move(status));
  }
  Log(Level::kTrace, log_tag_, [&] {
    return StorageLogLine("Put")
        .Arg(self)
        .Arg(key)
        .Arg(archived ? "true" : "false")
        .Arg(std::uint64_t{value->size()})
        .Arg(ExpiryText(absolute))
        .Text("Success");
  });
  return CacheError();
}

CacheError OnDiskStorage::StoreRecord(const std::string& key, const SharedBytes& value, std::int64_t expiry,
                                      bool& archived, const ReadRecord* replaced) {
  const void* self = this;
  const auto failed = [&](const char* text, const char* field, const CacheError& status) {
    Log(Level::kError, log_tag_,
        [&] { return StorageLogLine("Put").Arg(self).Arg(key).Text(text).Field(field, status); });
    return status;
  };
  archived = value->size() > settings_.inline_value_limit;
  // The archive and its entry carry the same tag: an archive that a write
  // cut short leaves under a name an entry holds is told from the entry's.
  std::uint32_t write_tag = 0;
  StorageResult<IndexEntry> record = CacheError(StorageStatus::kInvalidArgument, "Invalid Slice provided");
  if (archived) {
    std::string index_path;
    write_tag = ArchiveManager::NewWriteTag();
    const CacheError status = archive_manager_->Put(key, value, expiry, index_path, write_tag);
    if (status.code == StorageStatus::kNoSpaceLeft && disk_reserve_) {
      disk_reserve_->Release();
    }
    if (status.code != StorageStatus::kOk) {
      return failed("Failed to put archive", "status", status);
    }
    record = IndexEntry::Encode(IndexEntry::kArchived, expiry, static_cast<std::uint32_t>(value->size()), index_path,
                                write_tag);
  } else {
    const std::string_view bytes(reinterpret_cast<const char*>(value->data()), value->size());
    record = IndexEntry::Encode(IndexEntry::kInline, expiry, 0, bytes);
  }
  if (!record.IsSuccessful()) {
    return failed("Failed to create index entry", "error", record.GetError());
  }
  const IndexEntry& entry = record.GetResult();
  CacheError status;
  if (replaced != nullptr && replaced->raw) {
    // The raw value's companion expiry goes in the same write.
    auto batch = std::make_unique<leveldb::WriteBatch>();
    batch->Put(key, leveldb::Slice(entry.Data().data(), entry.Data().size()));
    batch->Delete(ReservedKeys::ExpiryKey(key));
    status = index_db_->ApplyBatch(std::move(batch));
  } else {
    status = index_db_->Put(key, entry.Data());
  }
  if (status.code != StorageStatus::kOk) {
    if (archived) {
      // No record names the new archive: nothing would ever read or delete
      // it.
      if (const std::optional<std::string> path = archive_manager_->GetArchivePath(entry)) {
        Files().RemoveFile(*path);
      }
    }
    return failed("Failed to put index entry", archived ? "put_status" : "status", status);
  }
  if (replaced != nullptr) {
    DiscardReplaced(key, *replaced, entry);
  }
  const std::uint32_t size = static_cast<std::uint32_t>(EntryStorageSize(key, entry));
  storage_data_size_ += size;
  AddToLru(key, size, expiry);
  return CacheError();
}

void OnDiskStorage::DiscardReplaced(const std::string& key, const ReadRecord& replaced, const IndexEntry& stored) {
  const void* self = this;
  const auto line = [&] {
    StorageLogLine built("Remove");
    built.Arg(self).Arg(key);
    return built;
  };
  if (replaced.raw) {
    RemoveFromLru(ReservedKeys::ExpiryKey(key));
  }
  std::string moved;
  if (!replaced.raw && replaced.entry.Kind() == IndexEntry::kArchived) {
    // An old archive already gone leaves its name free, and the new one may
    // have taken it.
    const bool reused = stored.Kind() == IndexEntry::kArchived && stored.Payload() == replaced.entry.Payload();
    const CacheError status = reused ? CacheError(StorageStatus::kNotFound, "Archive name reused")
                                     : archive_manager_->Remove(replaced.entry, moved);
    if (status.code != StorageStatus::kOk && status.code != StorageStatus::kNotFound) {
      // No entry names it any more: the file stays in the store.
      Log(Level::kWarning, log_tag_, [&] {
        return line()
            .Text("Can't remove archive")
            .Field("archive_path", replaced.entry.Payload())
            .Field("status", status);
      });
    } else if (status.code == StorageStatus::kOk) {
      const CacheError deleted = Files().RemoveFile(moved);
      if (deleted.code != StorageStatus::kOk) {
        // The file waits in "removed" for the next open.
        Log(Level::kWarning, log_tag_,
            [&] { return line().Text("Can't remove archive from filesystem").Field("status", deleted); });
      }
    }
  }
  if (disk_reserve_) {
    disk_reserve_->Reserve();
  }
  Log(Level::kTrace, log_tag_, [&] {
    const char kind = replaced.raw ? IndexEntry::kInline : replaced.entry.Kind();
    return line()
        .Arg(std::string(1, kind))
        .Arg(std::uint64_t{replaced.size})
        .Arg(ExpiryText(replaced.expiry))
        .Arg(moved)
        .Text("Success");
  });
  Log(Level::kTrace, log_tag_, [&] { return StorageLogLine("Put").Arg(self).Arg(key).Text("Removed existing entry"); });
}

CacheError OnDiskStorage::Get(const std::string& key, SharedBytes& value, std::int64_t& expiry) {
  const std::shared_lock<std::shared_mutex> lock(lock_);
  if (!IsOpen()) {
    const void* self = this;
    Log(Level::kError, log_tag_, [&] { return StorageLogLine("Get").Arg(self).Arg(key).Text("Invalid storage"); });
    return CacheError(StorageStatus::kPreconditionFailed, "Invalid storage");
  }
  return GetOpen(key, value, expiry);
}

std::optional<CacheError> OnDiskStorage::GetIfOpen(const std::string& key, SharedBytes& value,
                                                   std::int64_t& expiry) {
  const std::shared_lock<std::shared_mutex> lock(lock_);
  if (!IsOpen()) {
    return std::nullopt;
  }
  return GetOpen(key, value, expiry);
}

CacheError OnDiskStorage::GetOpen(const std::string& key, SharedBytes& value, std::int64_t& expiry) {
  const void* self = this;
  if (key.empty()) {
    Log(Level::kWarning, log_tag_,
        [&] { return StorageLogLine("Get").Arg(self).Arg(key).Text("Invalid argument provided"); });
    return CacheError(StorageStatus::kInvalidArgument, "Invalid argument provided");
  }
  // A large record is read through an iterator, which shows it where leveldb
  // holds it, so that its value is copied once; a small one through
  // leveldb's point read, which copies it into a reused buffer but finds it
  // faster. The list of an evicting storage knows the stored size.
  // The same lookup serves the promotion below.
  std::size_t expected_size = 0;
  LruKeyList::Lookup listed;
  if (lru_) {
    const std::lock_guard<std::mutex> lru_lock(lru_mutex_);
    listed = lru_->Locate(key);
    if (listed.found) {
      expected_size = static_cast<std::size_t>(listed.position.value().size);
    }
  }
  RecordBuffer buffer;
  std::unique_ptr<leveldb::Iterator> found;
  std::string_view stored;
  bool present = false;
  CacheError failure;
  if (expected_size >= kLargeRecord) {
    found = index_db_->Find(key, true, &failure);
    if (found) {
      stored = storage_detail::View(found->value());
      present = true;
    }
  } else if (index_db_->Get(key, true, buffer.Bytes(), &failure)) {
    stored = buffer.Bytes();
    present = true;
  }
  if (!present && failure.code != StorageStatus::kOk && failure.code != StorageStatus::kCorrupted) {
    // The system refused the read: the record may well be there, and a
    // caller that took it for absent would write its own over it.
    Log(Level::kError, log_tag_,
        [&] { return StorageLogLine("Get").Arg(self).Arg(key).Text("Failed to read").Field("status", failure); });
    return failure;
  }
  if (!present) {
    // Damage is remembered for the repair: the damaged record is a miss.
    Log(Level::kDebug, log_tag_,
        [&] { return StorageLogLine("Get").Arg(self).Arg(key).Text("Key not found in storage"); });
    return CacheError(StorageStatus::kNotFound, "Key not found in storage");
  }
  const ReadRecord record = ReadIndexRecord(key, stored, true);
  if (record.status.code != StorageStatus::kOk) {
    Log(Level::kWarning, log_tag_, [&] {
      return StorageLogLine("Get").Arg(self).Arg(key).Text("Can't parse IndexEntry").Field("error", record.status);
    });
    return record.status;
  }
  expiry = record.expiry;
  const std::int64_t now = NowSeconds();
  const bool is_protected = IsProtectedKeyHeld(key);
  if (!is_protected) {
    if (record.expiry < now) {
      Log(Level::kDebug, log_tag_, [&] {
        return StorageLogLine("Get").Arg(self).Arg(key).Arg(std::to_string(record.expiry)).Text("Key/value expired");
      });
      return CacheError(StorageStatus::kExpired, "Key/value expired");
    }
    if (lru_) {
      {
        const std::lock_guard<std::mutex> lru_lock(lru_mutex_);
        lru_->Promote(listed, key);
      }
      MaybeSerializeLru();
    }
  }
  const bool archived = !record.raw && record.entry.Kind() == IndexEntry::kArchived;
  if (archived) {
    CacheError status = archive_manager_->Get(key, record.entry, value, is_protected);
    if (status.code == StorageStatus::kCorrupted) {
      // A damaged archive is never served: the key reads as missing, and a
      // writable storage lets it go so that the next write stores it anew.
      Log(Level::kWarning, log_tag_, [&] {
        return StorageLogLine("Get").Arg(self).Arg(key).Text("Archive is damaged").Field("status", status);
      });
      status = CacheError(StorageStatus::kNotFound, "Archive is damaged");
    }
    if (status.code == StorageStatus::kNotFound && DropsRecordsWithoutArchive()) {
      DropRecordWithoutArchive(key, record.entry, record.size, ArchiveManager::HoldsAnotherKey(status));
    }
    if (status.code != StorageStatus::kOk) {
      return status;
    }
  } else {
    const std::string_view bytes = record.raw ? stored : record.entry.Payload();
    // Same element type on both sides, so the vector copies with one memcpy.
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    value = std::make_shared<std::vector<std::uint8_t>>(data, data + bytes.size());
  }
  Log(Level::kTrace, log_tag_, [&] {
    return StorageLogLine("Get")
        .Arg(self)
        .Arg(key)
        .Arg(archived ? "true" : "false")
        .Arg(std::uint64_t{value->size()})
        .Arg(ExpiryText(record.expiry))
        .Arg(is_protected ? "true" : "false")
        .Text("Success");
  });
  return CacheError();
}

bool OnDiskStorage::Contains(const std::string& key) {
  const std::shared_lock<std::shared_mutex> lock(lock_);
  if (!IsOpen()) {
    return false;
  }
  const std::int64_t now = NowSeconds();
  const bool is_protected = IsProtectedKeyHeld(key);
  if (lru_) {
    std::optional<LruEntry> entry;
    {
      const std::lock_guard<std::mutex> lru_lock(lru_mutex_);
      entry = lru_->Find(key);
    }
    if (entry) {
      return entry->expiry == kNever || entry->expiry > now;
    }
    if (!is_protected) {
      return false;
    }
  }
  std::string stored;
  if (!index_db_->Get(key, true, stored)) {
    return false;
  }
  const void* self = this;
  const ReadRecord record = ReadIndexRecord(key, stored, true);
  if (record.status.code != StorageStatus::kOk) {
    Log(Level::kWarning, log_tag_, [&] {
      return StorageLogLine("Contains").Arg(self).Arg(key).Text("Can't parse IndexEntry").Field("error", record.status);
    });
    return false;
  }
  if (!record.raw && record.entry.Kind() == IndexEntry::kArchived) {
    const std::optional<std::string> path = archive_manager_->GetArchivePath(record.entry);
    if (!path || !Files().Exists(*path)) {
      // A read-only or protected storage changes no file: the key is only
      // reported absent.
      const CacheError status =
          DropsRecordsWithoutArchive() ? DropRecordWithoutArchive(key, record.entry, record.size) : CacheError();
      Log(Level::kWarning, log_tag_, [&] {
        return StorageLogLine("Contains")
            .Arg(self)
            .Arg(key)
            .Text("Archive not found")
            .Field("archive_path", path ? *path : std::string("<none>"))
            .Field("status", status);
      });
      return false;
    }
  }
  return record.expiry == kNever || record.expiry > now || is_protected;
}

CacheError OnDiskStorage::DropRecordWithoutArchive(const std::string& key, const IndexEntry& entry,
                                                   std::uint32_t size, bool keep_file) {
  // Readers hold the storage lock shared: the record is looked up again
  // under a lock of their own, so that only one of them deletes it and
  // takes its bytes off the count.
  const std::lock_guard<std::mutex> drop_lock(drop_mutex_);
  std::unique_ptr<leveldb::Iterator> it = index_db_->Find(key, false);
  if (!it || storage_detail::View(it->value()) != entry.Data()) {
    return CacheError();
  }
  it.reset();
  const CacheError status = index_db_->Delete(key);
  if (status.code != StorageStatus::kOk) {
    return status;
  }
  RemoveFromLru(key);
  SubtractStorageSize(size);
  // A file under the entry's name is another write's archive, which no
  // entry names now; writers wait for the shared lock this reader holds.
  if (keep_file) {
    return status;
  }
  if (const std::optional<std::string> path = archive_manager_->GetArchivePath(entry)) {
    if (Files().Exists(*path)) {
      const CacheError removed = Files().RemoveFile(*path);
      const void* self = this;
      Log(removed.code == StorageStatus::kOk ? Level::kInfo : Level::kWarning, log_tag_, [&] {
        return StorageLogLine("Get").Arg(self).Arg(key).Arg(*path).Text("Unmatched archive deleted").Field(
            "status", removed);
      });
    }
  }
  return status;
}

void OnDiskStorage::SubtractStorageSize(std::uint64_t bytes) {
  // The count may be an estimate (no LRU): it never wraps below zero.
  std::uint64_t current = storage_data_size_.load();
  while (!storage_data_size_.compare_exchange_weak(current, current >= bytes ? current - bytes : 0)) {
  }
}

}  // namespace tesk::cache
