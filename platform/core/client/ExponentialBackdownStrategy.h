#pragma once

#include <chrono>
#include <cstdint>

namespace tesk::client {

/// A random wait from 0 to the initial period times 2^retry_count, both ends
/// included. The bound saturates at the largest millisecond count instead of
/// overflowing; a period of 0 or less always gives 0. Each thread draws from
/// its own generator, so calls need no lock.
class ExponentialBackdownStrategy {
 public:
  std::chrono::milliseconds operator()(std::chrono::milliseconds period, std::uint64_t retry_count) const;
};

}  // namespace tesk::client
