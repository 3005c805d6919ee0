#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/cache/CacheError.h"

namespace tesk::cache {

/// One open file of the optimized cache. A file is either read (it existed
/// when it was opened) or appended to (it was created by the open), never
/// both, so a file is written once and only read afterwards.
class FileHandle {
 public:
  virtual ~FileHandle() = default;

  /// The file's size in bytes; 0 when it cannot be read.
  virtual std::uint64_t Size() = 0;
  /// The part of the path after the last '/'; empty without one.
  virtual std::string GetFileName() const = 0;
  /// The part of the path before the last '/'; empty without one.
  virtual std::string GetDirectory() const = 0;

  /// Reads up to `count` bytes at `offset`, whatever the file's position.
  /// kOk also when the end of the file cuts the read short; `bytes_read`
  /// then tells how many bytes arrived (0 at or past the end).
  virtual CacheError Read(std::uint64_t offset, std::size_t count, void* buffer, std::uint64_t& bytes_read) = 0;
  /// Writes all `count` bytes at the end of what was appended so far.
  virtual CacheError Append(std::size_t count, const void* buffer) = 0;
  /// Flushes the file to the disk.
  virtual CacheError Sync() = 0;
};

}  // namespace tesk::cache
