#pragma once

#include <atomic>
#include <functional>
#include <utility>

#include "mapsdk/datastore/common/CancelledResponse.h"
#include "mapsdk/datastore/common/RequestCallback.h"

namespace tesk::quellan::datastore {

/// Holds the callback of one request and makes sure the caller is answered
/// exactly once: either with the operation's answer (Call) or with the
/// cancelled answer (Cancel), whichever comes first; the other is dropped
/// silently. Both may race on any threads: an atomic flag picks the winner,
/// which moves the callback out before it calls it, so the holder keeps none
/// of the caller's captures once the answer is delivered.
///
/// Created shared; the request's context and its completion own it.
template <typename Response>
class RequestCallbackImpl final : public RequestCallback {
 public:
  using Callback = std::function<void(Response)>;

  explicit RequestCallbackImpl(Callback callback) : callback_(std::move(callback)) {}

  /// Delivers `response` unless the caller was already answered.
  void Call(Response response) {
    if (called_.exchange(true)) {
      return;
    }
    Callback callback = std::move(callback_);
    callback_ = nullptr;
    if (callback) {
      callback(std::move(response));
    }
  }

  void Cancel() override { Call(MakeCancelledResponse<Response>()); }

  /// Whether the caller has been answered (or is being answered).
  bool IsCalled() const { return called_.load(); }

 private:
  Callback callback_;
  std::atomic<bool> called_{false};
};

}  // namespace tesk::quellan::datastore
