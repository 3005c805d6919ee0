#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#include "platform/core/client/ApiError.h"
#include "platform/core/client/CancellationContext.h"
#include "platform/dataservice/read/repositories/NamedMutexStorage.h"

namespace tesk::dataservice::read::repository {

/// The lock of one name in a NamedMutexStorage, usable with the standard
/// lock guards. A wait in `lock` ends early when the request is cancelled;
/// `lock` then returns without the mutex. The destructor does not unlock.
class NamedMutex {
 public:
  NamedMutex(NamedMutexStorage& storage, const std::string& name, client::CancellationContext& context);
  ~NamedMutex();

  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  void lock();
  bool try_lock();
  void unlock();

  void SetError(const client::ApiError& error);
  std::optional<client::ApiError> GetError();

 private:
  void WakeWaiters();

  NamedMutexStorage& storage_;
  client::CancellationContext& context_;
  bool is_locked_ = false;
  std::string name_;
  std::mutex& mutex_;
  std::condition_variable& lock_condition_;
  std::mutex& lock_mutex_;
  std::atomic<bool> cancelled_{false};
};

}  // namespace tesk::dataservice::read::repository
