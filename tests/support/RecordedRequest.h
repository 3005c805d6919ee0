#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tesk::test {

/// One request as the loopback service received it.
struct RecordedRequest {
  std::string method;
  /// The request target as sent, query included.
  std::string target;
  /// The target up to its '?'.
  std::string path;
  /// The header lines exactly as received, without their line breaks.
  std::vector<std::string> header_lines;
  std::string body;
  /// Which accepted connection carried it, counted from 1.
  std::size_t connection = 0;

  /// The header lines split at their first ':', values without the blanks
  /// around them.
  std::vector<std::pair<std::string, std::string>> Headers() const;
  /// The value of the first header named `name` (any case).
  std::optional<std::string> Header(std::string_view name) const;
  /// How many headers are named `name` (any case).
  std::size_t HeaderCount(std::string_view name) const;
};

}  // namespace tesk::test
