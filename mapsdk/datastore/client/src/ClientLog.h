#pragma once

#include <new>
#include <sstream>

#include "mapsdk/datastore/common/Error.h"
#include "mapsdk/datastore/common/LogArguments.h"
#include "platform/core/log/Log.h"
#include "platform/core/thread/OutOfMemory.h"

namespace tesk::quellan::datastore::client_log {

inline constexpr char kTag[] = "DataStoreClient";

/// Logs an operation line, "<operation>(<arguments>) <message>", when the
/// level is enabled for the client's tag. As every log line, it never
/// throws: a line that cannot be made for want of memory is dropped, so the
/// answer it comes before is still given.
template <typename... Args>
void Operation(logging::Level level, const char* operation, const char* message, const Args&... args) noexcept {
  if (!logging::Log::IsEnabled(level, kTag)) {
    return;
  }
  try {
    std::ostringstream line;
    line << operation << '(';
    PrintLogArguments(line, args...);
    line << ") " << message;
    logging::Log::LogMessage(level, kTag, line.str().c_str());
  } catch (const std::bad_alloc&) {
    ::tesk::thread::NoteOutOfMemory();
  }
}

/// The same line followed by ", error=" and the error's name.
template <typename... Args>
void OperationWithError(logging::Level level, const char* operation, const char* message, Error error,
                        const Args&... args) noexcept {
  if (!logging::Log::IsEnabled(level, kTag)) {
    return;
  }
  try {
    std::ostringstream line;
    line << operation << '(';
    PrintLogArguments(line, args...);
    line << ") " << message << ", error=" << error;
    logging::Log::LogMessage(level, kTag, line.str().c_str());
  } catch (const std::bad_alloc&) {
    ::tesk::thread::NoteOutOfMemory();
  }
}

}  // namespace tesk::quellan::datastore::client_log
