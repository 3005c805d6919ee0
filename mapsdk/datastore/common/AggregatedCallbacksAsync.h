#pragma once

#include <exception>
#include <functional>
#include <mutex>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "mapsdk/datastore/common/CancelledResponse.h"
#include "mapsdk/datastore/common/OwedDeliveries.h"
#include "platform/core/client/ApiError.h"
#include "platform/core/client/ApiResponse.h"
#include "platform/core/client/NetworkStatistics.h"
#include "platform/core/thread/TaskFailure.h"

namespace tesk::quellan::datastore {

/// The callers waiting for one asynchronous answer: when the answer comes,
/// each receives its own copy, in the order they were added, on the
/// answering thread and under the aggregator's mutex.
///
/// The aggregator neither issues the request nor knows its key. Its owner
/// keeps a table of aggregators under its own lock: it finds or creates the
/// aggregator and adds the callback under that lock; only the creator issues
/// the request; on the answer it takes the aggregator out of the table,
/// releases its lock, then calls OnResponse. So no callback joins an
/// aggregator that has already answered.
template <typename T>
class AggregatedCallbacksAsync {
 public:
  using Response = client::ApiResponse<T, client::ApiError, client::NetworkStatistics>;
  using Callback = std::function<void(Response)>;

  void AddCallback(Callback callback) {
    std::lock_guard<std::mutex> lock(mutex_);
    callbacks_.push_back(std::move(callback));
  }

  /// Answers every callback with a copy of `response` and empties the list.
  /// Every callback but the last runs as owing the answers after it
  /// (OwedDeliveries): a shutdown started there never waits on this thread.
  /// A callback that throws (a continuation out of memory) keeps no caller
  /// after it waiting: each is still answered, then the first exception goes
  /// on to the caller of OnResponse. A copy that cannot be made for want of
  /// memory answers its callback the thrown answer naming that instead (logged).
  void OnResponse(const Response& response) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::exception_ptr thrown;
    OwedDeliveries::InTurn(callbacks_, [&response, &thrown](Callback& callback) {
      if (!callback) {
        return;
      }
      std::optional<Response> copy;
      try {
        copy.emplace(response);
      } catch (const std::bad_alloc&) {
        copy.emplace(MakeThrownResponse<Response>(thread::LogCaughtException(
            "CallbackAggregator", "A copy of a shared answer", "could not be made, so its caller gets an error")));
      }
      try {
        callback(std::move(*copy));
      } catch (...) {
        if (!thrown) {
          thrown = std::current_exception();
        }
      }
    });
    callbacks_.clear();
    if (thrown) {
      std::rethrow_exception(thrown);
    }
  }

 private:
  std::vector<Callback> callbacks_;
  std::mutex mutex_;
};

}  // namespace tesk::quellan::datastore
