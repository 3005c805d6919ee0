#include "platform/cache/LevelDbLock.h"

namespace tesk::cache {

LevelDbLock::LevelDbLock(leveldb::Env* env, const std::string& path) : env_(env) {
  const leveldb::Status status = env_->LockFile(path + "/LOCK", &lock_);
  if (!status.ok()) {
    lock_ = nullptr;
    held_elsewhere_ = TellsOfOwner(status, path);
  }
}

bool LevelDbLock::TellsOfOwner(const leveldb::Status& status, const std::string& path) {
  // leveldb names a lock that another holds "lock <file>" ("already held by
  // process" within this process, the system's reason across processes); a
  // lock file that cannot be opened is named bare.
  return status.IsIOError() && status.ToString().find("lock " + path + "/LOCK") != std::string::npos;
}

LevelDbLock::~LevelDbLock() { Release(); }

void LevelDbLock::Release() {
  if (lock_ != nullptr) {
    env_->UnlockFile(lock_);
    lock_ = nullptr;
  }
}

}  // namespace tesk::cache
