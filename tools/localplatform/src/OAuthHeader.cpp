/*
 * Parses an OAuth authorization header into its six named values. After the scheme is stripped,
 * one string_view is eaten from the front, pair by pair, and each decoded value is written through
 * a pointer table into the result. The order of the pairs is free, but a missing, repeated or
 * unknown name refuses the whole header.
 */
#include "tools/localplatform/OAuthHeader.h"

#include <array>

#include "tools/localplatform/PercentDecode.h"

namespace tesk::localplatform {

std::optional<OAuthHeader> ParseOAuthHeader(std::string_view value) {
  constexpr std::string_view kScheme = "OAuth ";
  if (value.substr(0, kScheme.size()) != kScheme) {
    return std::nullopt;
  }
  value.remove_prefix(kScheme.size());

  OAuthHeader header;
  const std::array<std::pair<std::string_view, std::string*>, 6> fields = {{
      {"oauth_consumer_key", &header.consumer_key},
      {"oauth_nonce", &header.nonce},
      {"oauth_signature_method", &header.signature_method},
      {"oauth_timestamp", &header.timestamp},
      {"oauth_version", &header.version},
      {"oauth_signature", &header.signature},
  }};
  std::array<bool, 6> seen{};
  bool first = true;
  // `first` lets an empty remainder enter once, where the lack of '=' refuses it. A trailing comma
  // fails the same way.
  while (!value.empty() || first) {
    if (!first) {
      if (value.front() != ',') {
        return std::nullopt;
      }
      value.remove_prefix(1);
      while (!value.empty() && value.front() == ' ') {
        value.remove_prefix(1);
      }
    }
    first = false;
    // name="value"
    const std::size_t equals = value.find('=');
    if (equals == std::string_view::npos || equals + 1 >= value.size() || value[equals + 1] != '"') {
      return std::nullopt;
    }
    const std::string_view name = value.substr(0, equals);
    const std::size_t close = value.find('"', equals + 2);
    if (close == std::string_view::npos) {
      return std::nullopt;
    }
    // For oauth_version="1.0", equals is 13 and close is 18, so the raw value has 18 - 13 - 2 = 3
    // characters.
    const std::string_view raw = value.substr(equals + 2, close - equals - 2);
    value.remove_prefix(close + 1);

    std::size_t index = 0;
    while (index < fields.size() && fields[index].first != name) {
      ++index;
    }
    // An index equal to the table size means that no name matched, so it must be tested before it
    // is used on `seen`.
    if (index == fields.size() || seen[index]) {
      return std::nullopt;
    }
    auto decoded = PercentDecode(raw);
    if (!decoded) {
      return std::nullopt;
    }
    seen[index] = true;
    *fields[index].second = std::move(*decoded);
  }
  for (const bool present : seen) {
    if (!present) {
      return std::nullopt;
    }
  }
  return header;
}

}  // namespace tesk::localplatform
