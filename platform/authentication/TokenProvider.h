#pragma once

#include <chrono>
#include <memory>
#include <mutex>

#include "platform/authentication/AutoRefreshingToken.h"
#include "platform/authentication/TokenProviderSettings.h"
#include "platform/core/client/ApiError.h"
#include "platform/core/client/ApiResponse.h"
#include "platform/core/client/OauthToken.h"

namespace tesk::authentication {
namespace internal {

/// The state all copies of one provider share: one token, one lock.
class TokenProviderImpl {
 public:
  TokenProviderImpl(TokenProviderSettings settings, std::chrono::seconds minimum_validity);
  client::ApiResponse<client::OauthToken, client::ApiError> operator()(client::CancellationContext& context) const;

 private:
  std::chrono::seconds minimum_validity_;
  AutoRefreshingToken token_;
  mutable std::mutex mutex_;
};

}  // namespace internal

/// Bearer tokens for the platform client: hands out the cached token while
/// it has more than `MinimumValidity` seconds left, else signs in anew.
template <long long MinimumValidity>
class TokenProvider {
 public:
  explicit TokenProvider(TokenProviderSettings settings)
      : impl_(std::make_shared<internal::TokenProviderImpl>(std::move(settings),
                                                            std::chrono::seconds(MinimumValidity))) {}

  client::ApiResponse<client::OauthToken, client::ApiError> operator()(client::CancellationContext& context) const {
    return (*impl_)(context);
  }

 private:
  std::shared_ptr<internal::TokenProviderImpl> impl_;
};

}  // namespace tesk::authentication
