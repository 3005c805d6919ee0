#pragma once

#include <cstddef>
#include <istream>
#include <optional>
#include <string>

namespace tesk::authentication {

/// The longest key id, secret or token endpoint a credentials file may hold.
inline constexpr std::size_t kMaxCredentialValueBytes = 4096;

/// The largest credentials file that is read; a real one is some hundreds
/// of bytes.
inline constexpr std::size_t kMaxCredentialsFileBytes = 64 * 1024;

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

  /// Reads a credentials file; an empty path means the default path. Only a
  /// regular file of at most kMaxCredentialsFileBytes is read: a FIFO, a
  /// device or a directory is refused at once, without blocking, and
  /// neither is a larger file read. No credentials when the file is refused
  /// or cannot be opened or read (logged with the file and what it is, its
  /// size or the system's reason), when it lacks a key id or secret, or when
  /// one of the three values is longer than kMaxCredentialValueBytes: that
  /// is logged with the file and the key, never the value.
  static std::optional<AccessKeyCredentials> ReadFromFile(const std::string& path = "");

  /// As ReadFromFile; `shortage` gets the system's errno when the file could
  /// not be opened or read for want of a resource of this process (EMFILE,
  /// ENFILE, ENOMEM), and 0 otherwise: a file that holds no valid key is
  /// then not told from one that could not be read at all.
  static std::optional<AccessKeyCredentials> ReadFromFile(const std::string& path, int& shortage);

  /// Reads "key = value" lines, after a UTF-8 byte-order mark at the start
  /// when there is one; see ReadFromFile.
  static std::optional<AccessKeyCredentials> ReadFromStream(std::istream& stream);

  std::string key_id;
  std::string secret;
  std::string endpoint_url;
};

}  // namespace tesk::authentication
