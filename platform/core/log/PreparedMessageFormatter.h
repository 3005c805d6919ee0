#pragma once

#include <string>
#include <vector>

#include "platform/core/log/LogMessage.h"
#include "platform/core/log/MessageFormatter.h"

namespace tesk::logging {

/// A MessageFormatter whose element formats are read once, when it is made:
/// FormatTo writes the line that the formatter's own FormatTo writes,
/// without reading each element's format again per line. It keeps its own
/// copy of the formatter, which no longer changes (an appender's), and is
/// not copyable. Built beside MessageFormatter, in its source file.
class PreparedMessageFormatter {
 public:
  explicit PreparedMessageFormatter(MessageFormatter formatter);
  ~PreparedMessageFormatter();
  PreparedMessageFormatter(const PreparedMessageFormatter&) = delete;
  PreparedMessageFormatter& operator=(const PreparedMessageFormatter&) = delete;

  /// Appends the line to `line`.
  void FormatTo(const LogMessage& message, std::string& line) const;
  const MessageFormatter& Formatter() const { return formatter_; }

 private:
  struct ReadElement;
  MessageFormatter formatter_;
  std::vector<ReadElement> reads_;
};

}  // namespace tesk::logging
