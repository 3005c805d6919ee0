/*
 * Matches header text without regard to letter case, with one character comparison behind both
 * equality and search, and takes the user agent out of a header list by that equality.
 */
#include "platform/core/utils/HeaderUtils.h"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <utility>

namespace tesk::utils {
namespace {

bool SameIgnoringCase(char a, char b) {
  // std::toupper is undefined for negative values other than EOF, which a signed char holding a
  // byte above 0x7F would pass.
  return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
}

}  // namespace

bool HoldsLineBreakOrNul(std::string_view text) {
  // The explicit length keeps the NUL in the set; a plain literal would end before it.
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

bool EqualsIgnoreCase(const std::string& text, const std::string& other, std::size_t offset) {
  if (offset > text.size()) {
    return false;
  }
  const std::string_view rest = std::string_view(text).substr(offset);
  return rest.size() == other.size() && std::equal(rest.begin(), rest.end(), other.begin(), SameIgnoringCase);
}

std::optional<std::size_t> FindIgnoreCase(const std::string& text, const std::string& other, std::size_t start) {
  if (other.empty() || other.size() > text.size() || start > text.size()) {
    return std::nullopt;
  }
  const auto begin = text.begin() + static_cast<std::ptrdiff_t>(start);
  const auto found = std::search(begin, text.end(), other.begin(), other.end(), SameIgnoringCase);
  if (found == text.end()) {
    return std::nullopt;
  }
  // Counted from the beginning of the text, not from start: "abcabc", "ABC" and 1 give 3.
  return static_cast<std::size_t>(found - text.begin());
}

std::string ExtractUserAgent(http::Headers& headers) {
  static const std::string kUserAgent = "User-Agent";
  const auto found = std::find_if(headers.begin(), headers.end(),
                                  [](const http::Header& header) { return EqualsIgnoreCase(header.first, kUserAgent); });
  if (found == headers.end()) {
    return std::string();
  }
  // Moved out first, since erasing destroys the element; a later duplicate stays in the list.
  std::string value = std::move(found->second);
  headers.erase(found);
  return value;
}

}  // namespace tesk::utils
