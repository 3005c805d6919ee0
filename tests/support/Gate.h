#pragma once

#include <chrono>
#include <condition_variable>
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

}  // namespace tesk::test
