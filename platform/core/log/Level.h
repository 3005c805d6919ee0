#pragma once

#include <cstdint>

namespace tesk::logging {

/// Severity of a log message; higher is more severe. kOff is never written.
enum class Level : std::int32_t {
  kTrace = 0,
  kDebug = 1,
  kInfo = 2,
  kWarning = 3,
  kError = 4,
  kFatal = 5,
  kOff = 6,
};

}  // namespace tesk::logging
