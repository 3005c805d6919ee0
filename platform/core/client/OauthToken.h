#pragma once

#include <cstdint>
#include <string>

namespace tesk::client {

/// A bearer token as token providers hand it to the platform client.
class OauthToken {
 public:
  OauthToken() = default;

  /// `expiry_time` in seconds since 1970 on the wall clock; the seconds left
  /// are counted from now and are never negative.
  OauthToken(std::string access_token, std::int64_t expiry_time);

  const std::string& GetAccessToken() const { return access_token_; }
  /// Seconds from construction to expiry.
  std::int64_t GetExpiresIn() const { return expires_in_; }
  std::int64_t GetExpiryTime() const { return expiry_time_; }

 private:
  std::string access_token_;
  std::int64_t expires_in_ = 0;
  std::int64_t expiry_time_ = 0;
};

}  // namespace tesk::client
