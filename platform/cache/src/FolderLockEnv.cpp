#include "platform/cache/FolderLockEnv.h"

#include "platform/cache/HeldFolders.h"

namespace tesk::cache {

leveldb::Status FolderLockEnv::LockFile(const std::string& name, leveldb::FileLock** lock) {
  return HeldFolders::Lock(*target(), name, lock);
}

leveldb::Status FolderLockEnv::UnlockFile(leveldb::FileLock* lock) {
  return HeldFolders::Unlock(*target(), lock);
}

}  // namespace tesk::cache
