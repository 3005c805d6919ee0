#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <new>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/support/RefusedAllocations.h"

namespace sorv::maps::ulvo::test {

/// Runs `convert` once for each number of allocations allowed before every
/// later one is refused, until a run meets no refusal. A run that meets one
/// throws std::bad_alloc (the process goes on, nothing terminates), or
/// answers `clean` whole (a refusal that only dropped a log line): never a
/// part of it. The run that meets none answers `clean`. Answers how many
/// runs threw.
template <typename Convert>
std::size_t RunsThrownRefusingEachAllocation(const nlohmann::json& clean, Convert convert) {
  std::size_t thrown = 0;
  for (std::size_t allowed = 0;; ++allowed) {
    SCOPED_TRACE("allocations allowed: " + std::to_string(allowed));
    nlohmann::json converted;
    bool threw = false;
    bool refused = false;
    {
      const tesk::test::RefusedAllocations limit(allowed);
      try {
        converted = convert();
      } catch (const std::bad_alloc&) {
        threw = true;
        ++thrown;
      }
      refused = limit.AnyRefused();
    }
    if (!threw) {
      EXPECT_EQ(converted, clean);
    }
    if (!refused) {
      EXPECT_FALSE(threw);
      return thrown;
    }
  }
}

}  // namespace sorv::maps::ulvo::test
