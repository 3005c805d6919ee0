#pragma once

#include <cstdarg>
#include <cstdint>
#include <ctime>
#include <vector>

namespace tesk::logging {

/// Scratch space for printf-style and strftime formatting that stays off the
/// heap for short results. Each call overwrites the previous result; the
/// returned text lives as long as the buffer or until the next call. A
/// printf format without '%' is its own result: it is returned as it stands
/// and lives as long as the format.
class FormatBuffer {
 public:
  static constexpr std::size_t kInlineSize = 256;

  FormatBuffer() = default;
  FormatBuffer(const FormatBuffer&) = delete;
  FormatBuffer& operator=(const FormatBuffer&) = delete;

  const char* Format(const char* format, ...) __attribute__((format(printf, 2, 3)));
  const char* FormatV(const char* format, va_list args);

  /// Formats `time` (100-ns ticks since 1970) with strftime in local time.
  const char* FormatLocalTime(std::int64_t time, const char* format);
  /// Formats `time` (100-ns ticks since 1970) with strftime in UTC.
  const char* FormatUtcTime(std::int64_t time, const char* format);

 private:
  const char* FormatTime(const std::tm& broken_down, const char* format);

  // Written before it is read; left uninitialised, as a buffer on the
  // stack of every log call.
  char inline_[kInlineSize];
  std::vector<char> heap_;
};

}  // namespace tesk::logging
