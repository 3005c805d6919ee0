#include "platform/core/client/OauthToken.h"

#include <chrono>
#include <utility>

namespace tesk::client {

OauthToken::OauthToken(std::string access_token, std::int64_t expiry_time)
    : access_token_(std::move(access_token)), expiry_time_(expiry_time) {
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // Compared first, so a far-past expiry cannot overflow the subtraction.
  expires_in_ = expiry_time > now ? expiry_time - now : 0;
}

}  // namespace tesk::client
