#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/core/client/ApiError.h"

namespace tesk::dataservice::read::repository {

/// A table of mutexes named by text, so that identical requests of one
/// client reach the network once: an entry lives from its first user to its
/// last, and holds the error the first requester left for the others.
/// Copies share one table.
class NamedMutexStorage {
 public:
  NamedMutexStorage();

  /// The entry's mutex; creates the entry and counts one more user.
  std::mutex& AcquireLock(const std::string& resource);
  /// Counts one user less; the last one removes the entry.
  void ReleaseLock(const std::string& resource);

  std::condition_variable& GetLockCondition(const std::string& resource);
  std::mutex& GetLockMutex(const std::string& resource);

  /// Keeps the error for the later users of the name; nothing without an
  /// entry.
  void SetError(const std::string& resource, const client::ApiError& error);
  /// The error kept for the name, if any.
  std::optional<client::ApiError> GetError(const std::string& resource);

  class Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace tesk::dataservice::read::repository
