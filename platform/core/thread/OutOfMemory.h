#pragma once

#include <sys/uio.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

// How out of memory ends the process where nobody can be answered. It needs
// nothing but the C library, so the lowest layers (the HTTP driver) use it
// too.
namespace tesk::thread {

/// Ends the process for out of memory met where no caller can be answered
/// (work on a thread of the library's own: the HTTP driver, the network's
/// worker, a database's background work). Writes one line to standard error,
/// "<where>: out of memory (std::bad_alloc), ending the process", with a
/// single write(2) of static texts (it allocates nothing), then aborts as a
/// crash does. Safe inside a catch block and from any thread.
[[noreturn]] inline void EndProcessOutOfMemory(const char* where) noexcept {
  static const char kTail[] = ": out of memory (std::bad_alloc), ending the process\n";
  const char* name = where != nullptr ? where : "a library thread";
  iovec parts[2];
  parts[0].iov_base = const_cast<char*>(name);
  parts[0].iov_len = std::strlen(name);
  parts[1].iov_base = const_cast<char*>(kTail);
  parts[1].iov_len = sizeof(kTail) - 1;
  [[maybe_unused]] ssize_t written = ::writev(STDERR_FILENO, parts, 2);
  std::abort();
}

}  // namespace tesk::thread
