/*
 * Hooks std::terminate so that the noted files go first and the process then ends, with a memory
 * message when std::bad_alloc escaped on the recorded thread, otherwise through the earlier
 * handler.
 */
#include "tools/loader/RunTermination.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <thread>

#include "platform/core/thread/OutOfMemory.h"
#include "tools/loader/TemporaryFiles.h"

namespace sorv::maps::ulvo {
namespace {

std::thread::id g_run_thread;
std::terminate_handler g_earlier_terminate = nullptr;

[[noreturn]] void EndOnTermination() noexcept {
  RemoveNotedFiles();
  if (std::this_thread::get_id() == g_run_thread) {
    try {
      // Null when terminate was called with no exception being handled; control then goes on to
      // the earlier handler.
      if (const std::exception_ptr thrown = std::current_exception()) {
        std::rethrow_exception(thrown);
      }
    } catch (const std::bad_alloc&) {
      ::tesk::thread::NoteOutOfMemory();
      std::fputs("loader: out of memory (std::bad_alloc) while the run gave back its memory, ending the process\n",
                 stderr);
      std::abort();
    } catch (...) {
    }
  }
  if (g_earlier_terminate != nullptr) {
    g_earlier_terminate();
  }
  std::abort();
}

}  // namespace

void InstallRunTermination() {
  // Call this on the run's own thread, since the handler compares against this id.
  g_run_thread = std::this_thread::get_id();
  g_earlier_terminate = std::set_terminate(EndOnTermination);
}

}  // namespace sorv::maps::ulvo
