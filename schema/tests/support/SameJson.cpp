/*
 * Parses both texts into value trees and compares those, dumping both into the failure message
 * when they differ.
 */
#include "schema/tests/support/SameJson.h"

#include <nlohmann/json.hpp>

namespace tesk::test {

::testing::AssertionResult SameJson(const std::string& actual, const std::string& expected) {
  const nlohmann::json actual_value = nlohmann::json::parse(actual);
  const nlohmann::json expected_value = nlohmann::json::parse(expected);
  // Array order counts, while numbers compare across types, so 1 equals 1.0.
  if (actual_value == expected_value) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the JSON values differ\n  actual:   " << actual_value.dump()
                                       << "\n  expected: " << expected_value.dump();
}

}  // namespace tesk::test
