#include "platform/core/http/MaskCredentials.h"

#include <string_view>

namespace tesk::http {
namespace {

// The password sits between the first ':' and the last '@' of the authority,
// which ends at the first '/', '?' or '#' after "://".
void MaskPassword(std::string& url) {
  const std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string::npos) {
    return;
  }
  const std::size_t authority = scheme_end + 3;
  const std::size_t authority_end = url.find_first_of("/?#", authority);
  const std::size_t at = url.rfind('@', authority_end == std::string::npos ? url.size() : authority_end - 1);
  if (at == std::string::npos || at < authority) {
    return;
  }
  const std::size_t colon = url.find(':', authority);
  if (colon < at && colon + 1 < at) {
    url.replace(colon + 1, at - colon - 1, "***");
  }
}

}  // namespace

std::string MaskCredentials(std::string url) {
  MaskPassword(url);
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
