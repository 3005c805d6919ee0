#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "mapsdk/datastore/common/Error.h"

namespace tesk::quellan::datastore {

/// Keeps a caller's callback from running on the thread that starts an
/// asynchronous load while that start is still running: an answer ready
/// that early is deferred through one more round trip to the server. One
/// per load, shared by the start and its completions; any thread.
class WorkaroundCondition {
 public:
  WorkaroundCondition() : creator_(std::this_thread::get_id()) {}

  /// Whether an answer arriving now must be deferred: it arrives on the
  /// creating thread before Finish.
  bool MustDefer() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::this_thread::get_id() == creator_ && !returned_;
  }

  /// The outcome of a deferral that could not start.
  void Record(Error error) {
    std::lock_guard<std::mutex> lock(mutex_);
    recorded_ = error;
  }

  /// Keeps a delivery that a server answered at once, on the creating
  /// thread, during the start: the start runs it after Finish, unless the
  /// start answers an error instead, so the caller is answered once.
  void Stash(std::function<void()> delivery) {
    std::lock_guard<std::mutex> lock(mutex_);
    stashed_.push_back(std::move(delivery));
  }

  /// Marks the start as returned and answers the recorded error, if any.
  std::optional<Error> Finish() {
    std::lock_guard<std::mutex> lock(mutex_);
    returned_ = true;
    return recorded_;
  }

  /// The stashed deliveries, taken out.
  std::vector<std::function<void()>> TakeStashed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(stashed_, {});
  }

 private:
  const std::thread::id creator_;
  mutable std::mutex mutex_;
  std::optional<Error> recorded_;
  bool returned_ = false;
  std::vector<std::function<void()>> stashed_;
};

}  // namespace tesk::quellan::datastore
