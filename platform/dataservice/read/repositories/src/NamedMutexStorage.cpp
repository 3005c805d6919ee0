/*
 * Keeps a table of counted entries by name, each with a mutex, the condition and mutex for waiting
 * on it, and the last error. Access to the table is under one mutex, which is let go before the
 * caller locks an entry's own mutex, so waiting on one name does not block the others.
 */
#include "platform/dataservice/read/repositories/NamedMutexStorage.h"

#include <cstdint>
#include <unordered_map>

namespace tesk::dataservice::read::repository {

class NamedMutexStorage::Impl {
 public:
  struct Entry {
    std::mutex mutex;
    std::int32_t use_count = 0;
    // Lives as long as the entry: once the last user releases the name, the next one starts
    // without an error.
    std::optional<client::ApiError> error;
    std::condition_variable lock_condition;
    std::mutex lock_mutex;
  };

  std::mutex mutex;
  // Entries are held by address while in use: node-based, never moved.
  std::unordered_map<std::string, Entry> entries;
};

NamedMutexStorage::NamedMutexStorage() : impl_(std::make_shared<Impl>()) {}

std::mutex& NamedMutexStorage::AcquireLock(const std::string& resource) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  auto& entry = impl_->entries[resource];
  ++entry.use_count;
  return entry.mutex;
}

void NamedMutexStorage::ReleaseLock(const std::string& resource) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  const auto it = impl_->entries.find(resource);
  // With two users the count goes from 2 to 1 and the entry stays; at 0 it is erased, and
  // references handed out for it end there.
  if (it != impl_->entries.end() && --it->second.use_count <= 0) {
    impl_->entries.erase(it);
  }
}

std::condition_variable& NamedMutexStorage::GetLockCondition(const std::string& resource) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->entries[resource].lock_condition;
}

std::mutex& NamedMutexStorage::GetLockMutex(const std::string& resource) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->entries[resource].lock_mutex;
}

void NamedMutexStorage::SetError(const std::string& resource, const client::ApiError& error) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  const auto it = impl_->entries.find(resource);
  // An unknown name is ignored, as creating an entry here would leave one with no use to release
  // it.
  if (it != impl_->entries.end()) {
    it->second.error = error;
  }
}

std::optional<client::ApiError> NamedMutexStorage::GetError(const std::string& resource) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  const auto it = impl_->entries.find(resource);
  if (it == impl_->entries.end()) {
    return std::nullopt;
  }
  return it->second.error;
}

}  // namespace tesk::dataservice::read::repository
