#include "platform/core/log/FormatBuffer.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

#include "platform/core/log/src/LogTicks.h"
#include "platform/core/thread/OutOfMemory.h"

namespace tesk::logging {
namespace {
// strftime cannot tell "too small" from "empty result"; growing stops here.
constexpr std::size_t kMaxTimeText = 64 * 1024;
}  // namespace

const char* FormatBuffer::Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const char* result = FormatV(format, args);
  va_end(args);
  return result;
}

const char* FormatBuffer::FormatV(const char* format, va_list args) {
  inline_[0] = '\0';
  if (format == nullptr) {
    return inline_;
  }
  if (std::strchr(format, '%') == nullptr) {
    // Nothing to convert: printf would copy the text as it stands.
    return format;
  }
  va_list copy;
  va_copy(copy, args);
  const int needed = std::vsnprintf(inline_, kInlineSize, format, args);
  if (needed < static_cast<int>(kInlineSize)) {
    // Fits, or a formatting error: either way the inline text is the answer.
    va_end(copy);
    return inline_;
  }
  try {
    heap_.resize(static_cast<std::size_t>(needed) + 1);
  } catch (const std::bad_alloc&) {
    ::tesk::thread::NoteOutOfMemory();
    // No memory for the whole line: its beginning is written instead, so a
    // line logged while memory runs out (in a destructor, say) never throws.
    va_end(copy);
    return inline_;
  }
  std::vsnprintf(heap_.data(), heap_.size(), format, copy);
  va_end(copy);
  return heap_.data();
}

const char* FormatBuffer::FormatLocalTime(std::int64_t time, const char* format) {
  const std::time_t seconds = static_cast<std::time_t>(time / kTicksPerSecond);
  std::tm broken_down{};
  localtime_r(&seconds, &broken_down);
  return FormatTime(broken_down, format);
}

const char* FormatBuffer::FormatUtcTime(std::int64_t time, const char* format) {
  const std::time_t seconds = static_cast<std::time_t>(time / kTicksPerSecond);
  std::tm broken_down{};
  gmtime_r(&seconds, &broken_down);
  return FormatTime(broken_down, format);
}

// The time format is the caller's configuration, so it cannot be a literal.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
const char* FormatBuffer::FormatTime(const std::tm& broken_down, const char* format) {
  inline_[0] = '\0';
  if (format == nullptr || *format == '\0') {
    return inline_;
  }
  if (std::strftime(inline_, kInlineSize, format, &broken_down) != 0) {
    return inline_;
  }
  for (std::size_t size = 512; size <= kMaxTimeText; size *= 2) {
    heap_.resize(size);
    if (std::strftime(heap_.data(), heap_.size(), format, &broken_down) != 0) {
      return heap_.data();
    }
  }
  // The expansion is empty (or absurdly long): render nothing.
  inline_[0] = '\0';
  return inline_;
}
#pragma GCC diagnostic pop

}  // namespace tesk::logging
