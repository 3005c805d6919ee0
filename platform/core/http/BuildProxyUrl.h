#pragma once

#include <string>

#include "platform/core/http/NetworkProxySettings.h"

namespace tesk::http {

/// The proxy's address: the scheme of its type ("http://" for kHttp and any
/// unknown value, "https://", "socks4://", "socks4a://", "socks5://",
/// "socks5h://"), the host name, ':' and the port in decimal.
std::string BuildProxyUrl(const NetworkProxySettings& settings);

}  // namespace tesk::http
