#include "platform/core/log/Format.h"

#include "platform/core/log/FormatBuffer.h"

namespace tesk::logging {

std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string result = FormatV(format, args);
  va_end(args);
  return result;
}

std::string FormatV(const char* format, va_list args) {
  FormatBuffer buffer;
  return buffer.FormatV(format, args);
}

}  // namespace tesk::logging
