#pragma once

#include <string_view>

#include "platform/cache/optimized/StorageLogLine.h"
#include "platform/core/log/Log.h"

namespace tesk::cache::archive_detail {

inline constexpr const char* kLogTag = "ArchiveManager";
inline constexpr const char* kExtension = ".dba";
inline constexpr const char* kTempExtension = ".dbatmp";

/// Writes a line of the store when its level is enabled; `build` makes it.
template <typename Build>
void Log(logging::Level level, Build&& build) {
  if (logging::Log::IsEnabled(level, kLogTag)) {
    logging::Log::LogMessage(level, kLogTag, build().CStr());
  }
}

/// The relative form of every archive the store writes: two lower-case
/// hexadecimal digits, `separator`, then one or more letters and digits.
bool IsRelativeArchivePath(std::string_view text, char separator);

}  // namespace tesk::cache::archive_detail
