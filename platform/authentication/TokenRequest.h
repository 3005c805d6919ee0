#pragma once

#include <cstdint>

namespace tesk::authentication {

/// What the token provider asks of the token endpoint for one token.
struct TokenRequest {
  explicit TokenRequest(std::int64_t expires_in_value = 0) : expires_in(expires_in_value) {}

  /// Seconds of lifetime asked for; 0 asks for no particular lifetime.
  std::int64_t expires_in;
};

}  // namespace tesk::authentication
