#include "tests/support/Gate.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <utility>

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

void ReturnsWithin(std::function<void()> call, const char* what, std::chrono::milliseconds timeout) {
  auto returned = std::make_shared<Gate>();
  std::thread([call = std::move(call), returned] {
    call();
    returned->Open();
  }).detach();
  if (!returned->Wait(timeout)) {
    std::fprintf(stderr, "%s did not return within %lld ms\n", what, static_cast<long long>(timeout.count()));
    std::fflush(stderr);
    std::abort();
  }
}

}  // namespace tesk::test
