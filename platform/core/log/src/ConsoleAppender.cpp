#include "platform/core/log/ConsoleAppender.h"

#include <iostream>

namespace tesk::logging {

ConsoleAppender::ConsoleAppender(MessageFormatter formatter) : formatter_(std::move(formatter)) {}

namespace {
// A buffer grown by a very long line is let go of afterwards.
constexpr std::size_t kKeptCapacity = 64 * 1024;
}  // namespace

IAppender& ConsoleAppender::Append(const LogMessage& message) {
  line_.clear();
  formatter_.FormatTo(message, line_);
  line_ += '\n';
  std::clog.write(line_.data(), static_cast<std::streamsize>(line_.size()));
  std::clog.flush();
  if (line_.capacity() > kKeptCapacity) {
    std::string().swap(line_);
  }
  return *this;
}

}  // namespace tesk::logging
