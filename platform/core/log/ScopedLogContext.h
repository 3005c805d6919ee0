#pragma once

#include "platform/core/log/LogContext.h"

namespace tesk::logging {

/// Installs a log context on the calling thread for its lifetime and restores
/// the one it replaced. Guards nest and unwind in reverse order.
class ScopedLogContext {
 public:
  explicit ScopedLogContext(LogContext::Ptr context);
  ~ScopedLogContext();

  ScopedLogContext(const ScopedLogContext&) = delete;
  ScopedLogContext& operator=(const ScopedLogContext&) = delete;

 private:
  LogContext::Ptr installed_;
  LogContext::Ptr previous_;
};

}  // namespace tesk::logging
