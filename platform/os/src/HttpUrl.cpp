#include "platform/os/HttpUrl.h"

#include <curl/curl.h>

#include <cctype>
#include <charconv>
#include <memory>

#include "platform/os/src/CurlGlobal.h"

namespace tesk::os {
namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

struct TextDeleter {
  void operator()(char* text) const { curl_free(text); }
};

std::optional<std::string> GetPart(CURLU* url, CURLUPart part) {
  char* raw = nullptr;
  if (curl_url_get(url, part, &raw, 0) != CURLUE_OK || raw == nullptr) {
    return std::nullopt;
  }
  const std::unique_ptr<char, TextDeleter> text(raw);
  return std::string(raw);
}

}  // namespace

std::optional<HttpUrl> CrackUrl(const std::string& url) {
  EnsureCurlGlobalInit();
  const std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  // libcurl accepts a few spellings that are not "scheme://authority"; the
  // connection key needs that exact shape, so anything else is malformed.
  const std::size_t separator = url.find("://");
  if (separator == std::string::npos) {
    return std::nullopt;
  }
  HttpUrl result;
  auto scheme = GetPart(handle.get(), CURLUPART_SCHEME);
  auto host = GetPart(handle.get(), CURLUPART_HOST);
  if (!scheme || !host || host->empty()) {
    return std::nullopt;
  }
  for (char& c : *scheme) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  result.scheme = std::move(*scheme);
  result.host = std::move(*host);
  if (const auto port = GetPart(handle.get(), CURLUPART_PORT)) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(port->data(), port->data() + port->size(), value);
    if (error != std::errc() || end != port->data() + port->size() || value > 65535) {
      return std::nullopt;
    }
    result.port = static_cast<std::uint16_t>(value);
  }
  const std::size_t path = url.find_first_of("/?#", separator + 3);
  result.path_start = path == std::string::npos ? url.size() : path;
  return result;
}

}  // namespace tesk::os
