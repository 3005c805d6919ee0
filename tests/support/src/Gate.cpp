#include "tests/support/Gate.h"

namespace tesk::test {

void Gate::Open() {
  // Notified under the lock: a waiter often destroys the gate as soon as it
  // returns, which must not happen while this call still uses it.
  std::lock_guard<std::mutex> lock(mutex_);
  open_ = true;
  condition_.notify_all();
}

bool Gate::IsOpen() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return open_;
}

bool Gate::Wait(std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return condition_.wait_for(lock, timeout, [this] { return open_; });
}

}  // namespace tesk::test
