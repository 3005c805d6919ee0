#pragma once

#include <mutex>
#include <set>
#include <string>

#include <leveldb/env.h>

namespace tesk::cache {

/// A database environment whose locks go through the process's table of
/// held folders (HeldFolders): a folder that this process already holds is
/// refused as in use, and the holder's lock is never touched. Everything
/// else is forwarded to the target. Every environment that the caches hand
/// to leveldb for an open, a repair or a destroy sits on one of these.
///
/// It keeps the locks it hands out until they are unlocked: leveldb lets go
/// of nothing when it throws (out of memory) half-way through an open, a
/// repair or a destroy, and ReleaseLocks then gives those back. Thread-safe.
class FolderLockEnv : public leveldb::EnvWrapper {
 public:
  /// `target` is not owned and must outlive this environment.
  explicit FolderLockEnv(leveldb::Env* target) : leveldb::EnvWrapper(target) {}

  leveldb::Status LockFile(const std::string& name, leveldb::FileLock** lock) override;
  leveldb::Status UnlockFile(leveldb::FileLock* lock) override;
  /// Unlocks every lock handed out here and not unlocked. Only for an owner
  /// that knows that none of them is in use any more (nothing over this
  /// environment is open).
  void ReleaseLocks() noexcept;

 private:
  std::mutex mutex_;
  std::set<leveldb::FileLock*> held_;
};

}  // namespace tesk::cache
