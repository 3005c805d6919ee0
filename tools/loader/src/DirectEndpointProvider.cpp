#include "tools/loader/DirectEndpointProvider.h"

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

// The origin without a trailing "/", or "" when the text is not
// "scheme://host[:port]".
std::string PlainOrigin(const std::string& origin) {
  const std::size_t scheme_end = origin.find("://");
  if (scheme_end == std::string::npos || scheme_end == 0) {
    return {};
  }
  std::string_view authority = std::string_view(origin).substr(scheme_end + 3);
  if (!authority.empty() && authority.back() == '/') {
    authority.remove_suffix(1);
  }
  if (authority.empty() || authority.find_first_of("/?#@ \t\r\n") != std::string_view::npos) {
    return {};
  }
  return origin.substr(0, scheme_end + 3) + std::string(authority);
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
  if (!tesk::client::CanCarryBearerToken(plain)) {
    problem_ = variable + " must use https, or plain http only to a loopback host, since access tokens travel to it";
    return;
  }
  base_url_ = plain + std::string(kDirectPath);
}

}  // namespace sorv::maps::ulvo
