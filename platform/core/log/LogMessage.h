#pragma once

#include <cstdint>

#include "platform/core/log/Level.h"

namespace tesk::logging {

/// One message as the appenders see it. The texts are borrowed from the
/// logging call and live only as long as that call.
struct LogMessage {
  Level level = Level::kOff;
  const char* tag = "";
  const char* message = "";
  const char* file = "";
  std::int32_t line = 0;
  const char* function = "";
  const char* full_function = "";
  /// 100-nanosecond ticks since 1970-01-01 00:00:00 UTC.
  std::int64_t time = 0;
  std::uint32_t thread_id = 0;
};

}  // namespace tesk::logging
