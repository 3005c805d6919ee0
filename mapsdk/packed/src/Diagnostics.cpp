#include "mapsdk/packed/Diagnostics.h"

#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <iostream>

#include "mapsdk/packed/DecodeOutOfMemory.h"

namespace mervane {
namespace {
thread_local std::uint64_t t_decodes_out_of_memory = 0;
}  // namespace

std::uint64_t DecodesOutOfMemoryOnThisThread() noexcept { return t_decodes_out_of_memory; }

namespace internal {

void WriteDiagnosticLine(std::string_view line) {
  // The line and its end go in one write, so a line another thread writes at
  // the same time (a process's last words) never lands inside it. What the
  // stream holds goes first, and nothing here needs memory.
  std::cerr.flush();
  char end = '\n';
  iovec parts[2] = {{const_cast<char*>(line.data()), line.size()}, {&end, 1}};
  iovec* next = parts;
  int left = 2;
  while (left > 0) {
    const ssize_t written = ::writev(STDERR_FILENO, next, left);
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return;  // standard error is gone: nothing to tell
    }
    // A short write goes on from where it stopped.
    std::size_t done = static_cast<std::size_t>(written);
    while (left > 0 && done >= next->iov_len) {
      done -= next->iov_len;
      ++next;
      --left;
    }
    if (left > 0) {
      next->iov_base = static_cast<char*>(next->iov_base) + done;
      next->iov_len -= done;
    }
  }
}

void NoteDecodeOutOfMemory() {
  ++t_decodes_out_of_memory;
  WriteDiagnosticLine(kOutOfMemoryLine);
}

}  // namespace internal
}  // namespace mervane
