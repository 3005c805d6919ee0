#include "tests/support/Gate.h"

namespace tesk::test {

void Gate::Open() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
  }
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
