#include "platform/authentication/AccessKeyCredentials.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>

#include "platform/core/log/Log.h"

namespace tesk::authentication {
namespace {
constexpr const char* kKeyIdKey = "varnok.access.key.id";
constexpr const char* kSecretKey = "varnok.access.key.secret";
constexpr const char* kEndpointKey = "varnok.token.endpoint.url";
constexpr const char* kRelativePath = "/.varnok/credentials.properties";
constexpr const char* kCredentialsLogTag = "AccessKeyCredentials";

// Real key ids, secrets and token addresses are some tens of bytes; a value
// far longer is no credential, and would only be copied into every signed
// request. Raw lines are read up to this many bytes, blanks included.
constexpr std::size_t kMaxLineBytes = 4 * kMaxCredentialValueBytes;

// One line of at most kMaxLineBytes; `cut` tells whether the line went on
// (the rest of it is skipped). False at the end of the stream.
bool ReadBoundedLine(std::istream& stream, std::string& line, bool& cut) {
  line.clear();
  cut = false;
  bool any = false;
  for (int c = stream.get(); c != std::char_traits<char>::eof(); c = stream.get()) {
    any = true;
    if (c == '\n') {
      return true;
    }
    if (line.size() < kMaxLineBytes) {
      line.push_back(static_cast<char>(c));
    } else {
      cut = true;
    }
  }
  return any;
}

std::optional<AccessKeyCredentials> ReadCredentials(std::istream& stream, const std::string& source) {
  std::string key_id;
  std::string secret;
  std::string endpoint_url;
  std::string line;
  bool cut = false;
  while (ReadBoundedLine(stream, line, cut)) {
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
    std::string* target = nullptr;
    if (key == kKeyIdKey) {
      target = &key_id;
    } else if (key == kSecretKey) {
      target = &secret;
    } else if (key == kEndpointKey) {
      target = &endpoint_url;
    } else {
      continue;
    }
    if (cut || value.size() > kMaxCredentialValueBytes) {
      // The value itself is never logged: it may be a secret.
      TESK_LOG_ERROR(kCredentialsLogTag, "Credentials refused: the value of %s in %s is longer than %zu bytes",
                     key.c_str(), source.c_str(), kMaxCredentialValueBytes);
      return std::nullopt;
    }
    *target = std::move(value);
  }
  if (key_id.empty() || secret.empty()) {
    return std::nullopt;
  }
  return AccessKeyCredentials(std::move(key_id), std::move(secret), std::move(endpoint_url));
}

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
  return ReadCredentials(stream, file_path);
}

std::optional<AccessKeyCredentials> AccessKeyCredentials::ReadFromStream(std::istream& stream) {
  return ReadCredentials(stream, "the credentials");
}

}  // namespace tesk::authentication
