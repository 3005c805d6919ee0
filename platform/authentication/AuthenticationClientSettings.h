#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/core/client/RetrySettings.h"
#include "platform/core/http/Network.h"
#include "platform/core/http/NetworkProxySettings.h"
#include "platform/core/thread/TaskScheduler.h"

namespace tesk::authentication {

/// The account service's base address (scheme and host, no path). Its host is
/// set per deployment; until one is configured it is empty.
inline constexpr const char* kDefaultAccountServiceUrl = "";

/// Settings of the authentication client and of the token endpoint's requests.
struct AuthenticationClientSettings {
  std::optional<http::NetworkProxySettings> network_proxy_settings;
  std::shared_ptr<http::Network> network_request_handler;
  std::shared_ptr<thread::TaskScheduler> task_scheduler;
  /// Base URL of the account service.
  std::string token_endpoint_url = kDefaultAccountServiceUrl;
  /// Capacity of each sign-in result cache.
  std::uint64_t token_cache_limit = 100;
  bool use_system_time = true;
  client::RetrySettings retry_settings;
};

}  // namespace tesk::authentication
