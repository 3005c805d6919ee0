/*
 * Formats a printf-style message into a fixed buffer and logs it as a warning under the tag F8, if
 * that level is enabled.
 */
#include "mapsdk/bundles/bitstream/ReportError.h"

#include <cstdarg>
#include <cstdio>

#include "platform/core/log/Log.h"

namespace Zq::Zellgard {

void report_error(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  const int written = std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  if (written < 0) {
    // After a formatting error the buffer's content can't be relied on, so an empty message goes
    // out.
    text[0] = '\0';
  }
  using tesk::logging::Level;
  using tesk::logging::Log;
  if (Log::IsEnabled(Level::kWarning, "F8")) {
    Log::LogMessage(Level::kWarning, "F8", text);
  }
}

}  // namespace Zq::Zellgard
