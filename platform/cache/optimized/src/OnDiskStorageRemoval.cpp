#include <leveldb/write_batch.h>

#include <map>
#include <mutex>
#include <shared_mutex>

#include "platform/cache/ReservedKeys.h"
#include "platform/cache/optimized/OnDiskStorage.h"
#include "platform/cache/optimized/src/StorageLog.h"

// Removing one key and every key of a prefix.

namespace tesk::cache {

using logging::Level;
using storage_detail::ExpiryText;
using storage_detail::Log;
using storage_detail::View;

namespace {

/// The storage's own records: a removal never takes them, whatever mode
/// reads them.
bool IsStorageRecord(std::string_view key) {
  return key == ReservedKeys::kProtectedDataKey || key == ReservedKeys::kLruListKey;
}

}  // namespace

CacheError OnDiskStorage::Remove(const std::string& key) {
  const std::unique_lock<std::shared_mutex> lock(lock_);
  const void* self = this;
  const auto refuse = [&](Level level, StorageStatus code, const char* text) {
    Log(level, log_tag_, [&] { return StorageLogLine("Remove").Arg(self).Arg(key).Text(text); });
    return CacheError(code, text);
  };
  if (!IsOpen()) {
    return refuse(Level::kError, StorageStatus::kPreconditionFailed, "Invalid storage");
  }
  if (IsProtected()) {
    return refuse(Level::kWarning, StorageStatus::kIOError, "Cannot remove from protected storage");
  }
  if (key.empty()) {
    return refuse(Level::kWarning, StorageStatus::kInvalidArgument, "Invalid key provided");
  }
  if (IsProtectedKeyHeld(key)) {
    return refuse(Level::kWarning, StorageStatus::kPreconditionFailed, "Key protected, cannot remove");
  }
  return RemoveEntry(key, false);
}

CacheError OnDiskStorage::RemoveEntry(const std::string& key, bool quiet) {
  const void* self = this;
  const auto line = [&] {
    StorageLogLine built("Remove");
    built.Arg(self).Arg(key);
    return built;
  };
  std::unique_ptr<leveldb::Iterator> it = index_db_->Find(key, false);
  if (!it) {
    if (!quiet) {
      Log(Level::kDebug, log_tag_, [&] { return line().Text("key not found in index"); });
    }
    return CacheError(StorageStatus::kNotFound, "Key not found in the index");
  }
  const ReadRecord record = ReadIndexRecord(key, View(it->value()), true);
  if (record.status.code != StorageStatus::kOk) {
    Log(Level::kWarning, log_tag_, [&] { return line().Text("Can't parse IndexEntry").Field("error", record.status); });
    return record.status;
  }
  Taken taken{key, record.size, record.expiry, {}, {}};
  if (!record.raw && record.entry.Kind() == IndexEntry::kArchived) {
    std::string moved;
    const CacheError status = archive_manager_->Remove(record.entry, moved);
    if (status.code != StorageStatus::kOk && status.code != StorageStatus::kNotFound) {
      Log(Level::kWarning, log_tag_, [&] {
        return line()
            .Text("Can't remove archive")
            .Field("archive_path", record.entry.Payload())
            .Field("status", status);
      });
      return status;
    }
    if (status.code == StorageStatus::kOk) {
      taken.archive_path = archive_manager_->GetArchivePath(record.entry).value_or(std::string());
      taken.moved_path = std::move(moved);
    }
  }
  it.reset();
  RemoveFromLru(key);
  const CacheError deleted = index_db_->Delete(key);
  if (deleted.code != StorageStatus::kOk) {
    Log(Level::kWarning, log_tag_, [&] { return line().Text("Can't remove from index").Field("status", deleted); });
    // The record still names the archive and the key: put both back.
    RestoreArchives({taken});
    AddToLru(key, taken.size, taken.expiry);
    return deleted;
  }
  if (record.raw) {
    RemoveCompanionExpiry(key);
  }
  if (!taken.moved_path.empty()) {
    const CacheError status = Files().RemoveFile(taken.moved_path);
    if (status.code != StorageStatus::kOk) {
      // The key is gone; the file waits in "removed" for the next open.
      Log(Level::kWarning, log_tag_,
          [&] { return line().Text("Can't remove archive from filesystem").Field("status", status); });
    }
  }
  if (disk_reserve_) {
    disk_reserve_->Reserve();
  }
  SubtractStorageSize(taken.size);
  Log(Level::kTrace, log_tag_, [&] {
    const char kind = record.raw ? IndexEntry::kInline : record.entry.Kind();
    return line()
        .Arg(std::string(1, kind))
        .Arg(std::uint64_t{taken.size})
        .Arg(ExpiryText(taken.expiry))
        .Arg(taken.moved_path)
        .Text("Success");
  });
  return CacheError();
}

bool OnDiskStorage::SweepArchives(const RecordVisitor& visit) {
  const void* self = this;
  std::vector<std::string> removed = archive_manager_->ListRemovedArchives();
  std::map<std::string, ArchiveManager::StoredArchive> unnamed;
  // A folder of the older layout is left as it lies: its size is the walk
  // of its files, so every file there counts already.
  const CacheError listed =
      settings_.compatibility_mode ? CacheError() : archive_manager_->ListStoredArchives(unnamed);
  if (listed.code != StorageStatus::kOk) {
    // A file the walk did not see may be unnamed too; those it saw are
    // still judged.
    Log(Level::kWarning, log_tag_,
        [&] { return StorageLogLine("SweepArchives").Arg(self).Text("Archive walk failed").Field("status", listed); });
  }
  if (removed.empty() && unnamed.empty()) {
    return false;
  }
  // One scan of the index: every archive an entry names leaves `unnamed`.
  // A removal moves the archive aside before its index write, so a crash in
  // between leaves an entry that still names a file in "removed": that file
  // goes back into the store. A store puts its archive in place before the
  // index write that names it, and an overwrite moves the old archive away
  // after that write: a crash in either gap leaves an archive no entry
  // names, which nothing would ever read, count or delete.
  const std::unique_ptr<leveldb::Iterator> it = index_db_->NewIterator(false);
  for (it->SeekToFirst(); it->Valid(); it->Next()) {
    if (visit) {
      visit(it->key().ToString(), View(it->value()));
    }
    const StorageResult<IndexEntry> decoded = IndexEntry::Decode(View(it->value()));
    if (!decoded.IsSuccessful() || decoded.GetResult().Kind() != IndexEntry::kArchived) {
      continue;
    }
    const IndexEntry& entry = decoded.GetResult();
    if (unnamed.erase(std::string(entry.Payload())) == 0 && !removed.empty()) {
      archive_manager_->Reclaim(it->key().ToString(), entry, removed);
    }
  }
  if (!it->status().ok()) {
    // Some of the index was not seen: any file left may still be named.
    Log(Level::kWarning, log_tag_, [&] {
      return StorageLogLine("SweepArchives").Arg(self).Text("Index scan failed").Field("status", it->status().ToString());
    });
    index_db_->ReadFailed(it->status());
    return false;
  }
  archive_manager_->DeleteRemovedArchives(removed);
  std::uint64_t deleted = 0;
  std::uint64_t deleted_bytes = 0;
  std::uint64_t kept_bytes = 0;
  for (const auto& [index_path, archive] : unnamed) {
    if (Files().RemoveFile(archive.path).code == StorageStatus::kOk) {
      ++deleted;
      deleted_bytes += archive.size;
    } else {
      // It stays on disk, so it counts until an open deletes it.
      kept_bytes += archive.size;
    }
  }
  unnamed_archive_bytes_ = kept_bytes;
  if (!unnamed.empty()) {
    Log(Level::kWarning, log_tag_, [&] {
      return StorageLogLine("SweepArchives")
          .Arg(self)
          .Text("Deleted archives that no entry names")
          .Field("count", std::to_string(deleted))
          .Field("bytes", std::to_string(deleted_bytes))
          .Field("left", std::to_string(unnamed.size() - deleted));
    });
  }
  return true;
}

void OnDiskStorage::RemoveCompanionExpiry(const std::string& key) {
  const std::string companion = ReservedKeys::ExpiryKey(key);
  RemoveFromLru(companion);
  index_db_->Delete(companion);
}

void OnDiskStorage::RestoreArchives(const std::vector<Taken>& taken) {
  const void* self = this;
  for (const Taken& item : taken) {
    if (item.moved_path.empty() || item.archive_path.empty()) {
      continue;
    }
    const CacheError status = Files().RenameFile(item.moved_path, item.archive_path);
    if (status.code != StorageStatus::kOk) {
      Log(Level::kWarning, log_tag_, [&] {
        return StorageLogLine("Remove").Arg(self).Arg(item.key).Text("Can't restore archive").Field("status", status);
      });
    }
  }
}

void OnDiskStorage::DeleteMovedArchives(const char* operation, const std::vector<std::string>& paths) {
  // Every file is tried: one that stays is deleted by the sweep of
  // "removed" at the next open, and none keeps the others.
  const void* self = this;
  for (const std::string& path : paths) {
    const CacheError status = Files().RemoveFile(path);
    if (status.code != StorageStatus::kOk) {
      Log(Level::kWarning, log_tag_, [&] {
        return StorageLogLine(operation).Arg(self).Arg(path).Text("Unable to remove files").Field("remove_status", status);
      });
    }
  }
}

CacheError OnDiskStorage::RemoveKeysWithPrefix(const std::string& prefix) {
  const std::unique_lock<std::shared_mutex> lock(lock_);
  const void* self = this;
  const auto line = [&] {
    StorageLogLine built("RemoveKeysWithPrefix");
    built.Arg(self).Arg(prefix);
    return built;
  };
  if (!IsOpen()) {
    Log(Level::kError, log_tag_, [&] { return line().Text("Invalid storage"); });
    return CacheError(StorageStatus::kPreconditionFailed, "Invalid storage");
  }
  if (IsProtected()) {
    Log(Level::kInfo, log_tag_, [&] { return line().Text("Cannot remove from protected storage"); });
    return CacheError(StorageStatus::kUnknown, "Cannot remove from protected storage");
  }
  auto batch = std::make_unique<leveldb::WriteBatch>();
  std::vector<Taken> taken;
  std::uint32_t total_archives = 0;
  std::uint64_t total_size_removed = 0;
  const std::unique_ptr<leveldb::Iterator> it = index_db_->NewIterator(false);
  if (prefix.empty()) {
    it->SeekToFirst();
  } else {
    it->Seek(prefix);
  }
  for (; it->Valid() && View(it->key()).starts_with(prefix); it->Next()) {
    std::string key = it->key().ToString();
    if (IsProtectedKeyHeld(key) || IsStorageRecord(key)) {
      continue;
    }
    const ReadRecord record = ReadIndexRecord(key, View(it->value()), true);
    if (record.status.code != StorageStatus::kOk) {
      Log(Level::kWarning, log_tag_,
          [&] { return line().Arg(key).Text("Can't create IndexEntry").Field("error", record.status); });
      continue;
    }
    Taken item{key, record.size, record.expiry, {}, {}};
    if (!record.raw && record.entry.Kind() == IndexEntry::kArchived) {
      const CacheError status = archive_manager_->Remove(record.entry, item.moved_path);
      // An archive already gone leaves nothing to move: the key goes as
      // Remove would take it.
      if (status.code != StorageStatus::kOk && status.code != StorageStatus::kNotFound) {
        Log(Level::kWarning, log_tag_, [&] {
          return line()
              .Arg(key)
              .Arg(record.entry.Payload())
              .Arg(std::uint64_t{record.size})
              .Text("Can't remove archive")
              .Field("status", status);
        });
        continue;
      }
      if (status.code == StorageStatus::kOk) {
        ++total_archives;
        item.archive_path = archive_manager_->GetArchivePath(record.entry).value_or(std::string());
      }
    }
    total_size_removed += record.size;
    batch->Delete(key);
    Log(Level::kTrace, log_tag_, [&] {
      const char kind = record.raw ? IndexEntry::kInline : record.entry.Kind();
      return line()
          .Arg(key)
          .Arg(std::string(1, kind))
          .Arg(std::uint64_t{record.size})
          .Arg(record.raw ? ExpiryText(record.expiry) : std::string("0"))
          .Arg(item.moved_path)
          .Arg(record.raw ? "true" : "false")
          .Text("Added to batch");
    });
    taken.push_back(std::move(item));
  }
  const CacheError applied = index_db_->ApplyBatch(std::move(batch));
  if (applied.code != StorageStatus::kOk) {
    Log(Level::kWarning, log_tag_, [&] {
      return line().Arg(std::to_string(total_size_removed)).Text("Unable to apply batch").Field("status", applied);
    });
    // The index keeps the keys: their archives go back where it names them.
    RestoreArchives(taken);
    return CacheError(StorageStatus::kIOError, "Unable to apply batch");
  }
  std::vector<std::string> moved;
  if (lru_) {
    const std::lock_guard<std::mutex> lru_lock(lru_mutex_);
    for (const Taken& item : taken) {
      lru_->Erase(item.key);
    }
  }
  for (Taken& item : taken) {
    if (!item.moved_path.empty()) {
      moved.push_back(std::move(item.moved_path));
    }
  }
  MaybeSerializeLru();
  DeleteMovedArchives("RemoveKeysWithPrefix", moved);
  SubtractStorageSize(total_size_removed);
  Log(Level::kTrace, log_tag_, [&] {
    return line()
        .Text("Success")
        .Field("total_keys", std::to_string(taken.size()))
        .Field("total_archives", std::to_string(total_archives))
        .Field("total_size_removed", std::to_string(total_size_removed));
  });
  return CacheError();
}

}  // namespace tesk::cache
