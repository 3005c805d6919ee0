/*
 * Keeps a whole file as one owned string: appends grow it at the end and reads copy out of it, so
 * appended bytes are readable at once.
 */
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "platform/cache/FileHandle.h"

namespace tesk::test {

/// A FileHandle over bytes in memory, for readers of stored formats in
/// tests and fuzz targets. Header-only, so fuzz targets need no test
/// library.
class MemoryFileHandle : public cache::FileHandle {
 public:
  explicit MemoryFileHandle(std::string bytes = {}) : bytes_(std::move(bytes)) {}

  std::uint64_t Size() override { return bytes_.size(); }
  std::string GetFileName() const override { return "memory"; }
  std::string GetDirectory() const override { return std::string(); }

  cache::CacheError Read(std::uint64_t offset, std::size_t count, void* buffer, std::uint64_t& bytes_read) override {
    // A null buffer is refused even for a count of zero, and bytes_read is then left untouched.
    if (buffer == nullptr) {
      return cache::CacheError(cache::StorageStatus::kInvalidArgument, "invalid input buffer");
    }
    // Comparing first keeps the unsigned subtraction from wrapping. With 10 bytes stored, offset 8
    // and count 4 read 2 bytes; offset 12 reads 0 and still succeeds.
    const std::uint64_t available = offset < bytes_.size() ? bytes_.size() - offset : 0;
    bytes_read = std::min<std::uint64_t>(available, count);
    if (bytes_read > 0) {
      std::memcpy(buffer, bytes_.data() + offset, bytes_read);
    }
    return cache::CacheError();
  }

  cache::CacheError Append(std::size_t count, const void* buffer) override {
    if (buffer == nullptr) {
      return cache::CacheError(cache::StorageStatus::kInvalidArgument, "invalid input buffer");
    }
    bytes_.append(static_cast<const char*>(buffer), count);
    return cache::CacheError();
  }

  cache::CacheError Sync() override { return cache::CacheError(); }

  // A reference to the live contents, so later appends show through it.
  const std::string& Bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

}  // namespace tesk::test
