#pragma once

#include <future>
#include <memory>
#include <utility>

#include "platform/core/client/CancellationToken.h"

namespace tesk::dataservice::read {

/// What a future form of a reader client returns: the token that cancels
/// the request and the promise its callback fulfils. Take the future once.
template <typename Response>
class FutureWithToken {
 public:
  FutureWithToken(client::CancellationToken token, std::shared_ptr<std::promise<Response>> promise)
      : token_(std::move(token)), promise_(std::move(promise)) {}

  const client::CancellationToken& GetCancellationToken() const { return token_; }
  std::future<Response> GetFuture() { return promise_->get_future(); }

 private:
  client::CancellationToken token_;
  std::shared_ptr<std::promise<Response>> promise_;
};

}  // namespace tesk::dataservice::read
