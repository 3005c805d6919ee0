#pragma once

#include <string>

#include "platform/authentication/Sha256.h"

namespace tesk::authentication {

/// HMAC with SHA-256 of `message` under `key`; both are byte strings.
Sha256Digest HmacSha256(const std::string& key, const std::string& message);

}  // namespace tesk::authentication
