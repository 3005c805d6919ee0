#pragma once

#include <string>

#include "platform/core/log/IAppender.h"

namespace tesk::logging {

/// Writes each message to the debugger output, in pieces: the location for
/// warnings and worse, the tag, the level prefix, the message and a newline.
/// Runs under the logger's lock, like every appender.
class DebugAppender : public IAppender {
 public:
  DebugAppender();
  IAppender& Append(const LogMessage& message) override;

 private:
  std::string location_;
};

}  // namespace tesk::logging
