#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/cache/CacheError.h"
#include "platform/cache/FileHandle.h"

namespace tesk::cache {

/// Paths and directories as the optimized cache and its storages see them.
/// Keeping them behind this interface keeps the storage logic free of the
/// operating system, and lets a caller inject another file system through
/// OptimizedCacheSettings. Every operation that can fail answers a
/// CacheError: kNoSpaceLeft for a full disk, kIOError for other system
/// failures (with the system's text), kNotFound and kInvalidArgument where
/// an operation says so. A success carries an empty message. Any thread may
/// call an implementation at any time.
class FileSystem {
 public:
  /// Called with a file's full path and its size in bytes.
  using FileCallback = std::function<void(const std::string& path, std::uint64_t size)>;

  virtual ~FileSystem() = default;

  /// A file or a directory exists at the path.
  virtual bool Exists(const std::string& path) = 0;
  /// The size of a regular file; 0 for anything else or on failure.
  virtual std::uint64_t GetFileSize(const std::string& path) = 0;
  /// An existing file opens for reading; a missing one is created empty and
  /// open for appending. `handle` is reset first and set only on kOk.
  virtual CacheError OpenFile(const std::string& path, std::shared_ptr<FileHandle>& handle) = 0;
  /// OpenFile for a path that Exists: no answer (and no file made) when
  /// nothing is there. This form asks Exists, then OpenFile; a file system
  /// that can tell both with one call overrides it.
  virtual std::optional<CacheError> OpenIfExists(const std::string& path, std::shared_ptr<FileHandle>& handle) {
    handle.reset();
    if (!Exists(path)) {
      return std::nullopt;
    }
    return OpenFile(path, handle);
  }
  virtual CacheError RemoveFile(const std::string& path) = 0;
  /// Moves a file, never replacing an existing `to`. kNotFound "File not
  /// found" when `from` does not exist.
  virtual CacheError RenameFile(const std::string& from, const std::string& to) = 0;
  /// The character that joins path components.
  virtual char GetSeparator() const = 0;
  /// Creates the last level of the path; kOk when it already exists.
  virtual CacheError CreateDirectory(const std::string& path) = 0;
  /// Removes one empty directory.
  virtual CacheError RemoveDirectory(const std::string& path) = 0;
  /// Walks the directory breadth first and calls `callback` for every entry
  /// that is not a directory, on the calling thread; subdirectories are
  /// entered only when `descend` is set. `hint` is carried for the callers'
  /// sake (the size estimation passes true, the removal of a storage false)
  /// and changes nothing in the walk. The first directory that cannot be
  /// listed ends the walk with its failure.
  virtual CacheError IterateDirectory(const std::string& path, const FileCallback& callback, bool descend,
                                      bool hint) = 0;
  /// The wall clock in microseconds since 1970.
  virtual std::int64_t NowMicroseconds() = 0;
};

}  // namespace tesk::cache
