#pragma once

#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string_view>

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
inline std::atomic<std::uint64_t>& OutOfMemoryNotes() noexcept {
  static std::atomic<std::uint64_t> notes{0};
  return notes;
}
}  // namespace detail

/// Notes that this process ran out of memory: called where the library
/// catches or notes a std::bad_alloc. Allocates nothing; safe from any
/// thread and inside a catch block.
inline void NoteOutOfMemory() noexcept { detail::OutOfMemoryNotes().fetch_add(1, std::memory_order_relaxed); }

namespace detail {
// Installed as the new handler: operator new calls it when it finds no
// memory, before it would throw. It notes the shortage and throws as
// operator new would have without it.
[[noreturn]] inline void NoteRefusedAllocation() {
  NoteOutOfMemory();
  throw std::bad_alloc();
}
}  // namespace detail

/// Makes every operator new that finds no memory note it (NoteOutOfMemory)
/// as it fails, before its std::bad_alloc unwinds anything. What the unwind
/// lets go of on its way (a completion dropped uncalled, answering for its
/// work) then already knows that memory ran out, although no catch has
/// seen the exception yet. Only installed when the program set no new
/// handler of its own (a program's own handler is left alone, and refusals
/// are then noted where they are caught, as before); operator new behaves
/// as without a handler. Allocates nothing; runs its installation once.
inline void NoteRefusedAllocations() noexcept {
  static const bool installed = [] {
    if (std::get_new_handler() == nullptr) {
      std::set_new_handler(&detail::NoteRefusedAllocation);
    }
    return true;
  }();
  static_cast<void>(installed);
}

/// How often this process has noted out of memory so far: a piece of work
/// takes it as it starts, so that it can later ask whether memory ran out
/// while it ran (RanOutOfMemorySince). From the first call on, refused
/// allocations are noted as they are refused (NoteRefusedAllocations).
/// Allocates nothing.
inline std::uint64_t OutOfMemorySoFar() noexcept {
  NoteRefusedAllocations();
  return detail::OutOfMemoryNotes().load(std::memory_order_relaxed);
}

/// Whether out of memory was noted after `so_far` (an OutOfMemorySoFar
/// taken earlier). An answer whose work ended without saying why (a
/// completion dropped uncalled) may then say that memory ran out while that
/// work ran. A shortage met before the work began, and recovered from, is
/// never said of it: a long-lived process does not blame every later
/// failure on one refusal.
inline bool RanOutOfMemorySince(std::uint64_t so_far) noexcept {
  return detail::OutOfMemoryNotes().load(std::memory_order_relaxed) != so_far;
}

/// Whether `text` names out of memory: "out of memory (std::bad_alloc)" of
/// a caught exception, "Out of memory" of the network's answers. Allocates
/// nothing.
inline bool NamesOutOfMemory(std::string_view text) noexcept {
  return text.find("out of memory") != std::string_view::npos || text.find("Out of memory") != std::string_view::npos;
}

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
