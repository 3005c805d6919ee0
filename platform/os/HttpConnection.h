#pragma once

#include <cstdint>
#include <string>

namespace tesk::os {

/// A connection target made by HttpSession::Connect: requests opened on it go
/// to its origin. libcurl keeps the sockets in the session's pool and reuses
/// one for requests to the same scheme, host and port.
class HttpConnection {
 public:
  HttpConnection(std::string origin, std::string host, std::uint16_t port)
      : origin_(std::move(origin)), host_(std::move(host)), port_(port) {}

  /// "scheme://[user@]host[:port]", as the URL spelled it.
  const std::string& Origin() const { return origin_; }
  const std::string& Host() const { return host_; }
  std::uint16_t Port() const { return port_; }

 private:
  std::string origin_;
  std::string host_;
  std::uint16_t port_;
};

}  // namespace tesk::os
