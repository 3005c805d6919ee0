#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cctype>
#include <charconv>
#include <optional>
#include <string>
#include <vector>

#include "platform/os/HttpUrl.h"

namespace {

// What libcurl's own parser makes of a URL, read the way the session needs
// it: none where it refuses the URL or the URL lacks "scheme://" and a host.
std::optional<tesk::os::HttpUrl> CrackWithLibcurl(const std::string& url) {
  CURLU* handle = curl_url();
  std::optional<tesk::os::HttpUrl> result;
  const auto part = [handle](CURLUPart which) -> std::optional<std::string> {
    char* text = nullptr;
    if (curl_url_get(handle, which, &text, 0) != CURLUE_OK || text == nullptr) {
      return std::nullopt;
    }
    std::string copy(text);
    curl_free(text);
    return copy;
  };
  const std::size_t separator = url.find("://");
  if (curl_url_set(handle, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
      separator != std::string::npos) {
    auto scheme = part(CURLUPART_SCHEME);
    auto host = part(CURLUPART_HOST);
    if (scheme && host && !host->empty()) {
      result.emplace();
      for (char c : *scheme) {
        result->scheme.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
      }
      result->host = *host;
      if (const auto port = part(CURLUPART_PORT)) {
        unsigned value = 0;
        const auto [end, error] = std::from_chars(port->data(), port->data() + port->size(), value);
        if (error != std::errc() || end != port->data() + port->size() || value > 65535) {
          result.reset();
        } else {
          result->port = static_cast<std::uint16_t>(value);
        }
      }
      if (result) {
        const std::size_t path = url.find_first_of("/?#", separator + 3);
        result->path_start = path == std::string::npos ? url.size() : path;
      }
    }
  }
  curl_url_cleanup(handle);
  return result;
}

// Plain URLs are read without libcurl; every answer, for them and for the
// spellings that only libcurl can judge, is the one libcurl's parser gives.
TEST(CrackUrlTest, AnswersAsLibcurlsParserDoes) {
  const std::vector<std::string> urls = {
      "http://127.0.0.1:8080/small",
      "https://tiles.example.com/v1/tile/12/34?app_id=abc&x=1#top",
      "HTTP://Example.COM:80/x",
      "http://host",
      "http://host:443",
      "http://host?query",
      "http://host#fragment",
      "http://host/a\\b{c}|^`\"<>",
      "http://-host-/",
      "http://127.1/",
      "http://0x7f.0.0.1/",
      "http://1.2.3.04/",
      "http://1.2.3.4.5/",
      "http://256.1.1.1/",
      "http://abc/",
      "http://a..b/",
      "http://.a/",
      "http://a./",
      "http://a_b/",
      "http://user:secret@host/",
      "http://[::1]:8080/",
      "http://host:/p",
      "http://host:0/p",
      "http://host:080/p",
      "http://host:65535/p",
      "http://host:65536/p",
      "http://host:99999/p",
      "http://host:8x/p",
      "http://host/a b",
      "http://host/tab\there",
      "http://host/\x7f",
      "http://host/caf\xc3\xa9",
      "http:///path",
      "http://",
      "ftp://host/file",
      "file:///etc/hosts",
      "mailto:someone@example.com",
      "host/path",
      "not a url",
      "",
  };
  for (const std::string& url : urls) {
    SCOPED_TRACE(url);
    const auto ours = tesk::os::CrackUrl(url);
    const auto reference = CrackWithLibcurl(url);
    ASSERT_EQ(ours.has_value(), reference.has_value());
    if (ours) {
      EXPECT_EQ(ours->scheme, reference->scheme);
      EXPECT_EQ(ours->host, reference->host);
      EXPECT_EQ(ours->port, reference->port);
      EXPECT_EQ(ours->path_start, reference->path_start);
    }
  }
}

}  // namespace
