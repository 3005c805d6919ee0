/*
 * Reads the max-age value from the first Cache-Control header, matching names without regard to
 * case. The result is empty when the header, the directive or a number that fits 32 bits is
 * missing, and callers then choose their own default.
 */
#include "platform/core/client/GetMaxAge.h"

#include <charconv>
#include <string_view>

#include "platform/core/utils/HeaderUtils.h"

namespace tesk::client {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The leading signed decimal of `text` after blanks; none unless at least
// one digit follows and the number fits.
std::optional<std::int32_t> LeadingInteger(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size() && IsBlank(text[start])) {
    ++start;
  }
  text.remove_prefix(start);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // Parsed as unsigned, so "-2147483648" fits and "--1" or "+-1" do not.
  std::uint32_t magnitude = 0;
  // Parsing stops at the first non-digit, so "3600, public" gives 3600.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (error != std::errc() || end == text.data()) {
    return std::nullopt;
  }
  constexpr std::uint32_t kLargest = 2147483647u;
  // A negative number may be one larger in magnitude, as the 32-bit range ends at -2147483648.
  if (magnitude > kLargest + (negative ? 1u : 0u)) {
    return std::nullopt;
  }
  if (negative) {
    // Negated in 64 bits, because 2147483648 itself does not fit a signed 32-bit integer.
    return static_cast<std::int32_t>(-static_cast<std::int64_t>(magnitude));
  }
  return static_cast<std::int32_t>(magnitude);
}

}  // namespace

std::optional<std::int32_t> GetMaxAge(const http::Headers& headers) {
  static const std::string kCacheControl = "cache-control";
  static const std::string kMaxAge = "max-age=";
  for (const auto& [name, value] : headers) {
    if (!utils::EqualsIgnoreCase(name, kCacheControl)) {
      continue;
    }
    const auto found = utils::FindIgnoreCase(value, kMaxAge);
    if (!found) {
      // The first Cache-Control header settles the result; a later one is not searched.
      return std::nullopt;
    }
    return LeadingInteger(std::string_view(value).substr(*found + kMaxAge.size()));
  }
  return std::nullopt;
}

}  // namespace tesk::client
