#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/cache/FileHandle.h"

namespace tesk::cache {

/// An open file descriptor and its path. The descriptor closes with the
/// handle; handles travel as shared pointers, so the file stays open until
/// the last holder lets go. No lock: reads name their own offsets, and one
/// thread appends. Failures are logged at warning with the tag
/// "FileHandlePosix".
class FileHandlePosix : public FileHandle {
 public:
  /// Takes over `descriptor`; -1 makes a handle whose every call fails.
  FileHandlePosix(std::string path, int descriptor);
  ~FileHandlePosix() override;

  FileHandlePosix(const FileHandlePosix&) = delete;
  FileHandlePosix& operator=(const FileHandlePosix&) = delete;

  std::uint64_t Size() override;
  std::string GetFileName() const override;
  std::string GetDirectory() const override;
  CacheError Read(std::uint64_t offset, std::size_t count, void* buffer, std::uint64_t& bytes_read) override;
  /// Writes until every byte is out; a write that fails part-way answers
  /// the failure, never a success over a shortened file.
  CacheError Append(std::size_t count, const void* buffer) override;
  CacheError Sync() override;

 private:
  std::string path_;
  /// Position of the last '/', or npos.
  std::size_t separator_;
  int descriptor_;
};

}  // namespace tesk::cache
