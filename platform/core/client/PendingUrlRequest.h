#pragma once

#include <chrono>
#include <mutex>
#include <utility>

#include "platform/core/client/CancellationContext.h"
#include "platform/core/http/RequestId.h"
#include "platform/core/thread/Condition.h"

namespace tesk::client {

/// One URL request in flight: the network's id, a signal for its completion
/// and the context that cancels it.
class PendingUrlRequest {
 public:
  PendingUrlRequest() = default;
  explicit PendingUrlRequest(CancellationContext context) : context_(std::move(context)) {}

  PendingUrlRequest(const PendingUrlRequest&) = delete;
  PendingUrlRequest& operator=(const PendingUrlRequest&) = delete;

  void SetRequestId(http::RequestId id) {
    std::lock_guard<std::mutex> lock(mutex_);
    request_id_ = id;
  }
  http::RequestId GetRequestId() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return request_id_;
  }

  CancellationContext& GetCancellationContext() { return context_; }

  /// Signals that the request has finished.
  void NotifyCompletion() { completion_.Notify(); }
  /// True when the request finished within `timeout`.
  bool WaitForCompletion(std::chrono::milliseconds timeout) { return completion_.Wait(timeout); }

 private:
  mutable std::mutex mutex_;
  http::RequestId request_id_ = 0;
  thread::Condition completion_;
  CancellationContext context_;
};

}  // namespace tesk::client
