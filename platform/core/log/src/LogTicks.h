#pragma once

#include <cstdint>

namespace tesk::logging {

// Message times are 100-nanosecond ticks since the epoch (LogMessage::time);
// the formatters turn them into seconds and milliseconds with these.
inline constexpr std::int64_t kTicksPerMs = 10'000;
inline constexpr std::int64_t kTicksPerSecond = 10'000'000;

}  // namespace tesk::logging
