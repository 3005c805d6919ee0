/*
 * Prepares, inspects, repairs and removes the files of a database folder, and turns leveldb
 * statuses into CacheError. No state is kept between calls: what must last is a named file in the
 * folder, and the checks look only at whether it exists. RepairCache works through leveldb's own
 * environment and then deletes leftovers through FileSystem, so both must reach the same folder
 * under the same path.
 */
#include "platform/cache/optimized/StorageFiles.h"

#include <charconv>
#include <memory>

#include "platform/cache/optimized/StorageCallbacks.h"
#include "platform/cache/optimized/src/StorageLog.h"

namespace tesk::cache {

using logging::Level;
using storage_detail::Log;

namespace {

// Takes the separator from the file system, so the checks and the marker calls below all arrive at
// the same name for a file.
std::string Join(FileSystem& file_system, const std::string& path, const char* name) {
  return path + file_system.GetSeparator() + name;
}

/// Level 0 holds at most this many files when a compaction has caught up.
constexpr int kMaxLevel0Files = 3;

}  // namespace

// Walks up from the path to the nearest existing parent, then creates downwards. With only "/a"
// present, "/a/b/c" collects "/a/b/c" and "/a/b", and the loop in reverse makes "/a/b" first. A
// failure stops there and leaves the parents already made in place.
CacheError CreateDirectories(FileSystem& file_system, const std::string& path) {
  std::vector<std::string> missing;
  std::string current = path;
  // The empty path above a top-level directory is nothing to create.
  while (!current.empty() && !file_system.Exists(current)) {
    missing.push_back(current);
    const std::size_t cut = current.find_last_of("/\\");
    // A relative name without a separator has no parent to look for, so it is the topmost one to
    // create.
    if (cut == std::string::npos) {
      break;
    }
    current.resize(cut);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    CacheError status = file_system.CreateDirectory(*it);
    if (status.code != StorageStatus::kOk) {
      return status;
    }
  }
  return CacheError();
}

bool CurrentFileExists(FileSystem& file_system, const std::string& path) {
  return file_system.Exists(Join(file_system, path, StorageFileNames::kCurrent));
}

bool CorruptionLockExists(FileSystem& file_system, const std::string& path) {
  return file_system.Exists(Join(file_system, path, StorageFileNames::kCorruptionLock));
}

bool KtzMarkerExists(FileSystem& file_system, const std::string& path) {
  return file_system.Exists(Join(file_system, path, StorageFileNames::kKtzMarker));
}

// Can be repeated: a marker already present counts as success and is not opened again.
bool CreateKtzMarker(FileSystem& file_system, const std::string& path, const std::string& log_tag) {
  if (KtzMarkerExists(file_system, path)) {
    return true;
  }
  std::shared_ptr<FileHandle> file;
  CacheError status = file_system.OpenFile(Join(file_system, path, StorageFileNames::kKtzMarker), file);
  // An open that reports success but hands back no handle is treated as an I/O error, so true
  // means a handle was really obtained.
  if (status.code == StorageStatus::kOk && !file) {
    status = CacheError(StorageStatus::kIOError, "No file handle");
  }
  if (status.code != StorageStatus::kOk) {
    Log(Level::kWarning, log_tag, [&] {
      return StorageLogLine("CreateKtzMarker")
          .Arg(path)
          .Text("Failed to create marker")
          .Field("create_file_result", status);
    });
    return false;
  }
  return true;
}

void DestroyKtzMarkerIfPresent(FileSystem& file_system, const std::string& path, const std::string& log_tag) {
  if (!KtzMarkerExists(file_system, path)) {
    return;
  }
  const CacheError status = file_system.RemoveFile(Join(file_system, path, StorageFileNames::kKtzMarker));
  if (status.code != StorageStatus::kOk) {
    Log(Level::kWarning, log_tag, [&] {
      return StorageLogLine("DestroyKtzMarkerIfPresent")
          .Arg(path)
          .Text("Failed to remove marker")
          .Field("status", status);
    });
  }
}

// An OK result does not mean the data survived: when repair fails, the database is destroyed and
// the answer is still OK, with `destroyed` set. The flag is only ever set to true here, so the
// caller must start it at false.
CacheError RepairCache(FileSystem& file_system, const std::string& path, const std::string& log_tag, leveldb::Env* env,
                       bool verify_checksums, bool& destroyed) {
  leveldb::Options options;
  options.env = env;
  // leveldb's repair reads the tables with checksums only under paranoid
  // checks; otherwise a damaged block is copied into the repaired database.
  options.paranoid_checks = verify_checksums;
  const leveldb::Status repaired = leveldb::RepairDB(path, options);
  if (!repaired.ok()) {
    Log(Level::kError, log_tag, [&] {
      return StorageLogLine("RepairCache").Arg(path).Text("Repair failed").Field("status", repaired.ToString());
    });
    const leveldb::Status destroy = leveldb::DestroyDB(path, options);
    if (!destroy.ok()) {
      Log(Level::kError, log_tag, [&] {
        return StorageLogLine("RepairCache").Arg(path).Text("Destroy failed").Field("status", destroy.ToString());
      });
      return StatusToCacheError(destroy);
    }
    destroyed = true;
    Log(Level::kWarning, log_tag,
        [&] { return StorageLogLine("RepairCache").Arg(path).Text("Corrupted cache destroyed"); });
    return CacheError();
  }
  // The library's repair names its folder with '/' whatever the platform.
  CacheError removed = RemoveDirectoryTree(file_system, path + "/" + StorageFileNames::kLost);
  if (removed.code != StorageStatus::kOk) {
    Log(Level::kError, log_tag, [&] {
      return StorageLogLine("RepairCache")
          .Arg(path)
          .Text("Failed to remove 'lost' folder")
          .Field("remove_status", removed);
    });
  }
  Log(Level::kInfo, log_tag, [&] { return StorageLogLine("RepairCache").Arg(path).Text("Cache repaired"); });
  return removed;
}

// A missing folder is success, so a repair that set nothing aside needs no special case. The files
// go first, and the folder itself only after the walk succeeded.
CacheError RemoveDirectoryTree(FileSystem& file_system, const std::string& folder) {
  if (!file_system.Exists(folder)) {
    return CacheError();
  }
  CacheError status = file_system.IterateDirectory(folder, MakeFileRemoval(&file_system), false, false);
  if (status.code != StorageStatus::kOk) {
    return status;
  }
  return file_system.RemoveDirectory(folder);
}

// Stops at the first failure and leaves the list whole, including names already removed; the list
// is emptied only when every file is gone.
CacheError RemoveFiles(FileSystem& file_system, std::vector<std::string>& files, const std::string& log_tag) {
  for (const std::string& file : files) {
    CacheError status = file_system.RemoveFile(file);
    if (status.code != StorageStatus::kOk) {
      Log(Level::kWarning, log_tag,
          [&] { return StorageLogLine("RemoveFiles").Arg(file).Text("Can't remove file").Field("status", status); });
      return status;
    }
  }
  files.clear();
  files.shrink_to_fit();
  return CacheError();
}

// Keeps leveldb's text as the message. kNoSpaceLeft never comes from here: a full disk that
// leveldb reports as an I/O error stays kIOError, and kinds without a branch, such as not
// supported, become kUnknown.
CacheError StatusToCacheError(const leveldb::Status& status) {
  if (status.ok()) {
    return CacheError();
  }
  StorageStatus code = StorageStatus::kUnknown;
  if (status.IsNotFound()) {
    code = StorageStatus::kNotFound;
  } else if (status.IsCorruption()) {
    code = StorageStatus::kCorrupted;
  } else if (status.IsInvalidArgument()) {
    code = StorageStatus::kInvalidArgument;
  } else if (status.IsIOError()) {
    code = StorageStatus::kIOError;
  }
  return CacheError(code, status.ToString());
}

// Judges by the number of level 0 files: "3" gives true, "4" gives false. A property that is
// missing or not a plain number also gives true.
bool CheckCompactionFinished(leveldb::DB& database, const std::string& log_tag) {
  std::string property;
  if (!database.GetProperty("leveldb.num-files-at-level0", &property)) {
    return true;
  }
  int files = 0;
  const auto [end, error] = std::from_chars(property.data(), property.data() + property.size(), files);
  // The parse must use up the whole text, so "12x" is rejected and not taken as 12.
  if (error != std::errc() || end != property.data() + property.size() || files <= kMaxLevel0Files) {
    return true;
  }
  Log(Level::kDebug, log_tag, [&] {
    return StorageLogLine("CheckCompactionFinished").Text("Finished").Field("files_at_level0", std::to_string(files));
  });
  return false;
}

}  // namespace tesk::cache
