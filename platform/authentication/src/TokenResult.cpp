/*
 * Builds a token result whose lifetime in seconds also becomes a calendar expiry: expires_in 3600
 * at Unix time 1700000000 gives expiry_time 1700003600.
 */
#include "platform/authentication/TokenResult.h"

#include <chrono>

namespace tesk::authentication {

TokenResult::TokenResult(std::string access_token_value, std::int64_t expires_in_value,
                         std::optional<std::string> scope_value)
    : access_token(std::move(access_token_value)),
      expiry_time(std::chrono::duration_cast<std::chrono::seconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count() +
                  expires_in_value),
      expires_in(expires_in_value),
      scope(std::move(scope_value)) {}

}  // namespace tesk::authentication
