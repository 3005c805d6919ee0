#include "platform/cache/SystemEnv.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/cache/LevelDbCall.h"

namespace tesk::cache {
namespace {

struct SystemFileLock : leveldb::FileLock {
  int descriptor = -1;
};

bool LockOrUnlock(int descriptor, bool lock) {
  struct flock area {};
  area.l_type = static_cast<short>(lock ? F_WRLCK : F_UNLCK);
  area.l_whence = SEEK_SET;
  area.l_start = 0;
  area.l_len = 0;  // the whole file
  return ::fcntl(descriptor, F_SETLK, &area) == 0;
}

leveldb::Status Failed(const std::string& context, int error_number) {
  return error_number == ENOENT ? leveldb::Status::NotFound(context, std::strerror(error_number))
                                : leveldb::Status::IOError(context, std::strerror(error_number));
}

}  // namespace

leveldb::Env* SystemEnv::Instance() {
  // leveldb makes its default environment on first use behind a guard of
  // its own; built without exceptions, it leaves that guard taken when the
  // making runs out of memory, and every later call would wait for good.
  // So that first use ends the process instead, naming it.
  static SystemEnv* const env = LevelDbCall("leveldb's default environment", [] { return new SystemEnv(); });
  return env;
}

leveldb::Status SystemEnv::LockFile(const std::string& name, leveldb::FileLock** lock) {
  *lock = nullptr;
  auto made = std::make_unique<SystemFileLock>();
  const int descriptor = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (descriptor < 0) {
    return Failed(name, errno);
  }
  if (!LockOrUnlock(descriptor, true)) {
    const int error_number = errno;
    ::close(descriptor);
    return Failed("lock " + name, error_number);
  }
  made->descriptor = descriptor;
  *lock = made.release();
  return leveldb::Status::OK();
}

leveldb::Status SystemEnv::UnlockFile(leveldb::FileLock* lock) {
  const std::unique_ptr<SystemFileLock> held(static_cast<SystemFileLock*>(lock));
  const bool unlocked = LockOrUnlock(held->descriptor, false);
  const int error_number = errno;
  ::close(held->descriptor);
  return unlocked ? leveldb::Status::OK() : Failed("unlock", error_number);
}

}  // namespace tesk::cache
