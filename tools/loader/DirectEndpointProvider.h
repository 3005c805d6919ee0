#pragma once

#include <string>

#include "platform/core/client/VKN.h"

namespace sorv::maps::ulvo {

/// The environment variable that says where the platform is: an origin,
/// "scheme://host[:port]", such as "https://platform.example" or
/// "http://127.0.0.1:31005".
inline constexpr const char* kDirectEndpointVariable = "VARNOK_DIRECT_ENDPOINT";

/// The host of the real platform's direct data service. It is deployment
/// configuration; while it is empty, only the environment variable names a
/// platform.
inline constexpr const char* kDefaultDirectEndpointHost = "";

/// The base URL of the platform's direct data service, the same for every
/// catalog: the configured origin with "/direct/v1" appended.
///
/// The origin is the environment variable when it is set and not empty,
/// else "https://" and kDefaultDirectEndpointHost. Bearer tokens travel to
/// it, so it must be https, or plain http to a loopback host (localhost,
/// 127.0.0.0/8, [::1]). It is read whole: a scheme in any case (kept in
/// lower case), "://", a host (dot-separated labels of letters, digits and
/// '-', or an IPv6 address in brackets) and an optional port from 1 to 65535;
/// one trailing "/" is dropped, and anything else (user information, a
/// path, a query, a second port) is refused. An origin that is missing or
/// refused leaves the provider unconfigured: it answers the empty text and
/// GetProblem says why. A plain value, cheap to copy, safe to call from any
/// thread.
class DirectEndpointProvider {
 public:
  /// Reads the environment variable (once, here).
  DirectEndpointProvider();
  /// From an origin text; an empty text is the same as no setting at all.
  explicit DirectEndpointProvider(const std::string& origin);

  std::string operator()(const tesk::client::VKN& /*catalog*/) const { return base_url_; }

  bool IsConfigured() const { return !base_url_.empty(); }
  /// The base URL; empty when unconfigured.
  const std::string& GetBaseUrl() const { return base_url_; }
  /// Why no platform is configured, for a user to read; empty when one is.
  const std::string& GetProblem() const { return problem_; }

 private:
  std::string base_url_;
  std::string problem_;
};

}  // namespace sorv::maps::ulvo
