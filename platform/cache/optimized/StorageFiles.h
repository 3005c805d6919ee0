#pragma once

#include <leveldb/db.h>
#include <leveldb/env.h>
#include <leveldb/status.h>

#include <string>
#include <vector>

#include "platform/cache/CacheError.h"
#include "platform/cache/FileSystem.h"

namespace tesk::cache {

/// The files an optimized storage keeps in its directory beside the index
/// database and "ARCHIVES", and the operations over them. Names are joined
/// to the directory with the file system's separator.
struct StorageFileNames {
  /// The index database's own pointer to its manifest.
  static constexpr const char* kCurrent = "CURRENT";
  /// Present after the index was met corrupted: the next open repairs it
  /// (mutable storage) or refuses it (protected storage).
  static constexpr const char* kCorruptionLock = "CORRUPTION_LOCK";
  /// Every index entry has the current format.
  static constexpr const char* kKtzMarker = "KTZ_MARKER";
  /// What the database library's repair could not use; removed after it.
  static constexpr const char* kLost = "lost";
};

/// Creates `path` with its missing parents, the shortest first. The first
/// failure is answered.
CacheError CreateDirectories(FileSystem& file_system, const std::string& path);

bool CurrentFileExists(FileSystem& file_system, const std::string& path);
bool CorruptionLockExists(FileSystem& file_system, const std::string& path);
bool KtzMarkerExists(FileSystem& file_system, const std::string& path);

/// Makes the (empty) marker file unless it exists; false, after a warning,
/// when it cannot be made.
bool CreateKtzMarker(FileSystem& file_system, const std::string& path, const std::string& log_tag);
/// Removes the marker file when it exists; a failure is logged only.
void DestroyKtzMarkerIfPresent(FileSystem& file_system, const std::string& path, const std::string& log_tag);

/// Repairs the index database at `path` through `env`. With
/// `verify_checksums` the repair checks every block it copies and leaves
/// out the damaged ones; without, a damaged block may be copied as it is.
/// When the repair fails, the database is destroyed so that the next open
/// makes an empty one, and `destroyed` is set: answers kOk then, or the
/// destroy's failure. After a repair the "lost" folder is removed; its
/// removal's result is answered.
CacheError RepairCache(FileSystem& file_system, const std::string& path, const std::string& log_tag, leveldb::Env* env,
                       bool verify_checksums, bool& destroyed);

/// Removes the files directly in `folder`, ignoring their failures, then
/// the folder itself, whose removal is answered; kOk for a missing folder.
CacheError RemoveDirectoryTree(FileSystem& file_system, const std::string& folder);

/// Removes the files one after another. The first failure is logged and
/// answered, the later files stay; when all are gone the list is emptied.
CacheError RemoveFiles(FileSystem& file_system, std::vector<std::string>& files, const std::string& log_tag);

/// A database status as a CacheError with the status's text as message:
/// not found, corruption, invalid argument and I/O error keep their
/// meaning, any other failure is kUnknown.
CacheError StatusToCacheError(const leveldb::Status& status);

/// Level 0 of the database holds 3 files or fewer. A property that cannot
/// be read or parsed counts as finished, so that no compaction loop spins.
bool CheckCompactionFinished(leveldb::DB& database, const std::string& log_tag);

}  // namespace tesk::cache
