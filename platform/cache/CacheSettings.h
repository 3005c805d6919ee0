#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tesk::cache {

/// Bits of CacheSettings::open_options.
enum OpenOptions : std::uint8_t {
  kOpenDefault = 0,
  /// Open the storages read-only.
  kOpenReadOnly = 1,
  /// The databases verify block checksums when they scan.
  kVerifyChecksums = 2,
};

constexpr OpenOptions operator|(OpenOptions a, OpenOptions b) {
  return static_cast<OpenOptions>(static_cast<std::uint8_t>(a) | static_cast<std::uint8_t>(b));
}

/// What the mutable storage does once it outgrows max_disk_storage.
enum EvictionPolicy : std::uint8_t {
  kEvictionNone = 0,
  kEvictionLru = 1,
};

/// Settings of both disk-backed cache kinds. Callers change single fields of
/// a default record. The protected storage is never subject to
/// max_disk_storage or eviction_policy.
struct CacheSettings {
  /// Directory of the mutable storage; none means no mutable disk storage.
  std::optional<std::string> disk_path_mutable;
  /// Byte limit of the mutable storage's data; all bits set means no limit.
  std::uint64_t max_disk_storage = 32ull * 1024 * 1024;
  /// Bytes the database gathers in memory before it writes a table file.
  std::uint64_t max_chunk_size = 32ull * 1024 * 1024;
  /// Every database write reaches the disk before it returns.
  bool enforce_immediate_flush = true;
  /// Size at which the database starts a new table file.
  std::uint64_t max_file_size = 2ull * 1024 * 1024;
  /// Byte budget of the memory tier; 0 means no memory tier.
  std::uint64_t max_memory_cache_size = 1024ull * 1024;
  OpenOptions open_options = kOpenDefault;
  EvictionPolicy eviction_policy = kEvictionLru;
  /// 1: the databases compress their blocks; any other value: no compression.
  std::int32_t compression = 1;
  /// Directory of the protected storage; none means no protected storage.
  std::optional<std::string> disk_path_protected;
};

}  // namespace tesk::cache
