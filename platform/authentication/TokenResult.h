#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tesk::authentication {

/// One token as the token endpoint obtained it.
struct TokenResult {
  TokenResult() = default;
  /// `expiry_time` becomes the wall clock's current second plus `expires_in`.
  TokenResult(std::string access_token, std::int64_t expires_in, std::optional<std::string> scope = std::nullopt);

  std::string access_token;
  /// Seconds since 1970 on the wall clock.
  std::int64_t expiry_time = 0;
  /// Seconds of lifetime the account service granted.
  std::int64_t expires_in = 0;
  std::optional<std::string> scope;
};

}  // namespace tesk::authentication
