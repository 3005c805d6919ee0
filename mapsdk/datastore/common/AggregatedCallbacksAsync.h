#pragma once

#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "mapsdk/datastore/common/OwedDeliveries.h"
#include "platform/core/client/ApiError.h"
#include "platform/core/client/ApiResponse.h"
#include "platform/core/client/NetworkStatistics.h"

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
  void OnResponse(const Response& response) {
    std::lock_guard<std::mutex> lock(mutex_);
    OwedDeliveries::InTurn(callbacks_, [&response](Callback& callback) {
      if (callback) {
        callback(Response(response));
      }
    });
    callbacks_.clear();
  }

 private:
  std::vector<Callback> callbacks_;
  std::mutex mutex_;
};

}  // namespace tesk::quellan::datastore
