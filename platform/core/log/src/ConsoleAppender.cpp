#include "platform/core/log/ConsoleAppender.h"

#include <iostream>

namespace tesk::logging {

ConsoleAppender::ConsoleAppender(MessageFormatter formatter) : formatter_(std::move(formatter)) {}

IAppender& ConsoleAppender::Append(const LogMessage& message) {
  std::clog << formatter_.Format(message) << "\n" << std::flush;
  return *this;
}

}  // namespace tesk::logging
