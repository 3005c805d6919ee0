#pragma once

#include <cstdint>
#include <string>

#include "platform/core/log/Format.h"
#include "platform/core/log/FormatBuffer.h"
#include "platform/core/log/Level.h"

namespace tesk::logging {

/// The process-wide logger. Call sites ask IsEnabled first and only then
/// build the message; every level from kDebug up is written to the console
/// and to the debugger output. Neither call throws: the logger is made as
/// the program starts, before main; should it still be missing when memory
/// has run out, IsEnabled answers false and the line is dropped, and a line
/// that cannot be written for want of memory is dropped too.
class Log {
 public:
  /// Whether a message of `level` with `tag` would be written.
  static bool IsEnabled(Level level, const char* tag);
  static bool IsEnabled(Level level, const std::string& tag) { return IsEnabled(level, tag.c_str()); }

  /// Hands one message to every appender whose threshold it meets.
  static void LogMessage(Level level, const char* tag, const char* message, const char* file = "",
                         std::int32_t line = 0, const char* function = "", const char* full_function = "");
  static void LogMessage(Level level, const std::string& tag, const std::string& message,
                         const char* file = "", std::int32_t line = 0, const char* function = "",
                         const char* full_function = "") {
    LogMessage(level, tag.c_str(), message.c_str(), file, line, function, full_function);
  }
  static void LogMessage(Level level, const std::string& tag, const char* message, const char* file = "",
                         std::int32_t line = 0, const char* function = "", const char* full_function = "") {
    LogMessage(level, tag.c_str(), message, file, line, function, full_function);
  }
};

}  // namespace tesk::logging

/// Logs a printf-style message when `level` is enabled for `tag`; the
/// arguments are evaluated only then. The text is formatted on the stack
/// (a fixed text without '%' is passed as it stands).
#define TESK_LOG(level, tag, ...)                                                  \
  do {                                                                             \
    if (::tesk::logging::Log::IsEnabled((level), (tag))) {                         \
      ::tesk::logging::FormatBuffer tesk_log_text_;                                \
      ::tesk::logging::Log::LogMessage((level), (tag),                             \
                                       tesk_log_text_.Format(__VA_ARGS__));        \
    }                                                                              \
  } while (false)

#define TESK_LOG_DEBUG(tag, ...) TESK_LOG(::tesk::logging::Level::kDebug, tag, __VA_ARGS__)
#define TESK_LOG_INFO(tag, ...) TESK_LOG(::tesk::logging::Level::kInfo, tag, __VA_ARGS__)
#define TESK_LOG_WARNING(tag, ...) TESK_LOG(::tesk::logging::Level::kWarning, tag, __VA_ARGS__)
#define TESK_LOG_ERROR(tag, ...) TESK_LOG(::tesk::logging::Level::kError, tag, __VA_ARGS__)
#define TESK_LOG_FATAL(tag, ...) TESK_LOG(::tesk::logging::Level::kFatal, tag, __VA_ARGS__)
