#include "platform/authentication/AccessKeyCredentials.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>

namespace tesk::authentication {
namespace {
constexpr const char* kKeyIdKey = "varnok.access.key.id";
constexpr const char* kSecretKey = "varnok.access.key.secret";
constexpr const char* kEndpointKey = "varnok.token.endpoint.url";
constexpr const char* kRelativePath = "/.varnok/credentials.properties";
}  // namespace

std::string AccessKeyCredentials::GetDefaultPath() {
  if (const char* profile = std::getenv("USERPROFILE")) {
    return std::string(profile) + kRelativePath;
  }
  if (const char* home = std::getenv("HOME")) {
    return std::string(home) + kRelativePath;
  }
  return {};
}

std::optional<AccessKeyCredentials> AccessKeyCredentials::ReadFromFile(const std::string& path) {
  const std::string file_path = path.empty() ? GetDefaultPath() : path;
  if (file_path.empty()) {
    return std::nullopt;
  }
  std::ifstream stream(file_path);
  if (!stream.is_open()) {
    return std::nullopt;
  }
  return ReadFromStream(stream);
}

std::optional<AccessKeyCredentials> AccessKeyCredentials::ReadFromStream(std::istream& stream) {
  std::string key_id;
  std::string secret;
  std::string endpoint_url;
  std::string line;
  while (std::getline(stream, line)) {
    // Blanks carry no meaning anywhere on a line, not even inside a value.
    line.erase(std::remove_if(line.begin(), line.end(),
                              [](unsigned char c) { return std::isspace(c) != 0; }),
               line.end());
    // The key ends at the first "="; the value is the rest of the line, so
    // a Base64-style secret that ends in "=" is read whole.
    const auto separator = line.find('=');
    if (separator == std::string::npos) {
      continue;
    }
    std::string key = line.substr(0, separator);
    std::string value = line.substr(separator + 1);
    if (value.empty()) {
      continue;  // an empty value never clears an earlier one
    }
    if (key == kKeyIdKey) {
      key_id = std::move(value);
    } else if (key == kSecretKey) {
      secret = std::move(value);
    } else if (key == kEndpointKey) {
      endpoint_url = std::move(value);
    }
  }
  if (key_id.empty() || secret.empty()) {
    return std::nullopt;
  }
  return AccessKeyCredentials(std::move(key_id), std::move(secret), std::move(endpoint_url));
}

}  // namespace tesk::authentication
