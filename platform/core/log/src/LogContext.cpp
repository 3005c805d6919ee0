#include "platform/core/log/LogContext.h"

#include "platform/core/log/ScopedLogContext.h"

namespace tesk::logging {
namespace {
thread_local LogContext::Ptr t_current;
}  // namespace

LogContext::Ptr LogContext::GetCurrent() { return t_current; }

void LogContext::SetCurrent(Ptr context) { t_current = std::move(context); }

const std::string& LogContext::GetValue(const std::string& key) {
  // Never destroyed, like the logger: a late log line may still read it.
  static const std::string& kEmpty = *new std::string();
  const Map* map = t_current.get();
  if (map != nullptr && !key.empty()) {
    if (auto it = map->find(key); it != map->end()) {
      return it->second;
    }
  }
  return kEmpty;
}

ScopedLogContext::ScopedLogContext(LogContext::Ptr context)
    : installed_(std::move(context)), previous_(LogContext::GetCurrent()) {
  LogContext::SetCurrent(installed_);
}

ScopedLogContext::~ScopedLogContext() { LogContext::SetCurrent(std::move(previous_)); }

}  // namespace tesk::logging
