#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/authentication/AccessKeyCredentials.h"
#include "platform/core/client/RetrySettings.h"
#include "platform/core/http/Network.h"
#include "platform/core/http/NetworkProxySettings.h"
#include "platform/core/thread/TaskScheduler.h"

namespace tesk::authentication {

/// The platform's default token URL. Its host is set per deployment; until
/// one is configured it is empty and a sign-in without an endpoint in the
/// credentials fails cleanly.
inline constexpr const char* kDefaultTokenEndpointUrl = "";

/// How a token provider obtains its tokens; the token endpoint receives it
/// whole.
struct TokenProviderSettings {
  explicit TokenProviderSettings(AccessKeyCredentials credentials_value)
      : credentials(std::move(credentials_value)),
        token_endpoint_url(credentials.endpoint_url.empty() ? std::string(kDefaultTokenEndpointUrl)
                                                            : credentials.endpoint_url) {}

  AccessKeyCredentials credentials;
  std::shared_ptr<http::Network> network_request_handler;
  std::shared_ptr<thread::TaskScheduler> task_scheduler;
  std::optional<http::NetworkProxySettings> network_proxy_settings;
  std::string token_endpoint_url;
  /// True: requests are signed with the local clock; false: the account
  /// service's time is asked for first.
  bool use_system_time = true;
  client::RetrySettings retry_settings;
  std::optional<std::string> scope;
};

}  // namespace tesk::authentication
