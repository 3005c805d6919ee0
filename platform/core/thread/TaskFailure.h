#pragma once

#include <exception>
#include <new>
#include <string>
#include <system_error>
#include <utility>

#include "platform/core/log/Log.h"
#include "platform/core/thread/OutOfMemory.h"

namespace tesk::thread {

/// Names what a task let out, for a log line and an error message: "out of
/// memory (std::bad_alloc)", "std::system_error: <the system's reason>" (a
/// thread the system refused reads "Resource temporarily unavailable"), the
/// what() of any other exception, or "an unknown exception".
inline std::string DescribeException(const std::exception_ptr& thrown) {
  try {
    std::rethrow_exception(thrown);
  } catch (const std::bad_alloc&) {
    NoteOutOfMemory();
    return "out of memory (std::bad_alloc)";
  } catch (const std::system_error& e) {
    return std::string("std::system_error: ") + e.what();
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "an unknown exception";
  }
}

/// Logs the exception being handled as an error under `log_tag`: `task`,
/// `what`, then the cause, which it answers. Called only inside a catch
/// block; throws nothing (a line that cannot be made, for want of memory, is
/// dropped, and the cause then reads "out of memory").
inline std::string LogCaughtException(const char* log_tag, const char* task, const char* what) noexcept {
  try {
    std::string cause = DescribeException(std::current_exception());
    TESK_LOG_ERROR(log_tag, "%s %s: %s", task, what, cause.c_str());
    return cause;
  } catch (...) {
    NoteOutOfMemory();  // only a line or a cause that could not be made throws
    return "out of memory";  // short enough to need no allocation
  }
}

/// Runs `work`. Should it throw, logs the exception and its cause under
/// `log_tag`, naming `task`, and then runs `fail(cause)`, which ends
/// whatever `work` served with an error (see TaskScheduler). Nothing leaves:
/// what `fail` throws in turn is logged too.
template <typename Work, typename Fail>
void RunOrFail(const char* log_tag, const char* task, Work&& work, Fail&& fail) noexcept {
  std::string cause;
  try {
    std::forward<Work>(work)();
    return;
  } catch (...) {
    cause = LogCaughtException(log_tag, task, "threw, so it ends with an error");
  }
  try {
    std::forward<Fail>(fail)(cause);
  } catch (...) {
    LogCaughtException(log_tag, task, "threw again while it answered its failure");
  }
}

}  // namespace tesk::thread
