#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tesk::localplatform {

/// A request target split into path segments and query parameters, each
/// percent-decoded exactly once. A decoded segment may hold "/" or be ".."
/// or empty: routes look segments up in maps, so such a segment simply names
/// nothing.
struct RequestTarget {
  std::vector<std::string> segments;
  /// Names in byte order, equal names in order of arrival.
  std::multimap<std::string, std::string> query;

  /// Nothing when the target does not start with "/" or holds a broken "%"
  /// sequence.
  static std::optional<RequestTarget> Parse(std::string_view target);

  /// The first value of `name`, if any.
  std::optional<std::string> Query(const std::string& name) const;
};

}  // namespace tesk::localplatform
