#pragma once

#include "platform/core/log/IAppender.h"

namespace tesk::logging {

/// Writes each message to the debugger output, in pieces: the location for
/// warnings and worse, the tag, the level prefix, the message and a newline.
class DebugAppender : public IAppender {
 public:
  IAppender& Append(const LogMessage& message) override;
};

}  // namespace tesk::logging
