#pragma once

#include <mutex>
#include <utility>

namespace tesk::thread {

/// A value kept together with the mutex that guards it: the value is reached
/// only through Locked, which holds the mutex for the whole access.
template <typename T, typename Mutex = std::mutex, typename Lock = std::lock_guard<Mutex>>
class Atomic {
 public:
  /// Builds the value in place from `args`.
  template <typename... Args>
  explicit Atomic(Args&&... args) : value_(std::forward<Args>(args)...) {}

  Atomic(const Atomic&) = delete;
  Atomic& operator=(const Atomic&) = delete;

  /// Calls `access` with the value while holding the mutex, and answers a
  /// copy of what it answers, so no reference outlives the lock.
  template <typename F>
  auto Locked(F&& access) {
    Lock lock(mutex_);
    return std::forward<F>(access)(value_);
  }

 private:
  Mutex mutex_;
  T value_;
};

}  // namespace tesk::thread
