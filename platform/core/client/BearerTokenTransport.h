#pragma once

#include <string>

namespace tesk::client {

/// Whether a bearer token may travel to `url`: over https, or over plain
/// http only to a loopback host (localhost, 127.0.0.0/8, [::1]), where no
/// other machine can read it.
bool CanCarryBearerToken(const std::string& url);

}  // namespace tesk::client
