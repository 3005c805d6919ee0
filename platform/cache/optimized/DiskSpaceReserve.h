#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/cache/CacheError.h"
#include "platform/cache/FileSystem.h"

namespace tesk::cache {

/// Spare disk space of a writable storage: five files "0.rsv" to "4.rsv" in
/// the folder "RESERVE" of the storage directory, each filled with zero
/// bytes up to a fixed size. When the disk fills, the storage releases them
/// to free that space and refuses stores until a removal has filled them
/// again. The files outlive the object: a new reserve over the same folder
/// writes only what is missing. Logs under the tag "DiskSpaceReserve".
///
/// IsReserved, Reserve, Release and Size hold the reserve's mutex for their
/// whole run, file work included; callers may hold their own locks around
/// them, the reserve never calls back.
class DiskSpaceReserve {
 public:
  static constexpr int kReserveFileCount = 5;
  /// The most bytes one write hands to the file stream.
  static constexpr std::int64_t kReserveChunkSize = 104857;

  /// Makes "RESERVE" below `cache_path` when it is missing and a reserve
  /// that fills its files to `file_size` bytes each (nothing is written for
  /// 0 or less). Null, after a warning, when the folder cannot be made; a
  /// failed fill still gives a reserve, one that is not reserved.
  static std::unique_ptr<DiskSpaceReserve> Create(FileSystem& file_system, std::string cache_path,
                                                  std::int32_t file_size);
  /// Removes every file directly in the reserve folder of `cache_path`,
  /// then the folder; kOk when there is none. The first failure is
  /// answered at once: what was removed before stays removed.
  static CacheError Destroy(FileSystem& file_system, std::string cache_path);

  /// Fills the reserve files at once. `reserve_path` ends with the
  /// separator, as Create builds it.
  DiskSpaceReserve(FileSystem* file_system, std::string reserve_path, std::int32_t file_size);

  DiskSpaceReserve(const DiskSpaceReserve&) = delete;
  DiskSpaceReserve& operator=(const DiskSpaceReserve&) = delete;

  /// The last fill brought all five files to size and no release came
  /// since.
  bool IsReserved();
  /// Fills the files again when the reserve is not in place; files still
  /// at size cost no write. kOk once the reserve is in place, else why the
  /// fill failed: kNoSpaceLeft only for a full disk or quota (ENOSPC,
  /// EDQUOT), kIOError with the system's reason for anything else (a file
  /// that cannot be opened: "Too many open files", "Is a directory").
  CacheError Reserve();
  /// Deletes the reserve files, ignoring failures; the reserve is then not
  /// in place.
  void Release();
  /// The bytes of every file directly in the reserve folder, whatever its
  /// name.
  std::uint64_t Size();

 private:
  using FileVisitor = std::function<CacheError(const std::string& path)>;

  /// kOk when all five files reached the size; stops at the first that
  /// fails, with its failure.
  CacheError FillReserveFiles();
  /// Appends zero bytes from `zeros` in writes of at most `chunk_size`
  /// until the file holds the target size; a longer file stays as it is.
  CacheError FillFile(const std::string& path, std::int64_t chunk_size, const char* zeros);
  /// Calls `visitor` with the five file paths in order while it answers
  /// kOk, and answers the last answer.
  CacheError ForEachReserveFile(const FileVisitor& visitor);

  FileSystem* file_system_;
  std::string path_;
  std::int32_t file_size_;
  std::mutex mutex_;
  bool reserved_ = false;
  /// Why the last fill failed; kOk after one that succeeded.
  CacheError fill_error_;
};

/// Appends the reserve folder to a storage directory: the separator (unless
/// the path is empty), "RESERVE" and the separator.
void AppendReserveFolder(FileSystem& file_system, std::string& path);

/// The name of a status code without its message: "kOk" for 1 to
/// "kNoSpaceLeft" for 9, "kUnknown" for anything else.
const char* CacheErrorCodeName(std::uint8_t code);

}  // namespace tesk::cache
