#include "platform/os/HttpUrl.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <memory>
#include <string_view>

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

bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

bool IsHostCharacter(char c) {
  return IsAsciiDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '.';
}

// A host that libcurl may read as an IPv4 address in one of its short,
// octal or hexadecimal spellings, which it rewrites.
bool MayBeNumericHost(std::string_view host) {
  return host.find_first_not_of("0123456789abcdefABCDEFxX.") == std::string_view::npos;
}

// "a.b.c.d", each part a decimal number up to 255 without leading zeros:
// the one numeric spelling libcurl keeps as it stands.
bool IsPlainDottedQuad(std::string_view host) {
  int parts = 0;
  while (!host.empty()) {
    const std::size_t dot = host.find('.');
    const std::string_view part = host.substr(0, dot);
    if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0') ||
        part.find_first_not_of("0123456789") != std::string_view::npos) {
      return false;
    }
    unsigned value = 0;
    std::from_chars(part.data(), part.data() + part.size(), value);
    if (value > 255 || ++parts > 4) {
      return false;
    }
    if (dot == std::string_view::npos) {
      break;
    }
    host.remove_prefix(dot + 1);
    if (host.empty()) {
      return false;
    }
  }
  return parts == 4;
}

// The common shape, read without libcurl: "http" or "https", "://", a host
// of letters, digits, '-' and inner dots, an optional port from 1 to 65535
// without leading zeros, then a path, query or fragment of visible ASCII.
// For such a URL the answer is the one libcurl's parser gives; anything else
// is left to libcurl (none here means "not this shape", not "malformed").
std::optional<HttpUrl> CrackPlainUrl(std::string_view url) {
  // libcurl bounds the length it accepts; a long URL is its to judge.
  constexpr std::size_t kLongestPlainUrl = 64 * 1024;
  if (url.size() > kLongestPlainUrl) {
    return std::nullopt;
  }
  const std::size_t separator = url.find("://");
  if (separator != 4 && separator != 5) {
    return std::nullopt;
  }
  std::string scheme(url.substr(0, separator));
  for (char& c : scheme) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  if (scheme != "http" && scheme != "https") {
    return std::nullopt;
  }
  const std::size_t authority = separator + 3;
  const std::size_t path = std::min(url.find_first_of("/?#", authority), url.size());
  const std::string_view rest = url.substr(path);
  if (!std::all_of(rest.begin(), rest.end(), [](char c) { return c > ' ' && c < '\x7f'; })) {
    return std::nullopt;
  }
  std::string_view host = url.substr(authority, path - authority);
  std::uint16_t port = 0;
  if (const std::size_t colon = host.find(':'); colon != std::string_view::npos) {
    const std::string_view digits = host.substr(colon + 1);
    unsigned value = 0;
    if (digits.empty() || digits.size() > 5 || digits[0] == '0' ||
        digits.find_first_not_of("0123456789") != std::string_view::npos) {
      return std::nullopt;
    }
    std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (value > 65535) {
      return std::nullopt;
    }
    port = static_cast<std::uint16_t>(value);
    host = host.substr(0, colon);
  }
  if (host.empty() || host.size() > 253 || host.front() == '.' || host.back() == '.' ||
      host.find("..") != std::string_view::npos || !std::all_of(host.begin(), host.end(), IsHostCharacter) ||
      (MayBeNumericHost(host) && !IsPlainDottedQuad(host))) {
    return std::nullopt;
  }
  HttpUrl result;
  result.scheme = std::move(scheme);
  result.host = std::string(host);
  result.port = port;
  result.path_start = path;
  return result;
}

std::optional<HttpUrl> CrackUrlWithCurl(const std::string& url) {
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

}  // namespace

std::optional<HttpUrl> CrackUrl(const std::string& url) {
  // Every request's URL is taken apart here; most have the plain shape,
  // which costs a scan instead of a parse by libcurl with its allocations.
  if (auto plain = CrackPlainUrl(url)) {
    return plain;
  }
  return CrackUrlWithCurl(url);
}

}  // namespace tesk::os
