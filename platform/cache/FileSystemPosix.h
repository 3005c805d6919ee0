#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/cache/FileSystem.h"

namespace tesk::cache {

/// The file system of the optimized cache on Linux: POSIX calls with '/' as
/// the only separator. Sizes are 64-bit throughout. Failures are logged at
/// warning with the tag "FileSystemPosix". Stateless.
class FileSystemPosix : public FileSystem {
 public:
  bool Exists(const std::string& path) override;
  std::uint64_t GetFileSize(const std::string& path) override;
  /// An existing path opens read-only. Otherwise the file is created
  /// exclusively for writing; one that appeared in between is opened
  /// read-only like any existing file and never truncated. A directory is
  /// refused.
  CacheError OpenFile(const std::string& path, std::shared_ptr<FileHandle>& handle) override;
  /// One open for an existing file; a missing one (the path or a folder
  /// on it) answers nothing at once, any other failure takes the way
  /// through Exists and OpenFile.
  std::optional<CacheError> OpenIfExists(const std::string& path, std::shared_ptr<FileHandle>& handle) override;
  CacheError RemoveFile(const std::string& path) override;
  /// renameat2 with RENAME_NOREPLACE; where the file system refuses the
  /// flag, a hard link and an unlink, which cannot replace either.
  CacheError RenameFile(const std::string& from, const std::string& to) override;
  char GetSeparator() const override { return '/'; }
  CacheError CreateDirectory(const std::string& path) override;
  CacheError RemoveDirectory(const std::string& path) override;
  /// Symbolic links are reported as files and never followed.
  CacheError IterateDirectory(const std::string& path, const FileCallback& callback, bool descend,
                              bool hint) override;
  std::int64_t NowMicroseconds() override;
};

}  // namespace tesk::cache
