#pragma once

#include <string>

namespace tesk::localplatform {

/// Writes a new access key to `path` for the service and its clients to
/// share: a random key id and secret, and the token endpoint URL, in the
/// "key = value" form that AccessKeyCredentials::ReadFromFile reads. The
/// file is created (or truncated) with mode 0600, since it holds a secret.
/// False, with the reason in `error`, when it cannot be written. The service
/// itself never has a built-in key: whoever starts it writes one first.
bool WriteRandomCredentials(const std::string& path, const std::string& token_endpoint_url, std::string& error);

}  // namespace tesk::localplatform
