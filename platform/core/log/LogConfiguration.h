#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "platform/core/log/IAppender.h"
#include "platform/core/log/Level.h"

namespace tesk::logging {

/// The appenders of the logger, each with the lowest level it writes.
class LogConfiguration {
 public:
  using AppenderEntry = std::pair<Level, std::shared_ptr<IAppender>>;

  /// The console appender with the default formatter, then the debugger
  /// appender, both writing every level.
  static LogConfiguration CreateDefault();

  /// Appends `appender` with `threshold`; an empty pointer is not added.
  LogConfiguration& AddAppender(std::shared_ptr<IAppender> appender, Level threshold = Level::kTrace);

  const std::vector<AppenderEntry>& GetAppenders() const { return appenders_; }

 private:
  std::vector<AppenderEntry> appenders_;
};

}  // namespace tesk::logging
