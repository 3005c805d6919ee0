#pragma once

#include <memory>

#include "platform/authentication/AuthenticationClientImpl.h"
#include "platform/authentication/AuthenticationClientSettings.h"

namespace tesk::authentication {

/// The authentication library's client object; copies share one
/// AuthenticationClientImpl, which goes with the last of them.
class AuthenticationClient {
 public:
  explicit AuthenticationClient(AuthenticationClientSettings settings);
  virtual ~AuthenticationClient() = default;

  AuthenticationClient(const AuthenticationClient&) = default;
  AuthenticationClient& operator=(const AuthenticationClient&) = default;

 private:
  std::shared_ptr<AuthenticationClientImpl> impl_;
};

}  // namespace tesk::authentication
