#pragma once

#include <leveldb/slice.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "platform/cache/optimized/StorageLogLine.h"
#include "platform/core/log/Log.h"

namespace tesk::cache::storage_detail {

/// Writes a line of a storage under `tag` when its level is enabled;
/// `build` makes the StorageLogLine only then.
template <typename Build>
void Log(logging::Level level, const std::string& tag, Build&& build) {
  if (logging::Log::IsEnabled(level, tag)) {
    logging::Log::LogMessage(level, tag, build().CStr());
  }
}

/// Whole milliseconds since `start`, followed by "ms".
inline std::string Milliseconds(std::chrono::steady_clock::time_point start) {
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  return std::to_string(elapsed.count()) + "ms";
}

/// The bytes of a database slice.
inline std::string_view View(const leveldb::Slice& slice) { return std::string_view(slice.data(), slice.size()); }

/// The absolute expiry of an item that never expires.
inline constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();

/// An absolute expiry as the lines print it: 0 for none.
inline std::string ExpiryText(std::int64_t expiry) { return std::to_string(expiry == kNever ? 0 : expiry); }

}  // namespace tesk::cache::storage_detail
