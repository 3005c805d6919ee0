#pragma once

#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>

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

namespace detail {
// Constant-initialised: no guard, nothing allocated, usable from any
// destructor, even during static destruction.
inline std::atomic<bool>& OutOfMemoryMark() noexcept {
  static std::atomic<bool> mark{false};
  return mark;
}
}  // namespace detail

/// Marks that this process ran out of memory: called where the library
/// catches or notes a std::bad_alloc. The mark stays for the process's life.
/// Allocates nothing; safe from any thread and inside a catch block.
inline void NoteOutOfMemory() noexcept { detail::OutOfMemoryMark().store(true, std::memory_order_relaxed); }

/// Whether this process ran out of memory before now (NoteOutOfMemory was
/// called). An answer whose work ended without saying why (a completion
/// dropped uncalled) may then say that memory had run out: it never says so
/// of a process where it did not.
inline bool RanOutOfMemory() noexcept { return detail::OutOfMemoryMark().load(std::memory_order_relaxed); }

/// Called only inside a catch block: whether the exception being handled is
/// a std::bad_alloc, and if so notes it (NoteOutOfMemory). For a catch (...)
/// that must tell out of memory apart from anything else. Allocates nothing.
inline bool HandlingOutOfMemory() noexcept {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    NoteOutOfMemory();
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace tesk::thread
