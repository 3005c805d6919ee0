#pragma once

#include <string>

#include "platform/core/log/IAppender.h"
#include "platform/core/log/MessageFormatter.h"
#include "platform/core/log/PreparedMessageFormatter.h"

namespace tesk::logging {

/// Writes each message as one formatted line to the standard error log stream,
/// in one write. Like every appender it runs under the logger's lock: the
/// line buffer it reuses is not shared between threads.
class ConsoleAppender : public IAppender {
 public:
  explicit ConsoleAppender(MessageFormatter formatter = MessageFormatter::CreateDefault());

  IAppender& Append(const LogMessage& message) override;

  const MessageFormatter& GetFormatter() const { return formatter_.Formatter(); }

 private:
  /// Its formats are read once, at construction.
  PreparedMessageFormatter formatter_;
  std::string line_;
};

}  // namespace tesk::logging
