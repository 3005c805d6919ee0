/*
 * Keeps the signal as a flag under the mutex, so a Notify that comes before the Wait still counts,
 * and several collapse into one.
 */
#include "platform/core/thread/Condition.h"

namespace tesk::thread {

void Condition::Notify() {
  std::lock_guard<std::mutex> lock(mutex_);
  signalled_ = true;
  condition_.notify_one();
}

bool Condition::Wait(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  const bool result = condition_.wait_until(lock, deadline, [this] { return signalled_; });
  signalled_ = false;
  return result;
}

}  // namespace tesk::thread
