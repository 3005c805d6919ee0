/*
 * Ends the process for the exception being handled, naming `where`; running out of memory takes a
 * path of its own.
 */
#include "platform/cache/LevelDbCall.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <string>

#include "platform/core/thread/OutOfMemory.h"
#include "platform/core/thread/TaskFailure.h"

namespace tesk::cache {

// Call it from inside a catch block: the rethrow needs a current exception and sorts it by type.
void EndProcessForLevelDbThrow(const char* where) noexcept {
  try {
    std::rethrow_exception(std::current_exception());
  } catch (const std::bad_alloc&) {
    ::tesk::thread::NoteOutOfMemory();
    thread::EndProcessOutOfMemory(where);
  } catch (...) {
    // Building the line allocates, so it can run out of memory too.
    try {
      const std::string line =
          std::string(where) + ": " + thread::DescribeException(std::current_exception()) + ", ending the process\n";
      std::fputs(line.c_str(), stderr);
    } catch (const std::bad_alloc&) {
      ::tesk::thread::NoteOutOfMemory();
      thread::EndProcessOutOfMemory(where);
    }
    std::abort();
  }
}

}  // namespace tesk::cache
