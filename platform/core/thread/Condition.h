#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tesk::thread {

/// A one-shot signal with a timed wait. A wait consumes the signal.
class Condition {
 public:
  /// Sets the signal and wakes one waiter.
  void Notify();

  /// True when the signal was set within `timeout`; clears it either way.
  bool Wait(std::chrono::milliseconds timeout);

 private:
  std::condition_variable condition_;
  std::mutex mutex_;
  bool signalled_ = false;
};

}  // namespace tesk::thread
