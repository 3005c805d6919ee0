/*
 * Converts expiry times to decimal text and back, and computes an absolute expiry from a time to
 * live and the time left from an absolute expiry. kNoExpiry marks an entry that does not expire,
 * so the arithmetic clamps instead of wrapping, and Absolute keeps its results off that mark.
 */
#include "platform/cache/ExpiryRecord.h"

#include <charconv>
#include <limits>

namespace tesk::cache {
namespace {

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

std::int64_t SaturatingAdd(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  // A sum overflows only when both operands share a sign, so the sign of b alone tells which end
  // was passed.
  if (__builtin_add_overflow(a, b, &sum)) {
    return b > 0 ? ExpiryRecord::kNoExpiry : kMin;
  }
  return sum;
}

std::int64_t SaturatingSubtract(std::int64_t a, std::int64_t b) {
  std::int64_t difference = 0;
  if (__builtin_sub_overflow(a, b, &difference)) {
    return b < 0 ? ExpiryRecord::kNoExpiry : kMin;
  }
  return difference;
}

}  // namespace

std::string ExpiryRecord::Format(std::int64_t absolute) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof(buffer), absolute);
  return std::string(buffer, result.ptr);
}

// Reads the digits after blanks and one optional sign and ignores what follows them: " +12ab"
// gives 12. Text without a digit there, or a number outside int64, gives nullopt.
std::optional<std::int64_t> ExpiryRecord::Parse(std::string_view text) {
  std::size_t position = 0;
  while (position < text.size() && IsBlank(text[position])) {
    ++position;
  }
  bool negative = false;
  if (position < text.size() && (text[position] == '+' || text[position] == '-')) {
    negative = text[position] == '-';
    ++position;
  }
  if (position == text.size() || !IsDigit(text[position])) {
    return std::nullopt;
  }
  // Accumulated on the negative side, which holds one more value.
  std::int64_t value = 0;
  for (; position < text.size() && IsDigit(text[position]); ++position) {
    const std::int64_t digit = text[position] - '0';
    if (__builtin_mul_overflow(value, 10, &value) || __builtin_sub_overflow(value, digit, &value)) {
      return std::nullopt;
    }
  }
  if (negative) {
    return value;
  }
  // "9223372036854775808" without a minus ends up here: its negative fits, but negating that would
  // overflow.
  if (value == kMin) {
    return std::nullopt;
  }
  return -value;
}

std::int64_t ExpiryRecord::Absolute(std::int64_t now, std::int64_t time_to_live) {
  const std::int64_t absolute = SaturatingAdd(now, time_to_live);
  // A finite time to live must not turn into "no expiry", so a sum that hits the mark or was
  // clamped to it becomes one less.
  return absolute == kNoExpiry ? kNoExpiry - 1 : absolute;
}

std::int64_t ExpiryRecord::TimeLeft(std::int64_t absolute, std::int64_t now) {
  if (absolute == kNoExpiry) {
    return kNoExpiry;
  }
  // Negative once the expiry has passed: absolute 100 at now 130 gives -30.
  return SaturatingSubtract(absolute, now);
}

}  // namespace tesk::cache
