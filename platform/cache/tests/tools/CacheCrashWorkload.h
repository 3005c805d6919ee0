#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/cache/CacheValues.h"
#include "platform/cache/DefaultCache.h"
#include "platform/cache/KeyValueCache.h"
#include "platform/cache/OptimizedCacheSettings.h"
#include "platform/cache/optimized/OptimizedCache.h"

// What the crash test and the driver it kills agree on: the cache they
// open over a folder, the keys and values the driver writes, and the lines
// it reports on its standard output, one per event:
//   "S"                          the open begins
//   "O"                          the open is done
//   "W <key> <version> <size>"   a write begins
//   "D <key>"                    a delete begins
//   "A"                          the operation begun last succeeded
//   "F"                          it was refused
//   "K <window>"                 the driver kills itself in a write window

namespace tesk::test::crash {

enum class CacheKind { kDefault, kOptimized };

/// The points between two steps of an optimized-cache write where the
/// driver can be told to kill itself, besides the random moments of the
/// test:
///   kArchivePlaced  a new archive moved to its final name, its index entry
///                   not yet written (a store, or an open completing a
///                   temporary archive);
///   kBeforeMoveAside an archive about to be moved into "removed": for an
///                   overwrite the index already names the new value, for
///                   a removal nothing has changed yet;
///   kMovedAside     an archive just moved into "removed", the removal's
///                   index write not yet done (or the overwrite's old
///                   archive not yet deleted).
enum class KillWindow { kNone, kArchivePlaced, kBeforeMoveAside, kMovedAside };

inline const char* KillWindowName(KillWindow window) {
  switch (window) {
    case KillWindow::kArchivePlaced:
      return "placed";
    case KillWindow::kBeforeMoveAside:
      return "before-move";
    case KillWindow::kMovedAside:
      return "moved";
    case KillWindow::kNone:
      break;
  }
  return "none";
}

inline KillWindow KillWindowFromName(const std::string& name) {
  for (const KillWindow window : {KillWindow::kArchivePlaced, KillWindow::kBeforeMoveAside, KillWindow::kMovedAside}) {
    if (name == KillWindowName(window)) {
      return window;
    }
  }
  return KillWindow::kNone;
}

/// The driver spreads its operations over this many keys.
inline constexpr std::uint32_t kKeyCount = 24;
/// A value names its key, version and size in its first bytes.
inline constexpr std::uint32_t kHeaderSize = 12;

inline std::string KeyName(std::uint32_t key) { return "crash::" + std::to_string(key); }

inline void PutWord(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t word) {
  for (int i = 0; i < 4; ++i) {
    bytes[at + i] = static_cast<std::uint8_t>(word >> (8 * i));
  }
}

inline std::uint32_t GetWord(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  std::uint32_t word = 0;
  for (int i = 0; i < 4; ++i) {
    word |= static_cast<std::uint32_t>(bytes[at + i]) << (8 * i);
  }
  return word;
}

/// `size` bytes (at least the header) of version `version` of `key`: the
/// header, then bytes drawn from all three, so that a whole value can be
/// told from a damaged or a foreign one.
inline std::vector<std::uint8_t> MakeValue(std::uint32_t key, std::uint32_t version, std::uint32_t size) {
  std::vector<std::uint8_t> bytes(std::max(size, kHeaderSize));
  PutWord(bytes, 0, key);
  PutWord(bytes, 4, version);
  PutWord(bytes, 8, static_cast<std::uint32_t>(bytes.size()));
  std::uint64_t state = (std::uint64_t{key} << 32) ^ version ^ (std::uint64_t{size} * 0x9E3779B97F4A7C15ULL);
  for (std::size_t i = kHeaderSize; i < bytes.size(); ++i) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    bytes[i] = static_cast<std::uint8_t>(state >> 56);
  }
  return bytes;
}

/// The version that `bytes` hold for `key`; false when they are not a
/// whole value of that key.
inline bool ReadVersion(const std::vector<std::uint8_t>& bytes, std::uint32_t key, std::uint32_t& version) {
  if (bytes.size() < kHeaderSize || GetWord(bytes, 0) != key || GetWord(bytes, 8) != bytes.size()) {
    return false;
  }
  version = GetWord(bytes, 4);
  return MakeValue(key, version, static_cast<std::uint32_t>(bytes.size())) == bytes;
}

/// How a cache opens the folder: writable, read-only, or (the optimized
/// cache) as its protected storage.
enum class OpenMode { kWritable, kReadOnly, kProtected };

/// The cache of `kind` over `folder` as shipped, with the size limit raised
/// so that nothing is evicted, opened; null with `error` set when the open
/// fails. Values above 64 KiB go to archives in the optimized cache.
/// The optimized cache uses `file_system` when given.
inline std::unique_ptr<cache::KeyValueCache> OpenCache(CacheKind kind, const std::string& folder, std::string& error,
                                                       std::shared_ptr<cache::FileSystem> file_system = {},
                                                       OpenMode mode = OpenMode::kWritable) {
  constexpr std::uint64_t kNoEviction = 1ull << 34;
  if (kind == CacheKind::kDefault) {
    cache::CacheSettings settings;
    settings.disk_path_mutable = folder;
    settings.max_disk_storage = kNoEviction;
    if (mode == OpenMode::kReadOnly) {
      settings.open_options = cache::kOpenReadOnly;
    }
    auto opened = std::make_unique<cache::DefaultCache>(settings);
    const cache::DefaultCache::OpenResult result = opened->Open();
    if (result != cache::DefaultCache::OpenResult::Success) {
      error = "open answered " + std::to_string(static_cast<int>(result));
      return nullptr;
    }
    return opened;
  }
  cache::OptimizedCacheSettings settings;
  if (mode == OpenMode::kProtected) {
    settings.disk_path_protected = folder;
  } else {
    settings.disk_path_mutable = folder;
  }
  if (mode == OpenMode::kReadOnly) {
    settings.open_options = cache::kOpenReadOnly;
  }
  settings.max_disk_storage = kNoEviction;
  settings.file_system = std::move(file_system);
  auto opened = std::make_unique<cache::OptimizedCache>(settings);
  const auto statuses = opened->Open();
  const cache::CacheError& status = mode == OpenMode::kProtected ? statuses.second : statuses.first;
  // A store cut short may leave a temporary archive that the open completes.
  if (status.code != cache::StorageStatus::kOk && status.code != cache::StorageStatus::kRepaired) {
    error = "open answered " + cache::CacheErrorToString(status);
    return nullptr;
  }
  return opened;
}

}  // namespace tesk::test::crash
