#pragma once

#include <chrono>
#include <string>

#include "platform/cache/optimized/StorageLogLine.h"
#include "platform/core/log/Log.h"

namespace tesk::cache::storage_detail {

/// Writes a line of a storage under `tag` when its level is enabled;
/// `build` makes the StorageLogLine only then.
template <typename Build>
void Log(logging::Level level, const std::string& tag, Build&& build) {
  if (logging::Log::IsEnabled(level, tag)) {
    logging::Log::LogMessage(level, tag, build().Str());
  }
}

/// Whole milliseconds since `start`, followed by "ms".
inline std::string Milliseconds(std::chrono::steady_clock::time_point start) {
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  return std::to_string(elapsed.count()) + "ms";
}

}  // namespace tesk::cache::storage_detail
