#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <utility>

#include "mapsdk/datastore/common/CancellationTokenList.h"
#include "mapsdk/datastore/common/CancelledResponse.h"
#include "mapsdk/datastore/common/Error.h"
#include "mapsdk/datastore/common/MultiRequestResult.h"
#include "platform/core/client/ApiResponse.h"
#include "platform/core/client/CancellationToken.h"

namespace tesk::quellan::datastore {

/// Collects the answers of a request fanned out over several catalogs (or
/// entries) and calls the final function exactly once: with the joined
/// MultiRequestResult as success once the expected number of answers has
/// arrived, or with an empty map and kRequestCancelled when cancelled first.
///
/// Joining: the first entry of a key wins; a failed answer only counts.
/// So a completed collector always answers success, holding the entries of
/// the successful sub-answers. With an expected count of 0 it never
/// completes by itself: the fanning-out operation must answer an empty
/// request itself.
///
/// Held shared by the fanning-out operation, every sub-request's callback
/// and the cancel function. Any thread may call any operation. Locks: the
/// collector's mutex, then the token list's inside it. The final function
/// runs with no lock held, on the thread of the completing answer or of the
/// cancel.
template <typename T, typename E = Error>
class PendingMultiRequests {
 public:
  using Response = client::ApiResponse<MultiRequestResult<T>, E>;
  using Callback = std::function<void(Response)>;

  PendingMultiRequests(Callback callback, std::size_t expected)
      : callback_(std::move(callback)), expected_(expected) {}

  PendingMultiRequests(const PendingMultiRequests&) = delete;
  PendingMultiRequests& operator=(const PendingMultiRequests&) = delete;

  /// Keeps the start token of a sub-request; cancels it at once when the
  /// collector is already cancelled.
  void AddCancellationToken(client::CancellationToken token) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (cancelled_.load()) {
      lock.unlock();
      token.Cancel();
      return;
    }
    tokens_.Add(std::move(token));
  }

  /// Counts one sub-answer and joins its entries when it succeeded. An
  /// answer after a cancellation is dropped; answers past the expected
  /// count only count.
  void AddResult(Response response) {
    // A cancelled token may answer at once on the cancelling thread, which
    // holds the mutex: such an answer must return before taking it.
    if (cancelled_.load()) {
      return;
    }
    MultiRequestResult<T> joined;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++answered_;
      if (answered_ > expected_) {
        return;
      }
      if (response.IsSuccessful()) {
        for (auto& entry : response.MoveResult()) {
          results_.insert(std::move(entry));
        }
      }
      if (answered_ != expected_) {
        return;
      }
      joined = std::move(results_);
    }
    if (!completed_.exchange(true)) {
      Complete(Response(std::move(joined)));
    }
  }

  /// Cancels every kept sub-request token and, unless the collector has
  /// completed, answers kRequestCancelled with an empty map.
  void Cancel() {
    if (completed_.load()) {
      return;
    }
    cancelled_.store(true);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      tokens_.CancelAll();
    }
    if (!completed_.exchange(true)) {
      Complete(MakeCancelledResponse<Response>());
    }
  }

  bool IsCancelled() const { return cancelled_.load(); }

 private:
  void Complete(Response response) {
    Callback callback = std::move(callback_);
    callback_ = nullptr;
    if (callback) {
      callback(std::move(response));
    }
  }

  Callback callback_;
  std::mutex mutex_;
  MultiRequestResult<T> results_;
  CancellationTokenList tokens_;
  std::size_t answered_ = 0;
  const std::size_t expected_;
  std::atomic<bool> cancelled_{false};
  std::atomic<bool> completed_{false};
};

}  // namespace tesk::quellan::datastore
