#include "platform/core/log/LogConfiguration.h"

#include "platform/core/log/ConsoleAppender.h"
#include "platform/core/log/DebugAppender.h"

namespace tesk::logging {

LogConfiguration LogConfiguration::CreateDefault() {
  LogConfiguration configuration;
  configuration.AddAppender(std::make_shared<ConsoleAppender>(MessageFormatter::CreateDefault()), Level::kTrace)
      .AddAppender(std::make_shared<DebugAppender>(), Level::kTrace);
  return configuration;
}

LogConfiguration& LogConfiguration::AddAppender(std::shared_ptr<IAppender> appender, Level threshold) {
  if (appender) {
    appenders_.emplace_back(threshold, std::move(appender));
  }
  return *this;
}

}  // namespace tesk::logging
