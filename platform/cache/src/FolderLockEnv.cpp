/*
 * Passes lock calls on to HeldFolders with the wrapped environment as base, and records the locks
 * obtained in held_, under mutex_. ReleaseLocks gives back whatever is still recorded.
 */
#include "platform/cache/FolderLockEnv.h"

#include "platform/cache/HeldFolders.h"

namespace tesk::cache {

leveldb::Status FolderLockEnv::LockFile(const std::string& name, leveldb::FileLock** lock) {
  const leveldb::Status status = HeldFolders::Lock(*target(), name, lock);
  if (status.ok() && *lock != nullptr) {
    const std::lock_guard<std::mutex> guard(mutex_);
    try {
      held_.insert(*lock);
    } catch (...) {
      // A lock that could not be kept here would never be given back.
      HeldFolders::Unlock(*target(), *lock);
      *lock = nullptr;
      throw;
    }
  }
  return status;
}

leveldb::Status FolderLockEnv::UnlockFile(leveldb::FileLock* lock) {
  const leveldb::Status status = HeldFolders::Unlock(*target(), lock);
  // A lock that could not be released stays recorded, so ReleaseLocks tries it again.
  if (status.ok()) {
    const std::lock_guard<std::mutex> guard(mutex_);
    held_.erase(lock);
  }
  return status;
}

void FolderLockEnv::ReleaseLocks() noexcept {
  std::set<leveldb::FileLock*> held;
  {
    const std::lock_guard<std::mutex> guard(mutex_);
    // Emptying the set first keeps mutex_ free during the unlocking and makes a repeated call
    // harmless.
    held.swap(held_);
  }
  for (leveldb::FileLock* lock : held) {
    HeldFolders::Unlock(*target(), lock);
  }
}

}  // namespace tesk::cache
