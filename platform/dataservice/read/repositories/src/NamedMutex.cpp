/*
 * Gives threads in turn the mutex stored under a name, with a wait that a cancelled context can
 * end. The constructor counts a use of the storage entry, which keeps the references to its
 * mutexes and condition valid until the destructor releases it.
 */
#include "platform/dataservice/read/repositories/NamedMutex.h"

namespace tesk::dataservice::read::repository {

NamedMutex::NamedMutex(NamedMutexStorage& storage, const std::string& name, client::CancellationContext& context)
    : storage_(storage),
      context_(context),
      name_(name),
      mutex_(storage_.AcquireLock(name_)),
      lock_condition_(storage_.GetLockCondition(name_)),
      lock_mutex_(storage_.GetLockMutex(name_)) {}

NamedMutex::~NamedMutex() { storage_.ReleaseLock(name_); }

void NamedMutex::WakeWaiters() {
  // Taking lock_mutex_ closes the gap between a waiter's check and its sleep; without it a
  // notification could fall in between and be lost.
  std::lock_guard<std::mutex> lock(lock_mutex_);
  lock_condition_.notify_all();
}

void NamedMutex::lock() {
  // Cleared before the token is installed, so a cancel that comes at once
  // is never overwritten.
  cancelled_.store(false);
  const bool running = context_.ExecuteOrCancelled([this] {
    return client::CancellationToken([this] {
      cancelled_.store(true);
      WakeWaiters();
    });
  });
  if (!running) {
    cancelled_.store(true);
  } else {
    std::unique_lock<std::mutex> lock(lock_mutex_);
    // Cancellation is tested first, so a waiter already cancelled does not take the mutex.
    lock_condition_.wait(lock, [this] { return cancelled_.load() || try_lock(); });
  }
  // The empty token replaces the one that captured this, so a later cancel does not call into this
  // object.
  context_.ExecuteOrCancelled([] { return client::CancellationToken(); });
}

bool NamedMutex::try_lock() {
  is_locked_ = mutex_.try_lock();
  return is_locked_;
}

void NamedMutex::unlock() {
  // After a cancelled lock() the mutex is not owned, and unlocking a std::mutex that is not owned
  // is undefined.
  if (!is_locked_) {
    return;
  }
  mutex_.unlock();
  is_locked_ = false;
  WakeWaiters();
}

void NamedMutex::SetError(const client::ApiError& error) { storage_.SetError(name_, error); }

std::optional<client::ApiError> NamedMutex::GetError() { return storage_.GetError(name_); }

}  // namespace tesk::dataservice::read::repository
