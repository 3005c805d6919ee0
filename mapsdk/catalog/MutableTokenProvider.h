#pragma once

#include <memory>
#include <shared_mutex>

#include "platform/core/client/ApiError.h"
#include "platform/core/client/ApiResponse.h"
#include "platform/core/client/AuthenticationSettings.h"
#include "platform/core/client/CancellationContext.h"
#include "platform/core/client/OauthToken.h"

namespace tesk::quellan::datastore {

/// A token provider whose provider behind it can be replaced at run time.
/// Client settings hold their token provider by value, so a catalog puts a
/// copy of its MutableTokenProvider there and later swaps the credentials
/// without rebuilding its clients: all copies share one state, and a provider
/// set through one copy serves every copy.
///
/// Threads: any number of calls may run at once. A call holds the state's
/// lock shared while the provider runs, which may include a token request
/// over the network; SetProvider takes it exclusively, so it returns only
/// after every call in progress has returned, and a call that starts after
/// it returns uses the new provider. A provider must therefore not call
/// SetProvider on the same state.
class MutableTokenProvider {
 public:
  using TokenProviderCallback = client::AuthenticationSettings::TokenProviderCallback;
  using TokenResponse = client::ApiResponse<client::OauthToken, client::ApiError>;

  /// A new shared state without a provider.
  MutableTokenProvider();
  /// A new shared state holding `provider`.
  explicit MutableTokenProvider(TokenProviderCallback provider);

  /// The provider's answer, unchanged; without a provider kPreconditionFailed,
  /// status -9, "Token provider is not set", not retryable.
  TokenResponse operator()(client::CancellationContext& context) const;

  /// Replaces the provider of the shared state; an empty function makes later
  /// calls answer "Token provider is not set" again.
  void SetProvider(TokenProviderCallback provider);

 private:
  struct MutableTokenProviderImpl {
    std::shared_mutex mutex;
    TokenProviderCallback provider;
  };

  std::shared_ptr<MutableTokenProviderImpl> impl_;
};

}  // namespace tesk::quellan::datastore
