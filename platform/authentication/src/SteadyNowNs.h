#pragma once

#include <chrono>
#include <cstdint>

namespace tesk::authentication {

// Nanoseconds on the steady clock: the time base of the token deadlines and
// of the server clock anchor, which calendar changes do not move.
inline std::int64_t SteadyNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace tesk::authentication
