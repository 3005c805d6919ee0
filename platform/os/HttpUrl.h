#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace tesk::os {

/// An absolute URL taken apart; positions refer to the text that was parsed.
struct HttpUrl {
  /// The scheme in lower case ("http", "https", "ftp", ...).
  std::string scheme;
  std::string host;
  /// The port the URL names; 0 when it names none.
  std::uint16_t port = 0;
  /// Where the path begins: the text before it is the scheme, "://", any
  /// user information, the host and the port. Equals the text's length when
  /// the URL has neither path nor query.
  std::size_t path_start = 0;
};

/// Parses an absolute URL of any scheme; none when it is malformed (no scheme,
/// a bad host or port, spaces or control characters).
std::optional<HttpUrl> CrackUrl(const std::string& url);

}  // namespace tesk::os
