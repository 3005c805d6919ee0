#pragma once

#include <cstdint>
#include <limits>

namespace tesk::cache {

/// The settings a DiskCache opens its database with, taken from the cache
/// settings' fields of the same names.
struct StorageSettings {
  /// Byte limit that starts background compactions; all ones for none.
  std::uint64_t max_disk_storage = std::numeric_limits<std::uint64_t>::max();
  /// The database's write buffer.
  std::uint64_t max_chunk_size = 32ull * 1024 * 1024;
  /// Writes and removals are synchronous; without it the write-ahead log is
  /// dropped as well.
  bool enforce_immediate_flush = true;
  /// The database's table file size; 0 keeps the library's default.
  std::uint64_t max_file_size = 2ull * 1024 * 1024;
  /// 0 none, 1 snappy.
  std::int32_t compression = 1;
};

}  // namespace tesk::cache
