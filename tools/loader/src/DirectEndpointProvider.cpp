#include "tools/loader/DirectEndpointProvider.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <string_view>

#include "platform/core/client/BearerTokenTransport.h"

namespace sorv::maps::ulvo {
namespace {

constexpr std::string_view kDirectPath = "/direct/v1";

std::string OriginFromEnvironment() {
  const char* value = std::getenv(kDirectEndpointVariable);
  if (value != nullptr && value[0] != '\0') {
    return value;
  }
  const std::string_view host = kDefaultDirectEndpointHost;
  return host.empty() ? std::string() : "https://" + std::string(host);
}

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) { return IsAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A letter, then letters, digits, '+', '-' or '.'.
bool IsScheme(std::string_view text) {
  return !text.empty() && IsAsciiLetter(text.front()) && std::all_of(text.begin(), text.end(), [](char c) {
    return IsAsciiLetter(c) || IsAsciiDigit(c) || c == '+' || c == '-' || c == '.';
  });
}

// A name of dot-separated labels of letters, digits and '-', or an IPv6
// address in brackets.
bool IsHost(std::string_view text) {
  if (text.size() > 2 && text.front() == '[' && text.back() == ']') {
    const std::string_view address = text.substr(1, text.size() - 2);
    // Requires a colon, and otherwise admits only hex digits, colons and dots: "[::1]" passes,
    // "[1234]" does not.
    return address.find(':') != std::string_view::npos &&
           std::all_of(address.begin(), address.end(), [](char c) { return IsHexDigit(c) || c == ':' || c == '.'; });
  }
  while (true) {
    const std::size_t dot = text.find('.');
    const std::string_view label = text.substr(0, dot);
    // Refusing empty labels rejects "", "a..b" and "host.". The narrow character set also rejects
    // '@', '/' and '?', which keeps a user, path or query out of the origin.
    if (label.empty() || !std::all_of(label.begin(), label.end(), [](char c) {
          return IsAsciiLetter(c) || IsAsciiDigit(c) || c == '-';
        })) {
      return false;
    }
    if (dot == std::string_view::npos) {
      return true;
    }
    text.remove_prefix(dot + 1);
  }
}

// Decimal digits of a number from 1 to 65535, without a leading zero.
bool IsPort(std::string_view text) {
  // Five digits at most always fit in `value`, so the conversion below cannot overflow and only
  // 65536 to 99999 remain to be refused. Barring a leading zero also bars port 0.
  if (text.empty() || text.size() > 5 || text.front() == '0' || !std::all_of(text.begin(), text.end(), IsAsciiDigit)) {
    return false;
  }
  unsigned value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value <= 65535;
}

// The origin with its scheme in lower case and without a trailing "/", or ""
// when the text, read whole, is not "scheme://host[:port]".
std::string PlainOrigin(const std::string& origin) {
  const std::size_t scheme_end = origin.find("://");
  if (scheme_end == std::string::npos || !IsScheme(std::string_view(origin).substr(0, scheme_end))) {
    return {};
  }
  std::string_view authority = std::string_view(origin).substr(scheme_end + 3);
  if (!authority.empty() && authority.back() == '/') {
    authority.remove_suffix(1);
  }
  // The port follows the last ':' that is not inside an IPv6 address.
  const std::size_t bracket = authority.rfind(']');
  const std::size_t colon = authority.rfind(':');
  std::string_view host = authority;
  // In "[::1]:8080" the last ':' comes after the ']' and starts the port; in "[::1]" it comes
  // before, so the whole text is the host.
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
    if (!IsPort(authority.substr(colon + 1))) {
      return {};
    }
    host = authority.substr(0, colon);
  }
  if (!IsHost(host)) {
    return {};
  }
  std::string plain = origin.substr(0, scheme_end);
  std::transform(plain.begin(), plain.end(), plain.begin(),
                 [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
  return plain + "://" + std::string(authority);
}

}  // namespace

DirectEndpointProvider::DirectEndpointProvider() : DirectEndpointProvider(OriginFromEnvironment()) {}

DirectEndpointProvider::DirectEndpointProvider(const std::string& origin) {
  const std::string variable = kDirectEndpointVariable;
  if (origin.empty()) {
    problem_ = variable + " is not set and this build names no platform host; set it to the platform's origin, " +
               "https://host[:port] (or http:// to a loopback host)";
    return;
  }
  const std::string plain = PlainOrigin(origin);
  if (plain.empty()) {
    problem_ = variable + " must be an origin, scheme://host[:port], without user, path or query";
    return;
  }
  // Asked of the normalised text, the same that becomes the base URL, so what is checked is what
  // is used.
  if (!tesk::client::CanCarryBearerToken(plain)) {
    problem_ = variable + " must use https, or plain http only to a loopback host, since access tokens travel to it";
    return;
  }
  base_url_ = plain + std::string(kDirectPath);
}

}  // namespace sorv::maps::ulvo
