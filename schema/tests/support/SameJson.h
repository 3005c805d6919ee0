#pragma once

#include <gtest/gtest.h>

#include <string>

namespace tesk::test {

/// Whether two JSON texts hold the same value, whatever their whitespace and
/// the order of object members; on a difference both values are shown. A
/// text that is no JSON throws, as parsing it in the test would.
///
/// One definition for every schema test: the JSON library's parser and
/// comparison are costly to compile under the sanitizers.
::testing::AssertionResult SameJson(const std::string& actual, const std::string& expected);

}  // namespace tesk::test
