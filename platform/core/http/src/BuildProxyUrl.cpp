#include "platform/core/http/BuildProxyUrl.h"

namespace tesk::http {

std::string BuildProxyUrl(const NetworkProxySettings& settings) {
  const char* scheme = "http://";
  switch (settings.GetType()) {
    case NetworkProxySettings::Type::kHttps:
      scheme = "https://";
      break;
    case NetworkProxySettings::Type::kSocks4:
      scheme = "socks4://";
      break;
    case NetworkProxySettings::Type::kSocks4a:
      scheme = "socks4a://";
      break;
    case NetworkProxySettings::Type::kSocks5:
      scheme = "socks5://";
      break;
    case NetworkProxySettings::Type::kSocks5h:
      scheme = "socks5h://";
      break;
    default:
      break;
  }
  return scheme + settings.GetHostName() + ":" + std::to_string(settings.GetPort());
}

}  // namespace tesk::http
