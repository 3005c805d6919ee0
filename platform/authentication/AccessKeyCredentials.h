#pragma once

#include <cstddef>
#include <istream>
#include <optional>
#include <string>

namespace tesk::authentication {

/// The longest key id, secret or token endpoint a credentials file may hold.
inline constexpr std::size_t kMaxCredentialValueBytes = 4096;

/// The access key with which tokens are obtained, and optionally the token
/// endpoint to obtain them from (empty: the provider's default).
struct AccessKeyCredentials {
  AccessKeyCredentials(std::string key_id_value, std::string secret_value)
      : key_id(std::move(key_id_value)), secret(std::move(secret_value)) {}
  AccessKeyCredentials(std::string key_id_value, std::string secret_value, std::string endpoint_url_value)
      : key_id(std::move(key_id_value)), secret(std::move(secret_value)), endpoint_url(std::move(endpoint_url_value)) {}

  /// "<profile>/.varnok/credentials.properties", where the profile is
  /// USERPROFILE when set, else HOME; "" when neither is set.
  static std::string GetDefaultPath();

  /// Reads a credentials file; an empty path means the default path. No
  /// credentials when the file cannot be read or lacks a key id or secret,
  /// or when one of the three values is longer than
  /// kMaxCredentialValueBytes: that is logged with the file and the key,
  /// never the value.
  static std::optional<AccessKeyCredentials> ReadFromFile(const std::string& path = "");

  /// Reads "key = value" lines; see ReadFromFile.
  static std::optional<AccessKeyCredentials> ReadFromStream(std::istream& stream);

  std::string key_id;
  std::string secret;
  std::string endpoint_url;
};

}  // namespace tesk::authentication
