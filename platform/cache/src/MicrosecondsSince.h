#pragma once

#include <chrono>

namespace tesk::cache {

// Microseconds from `start` to now on the steady clock, as the cache's timing
// log lines print them.
inline long long MicrosecondsSince(std::chrono::steady_clock::time_point start) {
  return static_cast<long long>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count());
}

}  // namespace tesk::cache
