#pragma once

#include <chrono>
#include <cstdint>

namespace tesk::test {

/// The wall clock in whole seconds since the epoch, as archives stamp it.
inline std::int64_t Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace tesk::test
