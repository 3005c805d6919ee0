#pragma once

#include <cstdint>
#include <string>

#include "platform/authentication/AccessKeyCredentials.h"

namespace tesk::authentication {

/// The OAuth 1.0 "Authorization" header value of a POST to `url`, signed with
/// HMAC-SHA256 under the credentials' secret. The body is not signed.
std::string GenerateAuthorizationHeader(const AccessKeyCredentials& credentials, const std::string& url,
                                        std::int64_t timestamp, const std::string& nonce);

}  // namespace tesk::authentication
