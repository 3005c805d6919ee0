/*
 * Checks how ExpiryRecord turns expiry times into text and back, and how its sums behave at the
 * ends of int64. Parse runs against a table of texts, Format is checked by feeding its output back
 * to Parse, and Absolute and TimeLeft get operands whose exact result may not fit.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "platform/cache/ExpiryRecord.h"

namespace {
using tesk::cache::ExpiryRecord;

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

TEST(ExpiryRecordTest, ParseReadsLikeStrtollAndRefusesWhatItCannot) {
  struct Case {
    const char* text;
    // Empty means the text was refused, which keeps a failure apart from a parsed 0.
    std::optional<std::int64_t> value;
  };
  const Case cases[] = {
      {"1700000060", 1700000060},
      {"  \t\n+42", 42},
      {"-17", -17},
      {"0042abc", 42},
      {"12 34", 12},
      {"9223372036854775807", kMax},
      {"-9223372036854775808", kMin},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"+", std::nullopt},
      {"- 5", std::nullopt},
      {"x12", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExpiryRecord::Parse(c.text), c.value) << '"' << c.text << '"';
  }
  // Text that stops at a zero byte stops there.
  EXPECT_EQ(ExpiryRecord::Parse(std::string("12\0" "3", 4)), 12);
}

TEST(ExpiryRecordTest, FormatRoundTrips) {
  // kMin has no positive counterpart in int64, so formatting it by negating first would overflow.
  for (const std::int64_t value : {std::int64_t{0}, std::int64_t{-5}, std::int64_t{1700000060}, kMax, kMin}) {
    EXPECT_EQ(ExpiryRecord::Parse(ExpiryRecord::Format(value)), value);
  }
  EXPECT_EQ(ExpiryRecord::Format(1700000060), "1700000060");
  EXPECT_EQ(ExpiryRecord::Format(-5), "-5");
}

TEST(ExpiryRecordTest, TimeArithmeticSaturates) {
  EXPECT_EQ(ExpiryRecord::Absolute(100, 60), 160);
  EXPECT_EQ(ExpiryRecord::Absolute(100, -200), -100);
  // A record with an expiry never reads as one without.
  EXPECT_EQ(ExpiryRecord::Absolute(100, kMax - 1), kMax - 1);
  // The exact sum lies 100 below kMin; wrapping would turn it into a time far in the future.
  EXPECT_EQ(ExpiryRecord::Absolute(-100, kMin), kMin);

  EXPECT_EQ(ExpiryRecord::TimeLeft(160, 100), 60);
  EXPECT_EQ(ExpiryRecord::TimeLeft(kMax, 100), kMax);
  EXPECT_EQ(ExpiryRecord::TimeLeft(kMin, 100), kMin);
  // kMax - 1 + 100 overflows, so the answer stops at kMax.
  EXPECT_EQ(ExpiryRecord::TimeLeft(kMax - 1, -100), kMax);
}

}  // namespace
