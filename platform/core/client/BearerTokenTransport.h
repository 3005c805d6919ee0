#pragma once

#include <string>

namespace tesk::client {

/// Whether a credential may travel to `url`: over https, or over plain http
/// only to a loopback host (localhost, a dotted-quad address in 127.0.0.0/8,
/// [::1]), where no other machine can read it. The system's one loopback
/// rule: bearer tokens to the platform and signed requests to the account
/// service are both judged by it, on the URL actually requested.
bool CanCarryBearerToken(const std::string& url);

}  // namespace tesk::client
