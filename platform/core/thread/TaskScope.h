#pragma once

#include <functional>

namespace tesk::thread {

/// The span of one task on the thread that runs it: from before the task
/// starts until every reference that the task captured has been released.
/// The thread pool opens one around each task it runs, and so does a
/// scheduled request around its work and answer.
///
/// Work that may only follow the task's end, because the task's own
/// captures still hold what it is about (a shutdown the task ran, whose
/// caches those captures keep open), is queued with AtEnd: it runs, in the
/// order queued, when the outermost scope of the thread ends. Outside any
/// scope AtEnd runs the work at once.
///
/// Per thread; scopes nest. Queued work must not throw.
class TaskScope {
 public:
  TaskScope();
  ~TaskScope();

  TaskScope(const TaskScope&) = delete;
  TaskScope& operator=(const TaskScope&) = delete;

  /// Whether the calling thread is inside a scope.
  static bool IsActive();

  /// Runs `work` once the calling thread's outermost scope ends, or now.
  static void AtEnd(std::function<void()> work);
};

}  // namespace tesk::thread
