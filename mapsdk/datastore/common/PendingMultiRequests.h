#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <new>
#include <utility>

#include "mapsdk/datastore/common/CancellationTokenList.h"
#include "mapsdk/datastore/common/CancelledResponse.h"
#include "mapsdk/datastore/common/Error.h"
#include "mapsdk/datastore/common/MultiRequestResult.h"
#include "platform/core/client/ApiResponse.h"
#include "platform/core/client/CancellationToken.h"
#include "platform/core/thread/OutOfMemory.h"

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

  /// Makes room for `expected` entries, so that joining the answers of a
  /// request with one entry per sub-request needs no memory. Throws
  /// std::bad_alloc, before anything started.
  PendingMultiRequests(Callback callback, std::size_t expected)
      : callback_(std::move(callback)), expected_(expected) {
    results_.reserve(expected);
  }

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
  /// count only count. Each answer counts once, whatever memory is left:
  /// its entries are moved in as they are (up to the expected number of
  /// entries, in the room made at construction), and an entry beyond that
  /// room which cannot be had is dropped (noted as out of memory), never
  /// thrown to the caller, who would count the answer again.
  void AddResult(Response response) {
    // A cancelled token may answer at once on the cancelling thread, which
    // holds the mutex: such an answer must return before taking it.
    if (cancelled_.load()) {
      return;
    }
    MultiRequestResult<T> joined;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (answered_ >= expected_) {
        return;
      }
      if (response.IsSuccessful()) {
        MultiRequestResult<T> entries = response.MoveResult();
        while (!entries.empty()) {
          // A node moves over with its entry: inserting it allocates only
          // when the buckets must grow, and an insert that throws leaves
          // the node where it was.
          auto node = entries.extract(entries.begin());
          try {
            results_.insert(std::move(node));
          } catch (const std::bad_alloc&) {
            ::tesk::thread::NoteOutOfMemory();
          }
        }
      }
      // Counted only once its entries are in.
      ++answered_;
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
