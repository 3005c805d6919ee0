#pragma once

#include <functional>
#include <string>

#include "platform/core/client/ApiError.h"
#include "platform/core/client/ApiResponse.h"
#include "platform/core/client/CancellationContext.h"
#include "platform/core/client/OauthToken.h"

namespace tesk::client {

/// Where the platform client takes its credentials from: a bearer token
/// source or an API key source.
struct AuthenticationSettings {
  using TokenProviderCallback = std::function<ApiResponse<OauthToken, ApiError>(CancellationContext&)>;
  using ApiKeyProviderCallback = std::function<std::string()>;

  TokenProviderCallback token_provider;
  ApiKeyProviderCallback api_key_provider;
};

}  // namespace tesk::client
