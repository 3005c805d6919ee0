#pragma once

#include <regex>
#include <string>

namespace tesk::test {

/// The quoted value of `name` in an OAuth-style header, or "" if absent.
inline std::string HeaderParameter(const std::string& header, const std::string& name) {
  std::smatch match;
  const std::regex pattern(name + "=\"([^\"]*)\"");
  return std::regex_search(header, match, pattern) ? match[1].str() : std::string();
}

}  // namespace tesk::test
