#pragma once

#include <string>

#include <leveldb/env.h>

namespace tesk::cache {

/// A hold on a leveldb database's own lock file ("<path>/LOCK"), taken once
/// without waiting and dropped when released or destroyed. leveldb's repair
/// takes no lock of its own: a database that another storage or process
/// holds open is no damage, and a repair under its owner would move the
/// owner's log and manifest away, so repairs first take (or probe) this lock.
/// Through a FolderLockEnv the probe also meets the holders of this process,
/// by whatever path they took to the folder, and never disturbs their lock.
class LevelDbLock {
 public:
  LevelDbLock(leveldb::Env* env, const std::string& path);
  ~LevelDbLock();

  LevelDbLock(const LevelDbLock&) = delete;
  LevelDbLock& operator=(const LevelDbLock&) = delete;

  bool Held() const { return lock_ != nullptr; }
  /// The lock was refused because another storage of this process or
  /// another process holds it. A lock file that cannot even be opened
  /// tells nothing of an owner: not held, and not held elsewhere either.
  bool HeldElsewhere() const { return held_elsewhere_; }
  /// Drops the lock now, as leveldb's own operations (DestroyDB) take it.
  void Release();

  /// Whether `status`, the answer of a leveldb open of the database in
  /// `path`, is its refusal of the lock that another storage of this
  /// process or another process holds: the database is in use, not damaged
  /// and not unreadable.
  static bool TellsOfOwner(const leveldb::Status& status, const std::string& path);

 private:
  leveldb::Env* env_;
  leveldb::FileLock* lock_ = nullptr;
  bool held_elsewhere_ = false;
};

}  // namespace tesk::cache
