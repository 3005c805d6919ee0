#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/authentication/AccessKeyCredentials.h"
#include "tools/localplatform/RequestLogEntry.h"

namespace tesk::localplatform {

/// The port of the "local" lookup partition, where the system looks for a
/// platform on this machine.
inline constexpr std::uint16_t kDefaultPort = 31005;

/// How the local platform service starts.
struct LocalPlatformSettings {
  explicit LocalPlatformSettings(authentication::AccessKeyCredentials credentials_value)
      : credentials(std::move(credentials_value)) {}

  /// The catalog folder (see CatalogFolder).
  std::string catalog_folder;
  /// The one access key that may sign in.
  authentication::AccessKeyCredentials credentials;
  /// On 127.0.0.1; 0 picks a free port.
  std::uint16_t port = kDefaultPort;
  /// Versions above this one are hidden from every answer until published,
  /// and so are the versions of any served catalog that depend on them.
  std::optional<std::int64_t> hide_above;
  /// Added to the system clock wherever the service tells time.
  std::chrono::seconds clock_offset{0};
  /// Connections served at once.
  std::size_t max_connections = 64;
  /// How long a silent connection stays open.
  std::chrono::milliseconds idle_timeout = std::chrono::seconds(30);
  /// Called for every answered request, on the connection's thread; the
  /// service also keeps the entries (RequestLog).
  std::function<void(const RequestLogEntry&)> on_request;
};

}  // namespace tesk::localplatform
