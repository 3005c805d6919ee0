#include "platform/core/http/MaskCredentials.h"

#include <string_view>

namespace tesk::http {

std::string MaskCredentials(std::string url) {
  const std::size_t query = url.find('?');
  if (query == std::string::npos) {
    return url;
  }
  for (const std::string_view name : {"app_id=", "app_code=", "apiKey="}) {
    // Every occurrence: a repeated key must not leave a second value in the clear.
    std::size_t found = url.find(name, query);
    while (found != std::string::npos) {
      const std::size_t start = found + name.size();
      std::size_t end = url.find('&', start);
      if (end == std::string::npos) {
        end = url.size();
      }
      url.replace(start, end - start, end - start, '*');
      found = url.find(name, end);
    }
  }
  return url;
}

}  // namespace tesk::http
