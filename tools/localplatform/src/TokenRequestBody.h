#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tesk::localplatform::detail {

/// What the JSON body of a token request asks for, once its signature is
/// accepted.
struct TokenRequestBody {
  /// The token's lifetime in seconds, 1 to the longest; meaningless with a
  /// refusal.
  std::int64_t lifetime = 0;
  /// The message of the 400 answer when the body is refused.
  std::optional<std::string> refusal;
};

/// Reads {"grantType": "client_credentials"} and an optional "expiresIn" (an
/// integer of at least 1, cut to `longest_lifetime`; without it the lifetime
/// is `longest_lifetime`). Any other body, also one that is no JSON, is
/// refused. A pure function of its arguments.
TokenRequestBody ReadTokenRequestBody(const std::string& body, std::int64_t longest_lifetime);

}  // namespace tesk::localplatform::detail
