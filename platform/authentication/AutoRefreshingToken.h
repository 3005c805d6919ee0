#pragma once

#include <chrono>
#include <memory>

#include "platform/authentication/TokenEndpointImpl.h"

namespace tesk::authentication {

/// The last token answer of a token endpoint, refreshed once it comes within
/// a minimum validity of its end. Copies share one token.
class AutoRefreshingToken {
 public:
  AutoRefreshingToken(std::shared_ptr<TokenEndpointImpl> endpoint, TokenRequest request);

  /// The cached answer, refreshed first when due.
  TokenEndpointImpl::TokenResponse GetToken(client::CancellationContext& context,
                                            std::chrono::seconds minimum_validity) const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace tesk::authentication
