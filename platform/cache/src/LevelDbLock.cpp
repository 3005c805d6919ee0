#include "platform/cache/LevelDbLock.h"

namespace tesk::cache {

LevelDbLock::LevelDbLock(leveldb::Env* env, const std::string& path) : env_(env) {
  const std::string name = path + "/LOCK";
  const leveldb::Status status = env_->LockFile(name, &lock_);
  if (!status.ok()) {
    lock_ = nullptr;
    // leveldb names a lock that another holds "lock <file>"; a lock file
    // that cannot be opened is named bare.
    held_elsewhere_ = status.ToString().find("lock " + name) != std::string::npos;
  }
}

LevelDbLock::~LevelDbLock() { Release(); }

void LevelDbLock::Release() {
  if (lock_ != nullptr) {
    env_->UnlockFile(lock_);
    lock_ = nullptr;
  }
}

}  // namespace tesk::cache
