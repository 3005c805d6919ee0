#include "tools/loader/WorkFolderLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sorv::maps::ulvo {

WorkFolderLock::WorkFolderLock() {
  // O_CREAT on an existing file changes nothing in it: a run that finds the
  // folder in use touches no file.
  fd_ = ::open(kWorkFolderLockPath, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd_ < 0) {
    problem_ = std::string(kWorkFolderLockPath) + ": " + std::strerror(errno);
    return;
  }
  int locked = -1;
  do {
    locked = ::flock(fd_, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked == 0) {
    outcome_ = Outcome::kHeld;
    return;
  }
  if (errno == EWOULDBLOCK) {
    outcome_ = Outcome::kInUse;
  } else {
    problem_ = std::string(kWorkFolderLockPath) + ": " + std::strerror(errno);
  }
  ::close(fd_);
  fd_ = -1;
}

WorkFolderLock::~WorkFolderLock() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

}  // namespace sorv::maps::ulvo
