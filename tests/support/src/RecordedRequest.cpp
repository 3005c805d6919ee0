/*
 * Looks up headers in a request's recorded lines. Both lookups parse the lines afresh through
 * Headers, so they follow later changes to `header_lines`, and match names without regard to case.
 */
#include "tests/support/RecordedRequest.h"

#include <algorithm>
#include <cctype>

namespace tesk::test {
namespace {

bool SameName(std::string_view a, std::string_view b) {
  // The size test comes first because std::equal reads as many characters of `b` as `a` has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string Trim(std::string_view text) {
  const std::size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string_view::npos) {
    return {};
  }
  const std::size_t end = text.find_last_not_of(" \t");
  // For " ab " begin is 1 and end is 2, so 2 characters are kept.
  return std::string(text.substr(begin, end - begin + 1));
}

}  // namespace

std::vector<std::pair<std::string, std::string>> RecordedRequest::Headers() const {
  std::vector<std::pair<std::string, std::string>> headers;
  for (const std::string& line : header_lines) {
    const std::size_t colon = line.find(':');
    if (colon != std::string::npos) {
      // Only the first colon splits: "Host: a:80" gives "Host" and "a:80". Lines without one are
      // skipped.
      headers.emplace_back(line.substr(0, colon), Trim(std::string_view(line).substr(colon + 1)));
    }
  }
  return headers;
}

// The first match wins; HeaderCount tells whether the name was repeated.
std::optional<std::string> RecordedRequest::Header(std::string_view name) const {
  for (auto& [field, value] : Headers()) {
    if (SameName(field, name)) {
      return value;
    }
  }
  return std::nullopt;
}

std::size_t RecordedRequest::HeaderCount(std::string_view name) const {
  const auto headers = Headers();
  return static_cast<std::size_t>(std::count_if(
      headers.begin(), headers.end(), [name](const auto& header) { return SameName(header.first, name); }));
}

}  // namespace tesk::test
