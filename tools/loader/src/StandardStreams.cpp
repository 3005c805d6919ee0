#include "tools/loader/StandardStreams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace sorv::maps::ulvo {

bool OpenClosedStandardStreams() {
  bool all_open = true;
  for (int descriptor = 0; descriptor <= 2; ++descriptor) {
    if (::fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) {
      continue;
    }
    // The lower ones are open by now, so open answers this very number;
    // dup2 only matters should that ever not hold.
    const int opened = ::open("/dev/null", (descriptor == 0 ? O_RDONLY : O_WRONLY) | O_NOCTTY);
    if (opened < 0) {
      all_open = false;
      continue;
    }
    if (opened != descriptor) {
      const bool moved = ::dup2(opened, descriptor) == descriptor;
      ::close(opened);
      all_open = all_open && moved;
    }
  }
  return all_open;
}

}  // namespace sorv::maps::ulvo
