#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace tesk::test {

/// A gate that threads wait at until it is opened once. Waits are bounded so
/// a broken test fails instead of hanging.
class Gate {
 public:
  void Open();
  bool IsOpen() const;

  /// True when the gate opened within `timeout`.
  bool Wait(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable condition_;
  bool open_ = false;
};

/// Runs `call` on a thread of its own and returns once it has. A call that
/// has not returned within `timeout` (one that waits for good) names `what`
/// on standard error and ends the program, so the suite fails instead of
/// hanging and `call` may use the caller's locals.
void ReturnsWithin(std::function<void()> call, const char* what,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace tesk::test
