/*
 * Remembers damage met in the index and clears that memory after a repair. CheckForCorruption
 * turns a leveldb corruption status into a flag and a lock file in the database folder, so the
 * mark can outlive the process. RepairAndOpen repairs, opens and then removes the lock; a failed
 * repair or open returns early and leaves the lock in place. Both paths share
 * corruption_lock_found_, whose exchange lets one caller act on each change.
 */
#include <memory>

#include "platform/cache/optimized/IndexDb.h"
#include "platform/cache/optimized/OnDiskStorage.h"
#include "platform/cache/optimized/StorageFiles.h"
#include "platform/cache/optimized/src/StorageLog.h"

// The corruption lock and the repair of the index database.

namespace tesk::cache {

using logging::Level;
using storage_detail::Log;

void IndexDb::CheckForCorruption(const leveldb::Status& status) const {
  // A status of another kind returns before the exchange and leaves the flag alone. When several
  // threads report corruption at once, the one that gets false back does the logging and creates
  // the file.
  if (!status.IsCorruption() || corruption_lock_found_.exchange(true)) {
    return;
  }
  const void* self = this;
  // The one report of the damage: what met it reads as a miss from now on.
  Log(Level::kWarning, log_tag_, [&] {
    return StorageLogLine("CheckForCorruption")
        .Arg(self)
        .Arg(path_)
        .Text(IsReadOnly() || !is_mutable_ ? "Cache is damaged, damaged records read as missing"
                                           : "Cache is damaged, damaged records read as missing until it is "
                                             "repaired at the next open")
        .Field("status", status.ToString());
  });
  if (IsReadOnly()) {
    Log(Level::kError, log_tag_, [&] {
      return StorageLogLine("CheckForCorruption")
          .Arg(self)
          .Arg(path_)
          .Text("Failed to create a corruption lock file")
          .Field("status", status.ToString());
    });
    return;
  }
  FileSystem& files = *storage_.Settings().file_system;
  std::shared_ptr<FileHandle> file;
  // Nothing is written to the file: its existence is the signal. If creating it fails, the flag
  // stays set, so later reports do not try again.
  CacheError created = files.OpenFile(path_ + files.GetSeparator() + StorageFileNames::kCorruptionLock, file);
  if (created.code == StorageStatus::kOk && !file) {
    created = CacheError(StorageStatus::kIOError, "No file handle");
  }
  if (created.code == StorageStatus::kOk) {
    Log(Level::kInfo, log_tag_,
        [&] { return StorageLogLine("CheckForCorruption").Arg(self).Arg(path_).Text("Created corruption lock file"); });
  } else {
    Log(Level::kError, log_tag_, [&] {
      return StorageLogLine("CheckForCorruption")
          .Arg(self)
          .Arg(path_)
          .Text("Failed to create a corruption lock file")
          .Field("open_status", created);
    });
  }
}

void IndexDb::ResetCorruptionLock() {
  if (!corruption_lock_found_.exchange(false)) {
    return;
  }
  const void* self = this;
  FileSystem& files = *storage_.Settings().file_system;
  const CacheError removed = files.RemoveFile(path_ + files.GetSeparator() + StorageFileNames::kCorruptionLock);
  if (removed.code == StorageStatus::kOk) {
    Log(Level::kInfo, log_tag_,
        [&] { return StorageLogLine("ResetCorruptionLock").Arg(self).Arg(path_).Text("Lock reset"); });
    return;
  }
  // The file is still there, so the flag goes back up; otherwise a later reset would return at its
  // first check and never retry the removal.
  corruption_lock_found_ = true;
  Log(Level::kError, log_tag_, [&] {
    return StorageLogLine("ResetCorruptionLock")
        .Arg(self)
        .Arg(path_)
        .Text("Railed to reset lock")
        .Field("remove_status", removed);
  });
}

CacheError IndexDb::RepairAndOpen() {
  const void* self = this;
  Log(Level::kInfo, log_tag_,
      [&] { return StorageLogLine("RepairAndOpen").Arg(self).Arg(path_).Text("Attempt to repair"); });
  const CacheError repaired = RepairCache(*storage_.Settings().file_system, path_, log_tag_, base_env_, verify_checksums_, destroyed_);
  if (repaired.code != StorageStatus::kOk) {
    Log(Level::kError, log_tag_, [&] {
      return StorageLogLine("RepairAndOpen")
          .Arg(self)
          .Arg(path_)
          .Text("Failed to repair")
          .Field("repair_status", repaired);
    });
    return repaired;
  }
  Log(Level::kInfo, log_tag_, [&] { return StorageLogLine("RepairAndOpen").Arg(self).Arg(path_).Text("Success"); });
  CacheError opened = OpenDb();
  if (opened.code != StorageStatus::kOk) {
    return opened;
  }
  ResetCorruptionLock();
  // The database is open, yet the code is not kOk: OnDiskStorage::OpenLocked accepts kRepaired
  // too, and then fails with kCorrupted if the archives are not consistent.
  return CacheError(StorageStatus::kRepaired, "IndexDB repaired");
}

}  // namespace tesk::cache
