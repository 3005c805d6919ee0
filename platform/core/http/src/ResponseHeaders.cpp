#include "platform/core/http/ResponseHeaders.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>

namespace tesk::http {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && IsBlank(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Reads the decimal digits at the start of `text`; none when there are none
// or they do not fit.
std::optional<std::uint64_t> LeadingNumber(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end == text.data()) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

std::string_view ResponseHeaders::NextLine(std::string_view& rest) {
  const std::size_t end = rest.find('\n');
  std::string_view line = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  if (!line.empty() && line.back() == '\r') {
    line.remove_suffix(1);
  }
  return line;
}

std::optional<std::string_view> ResponseHeaders::Find(std::string_view name) const {
  std::optional<std::string_view> found;
  ForEach([&](std::string_view field, std::string_view value) {
    if (!found && EqualsIgnoreCase(field, name)) {
      found = value;
    }
  });
  return found;
}

std::int32_t ResponseHeaders::StatusCode() const {
  std::string_view rest = block_;
  return ParseStatusCode(NextLine(rest));
}

std::uint64_t ResponseHeaders::ContentLength() const {
  const auto value = Find("Content-Length");
  return value ? ParseContentLength(*value) : 0;
}

std::uint64_t ResponseHeaders::ContentRangeOffset() const {
  const auto value = Find("Content-Range");
  return value ? ParseContentRangeOffset(*value) : 0;
}

std::optional<ResponseHeaders::Field> ResponseHeaders::SplitLine(std::string_view line) {
  const std::size_t colon = line.find(':');
  if (colon == 0 || colon == std::string_view::npos) {
    return std::nullopt;
  }
  const std::string_view name = line.substr(0, colon);
  if (std::any_of(name.begin(), name.end(), IsBlank)) {
    return std::nullopt;
  }
  return Field(name, Trim(line.substr(colon + 1)));
}

std::int32_t ResponseHeaders::ParseStatusCode(std::string_view status_line) {
  const std::size_t space = status_line.find(' ');
  if (space == std::string_view::npos) {
    return -1;
  }
  const std::string_view code = status_line.substr(space + 1, 3);
  if (code.size() != 3 || !std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return -1;
  }
  // The code ends the line or a blank follows it ("HTTP/1.1 200 OK").
  const std::string_view after = status_line.substr(space + 4);
  if (!after.empty() && after.front() != ' ') {
    return -1;
  }
  return (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
}

std::uint64_t ResponseHeaders::ParseContentLength(std::string_view value) {
  value = Trim(value);
  const auto number = LeadingNumber(value);
  // Anything after the digits, or a sign before them, makes it unreadable.
  if (!number || value.find_first_not_of("0123456789") != std::string_view::npos) {
    return 0;
  }
  return *number;
}

std::uint64_t ResponseHeaders::ParseContentRangeOffset(std::string_view value) {
  static constexpr std::string_view kUnit = "bytes ";
  if (value.size() < kUnit.size()) {
    return 0;
  }
  const std::size_t unit = value.find(kUnit);
  if (unit == std::string_view::npos) {
    return 0;
  }
  // "bytes */length" answers an unsatisfiable range and names no first byte.
  std::size_t start = unit + kUnit.size();
  if (value.substr(kUnit.size(), 2) == "*/") {
    start = unit + kUnit.size() + 2;
  }
  if (start > value.size()) {
    return 0;
  }
  return LeadingNumber(value.substr(start)).value_or(0);
}

}  // namespace tesk::http
