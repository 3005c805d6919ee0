#pragma once

#include "platform/core/log/LogMessage.h"

namespace tesk::logging {

/// A log sink. Appenders run under the logger's lock and must not log.
class IAppender {
 public:
  virtual ~IAppender() = default;
  virtual IAppender& Append(const LogMessage& message) = 0;
};

}  // namespace tesk::logging
