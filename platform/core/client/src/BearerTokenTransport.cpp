/*
 * Decides from the URL text alone, without resolving names, whether a bearer token may be sent to
 * it. Any https URL qualifies; an http URL does so only when its host is localhost, [::1] or an
 * IPv4 address starting with 127. Whatever cannot be split into scheme and host is refused.
 */
#include "platform/core/client/BearerTokenTransport.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace tesk::client {
namespace {

std::string Lower(std::string_view text) {
  std::string lower(text);
  // The lambda takes unsigned char because std::tolower is undefined for negative values other
  // than EOF.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

// Exactly four dotted decimal parts of at most 255, the first 127.
bool IsLoopbackIpv4(std::string_view host) {
  int values[4] = {};
  for (int part = 0; part < 4; ++part) {
    const std::size_t dot = host.find('.');
    // The first three parts need a dot after them and the last must have none: "127.0.1" fails at
    // its third part, "127.0.0.1.5" at its fourth.
    if ((part < 3) == (dot == std::string_view::npos)) {
      return false;
    }
    const std::string_view digits = host.substr(0, dot);
    // The limit of three digits keeps the sum below at 999 or less, so it cannot overflow.
    if (digits.empty() || digits.size() > 3 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return false;
    }
    for (const char c : digits) {
      values[part] = values[part] * 10 + (c - '0');
    }
    if (values[part] > 255) {
      return false;
    }
    host.remove_prefix(part < 3 ? dot + 1 : host.size());
  }
  return values[0] == 127;
}

}  // namespace

bool CanCarryBearerToken(const std::string& url) {
  const std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string::npos) {
    return false;
  }
  const std::string scheme = Lower(std::string_view(url).substr(0, scheme_end));
  if (scheme == "https") {
    return true;
  }
  if (scheme != "http") {
    return false;
  }
  std::string_view authority = std::string_view(url).substr(scheme_end + 3);
  // Cut before the search for '@', so that an '@' in the path or query is not taken for the end of
  // user information. From "localhost@remote:80" the host is then "remote", which is refused.
  authority = authority.substr(0, authority.find_first_of("/?#"));
  // User information goes before the last '@'; the host follows it.
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  std::string_view host;
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) {
      return false;
    }
    // The brackets stay part of the host, as the comparison below expects "[::1]".
    host = authority.substr(0, close + 1);
    authority.remove_prefix(close + 1);
  } else {
    host = authority.substr(0, authority.find(':'));
    authority.remove_prefix(host.size());
  }
  // Only a port may follow the host.
  if (!authority.empty() && authority.front() != ':') {
    return false;
  }
  const std::string lower = Lower(host);
  return lower == "localhost" || lower == "[::1]" || IsLoopbackIpv4(lower);
}

}  // namespace tesk::client
