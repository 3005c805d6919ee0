/*
 * Splits a request target into decoded path segments and decoded query parameters, and looks
 * parameters up by name. One bad escape anywhere refuses the whole target.
 */
#include "tools/localplatform/RequestTarget.h"

#include "tools/localplatform/PercentDecode.h"

namespace tesk::localplatform {

std::optional<RequestTarget> RequestTarget::Parse(std::string_view target) {
  if (target.empty() || target.front() != '/') {
    return std::nullopt;
  }
  const std::size_t question = target.find('?');
  // Without a '?', `question` is npos and substr takes the whole target.
  std::string_view path = target.substr(0, question);
  RequestTarget parsed;
  path.remove_prefix(1);
  while (true) {
    const std::size_t slash = path.find('/');
    // Decoding comes after the split, so an escaped slash stays inside its segment: "/a%2Fb" is
    // one segment "a/b". Empty segments are kept: "/" gives one, and "/a/" gives "a" and "".
    auto segment = PercentDecode(path.substr(0, slash));
    if (!segment) {
      return std::nullopt;
    }
    parsed.segments.push_back(std::move(*segment));
    if (slash == std::string_view::npos) {
      break;
    }
    path.remove_prefix(slash + 1);
  }
  if (question == std::string_view::npos) {
    return parsed;
  }
  std::string_view query = target.substr(question + 1);
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    if (!pair.empty()) {
      const std::size_t equals = pair.find('=');
      auto name = PercentDecode(pair.substr(0, equals));
      // A name without '=' gets an empty value, and a value may itself contain '=', as the split
      // is at the first one.
      auto value = PercentDecode(equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1));
      if (!name || !value) {
        return std::nullopt;
      }
      parsed.query.emplace(std::move(*name), std::move(*value));
    }
    if (amp == std::string_view::npos) {
      break;
    }
    query.remove_prefix(amp + 1);
  }
  return parsed;
}

std::optional<std::string> RequestTarget::Query(const std::string& name) const {
  const auto found = query.find(name);
  if (found == query.end()) {
    return std::nullopt;
  }
  return found->second;
}

}  // namespace tesk::localplatform
