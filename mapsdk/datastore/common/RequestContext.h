#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

#include "mapsdk/datastore/common/RequestCallback.h"
#include "platform/core/client/CancellationContext.h"
#include "platform/core/client/FetchOptions.h"

namespace tesk::quellan::datastore {

/// One in-flight request of a PendingContexts registry: the caller's callback
/// holder, the request's cancellation context, its fetch option and a
/// finished mark. Copies share one state and are the same request; equality
/// and hashing are by that state.
///
/// Any thread may use a context. Shared ownership keeps the state (and its
/// mutex) alive while anyone can reach it, so destroying the last copy never
/// waits.
class RequestContext {
 public:
  /// A context with a new state, not finished.
  static RequestContext Make(std::shared_ptr<RequestCallback> callback, client::CancellationContext context,
                             client::FetchOptions fetch_option);

  virtual ~RequestContext() = default;

  /// Cancels the request's cancellation context. Nobody is answered and
  /// nothing is marked: the operation answers through its completion.
  void Cancel() const;

  /// Sets the finished mark and wakes every waiter.
  void MarkFinished() const;

  /// Waits until the finished mark is set, with no time limit.
  void WaitUntilFinished() const;

  /// Waits at most `timeout` for the finished mark; whether it is set.
  bool WaitUntilFinished(std::chrono::milliseconds timeout) const;

  /// Unless the request is cancelled, forgets the token of the operation in
  /// progress, so that a later cancel no longer reaches a finished operation.
  void ResetOperationToken() const;

  const std::shared_ptr<RequestCallback>& GetCallback() const;
  client::CancellationContext GetCancellationContext() const;
  client::FetchOptions GetFetchOption() const;

  bool operator==(const RequestContext& other) const { return impl_ == other.impl_; }
  bool operator!=(const RequestContext& other) const { return impl_ != other.impl_; }

  struct Hash {
    std::size_t operator()(const RequestContext& context) const {
      return std::hash<const void*>{}(context.impl_.get());
    }
  };

  /// A strict order of requests, by their state: a set can be walked in it
  /// one request at a time, without a copy, while others join or leave it.
  struct Before {
    bool operator()(const RequestContext& first, const RequestContext& second) const {
      return std::less<const void*>{}(first.impl_.get(), second.impl_.get());
    }
  };

 private:
  struct Impl {
    std::shared_ptr<RequestCallback> callback;
    client::CancellationContext cancellation_context;
    client::FetchOptions fetch_option = client::OnlineIfNotFound;
    std::mutex mutex;
    std::condition_variable condition;
    bool finished = false;
  };

  RequestContext() = default;

  std::shared_ptr<Impl> impl_;
};

}  // namespace tesk::quellan::datastore
