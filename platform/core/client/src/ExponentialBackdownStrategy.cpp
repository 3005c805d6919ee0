/*
 * Picks a random wait between zero and a bound that doubles with each retry, which spreads out
 * callers that failed at the same moment.
 */
#include "platform/core/client/ExponentialBackdownStrategy.h"

#include <limits>
#include <random>

namespace tesk::client {
namespace {

std::mt19937& Generator() {
  // One generator per thread, so drawing a number needs no lock.
  thread_local std::mt19937 generator{std::random_device{}()};
  return generator;
}

}  // namespace

std::chrono::milliseconds ExponentialBackdownStrategy::operator()(std::chrono::milliseconds period,
                                                                  std::uint64_t retry_count) const {
  using Rep = std::chrono::milliseconds::rep;
  constexpr Rep kLargest = std::numeric_limits<Rep>::max();
  const Rep initial = period.count();
  if (initial <= 0) {
    return std::chrono::milliseconds(0);
  }
  // The shift saturates: the caller's time budget caps the wait anyway.
  const Rep bound = (retry_count >= 63 || initial > (kLargest >> retry_count)) ? kLargest : initial << retry_count;
  // Both ends are included: a period of 200 ms with retry_count 3 draws from 0 to 1600 ms.
  std::uniform_int_distribution<Rep> distribution(0, bound);
  return std::chrono::milliseconds(distribution(Generator()));
}

}  // namespace tesk::client
