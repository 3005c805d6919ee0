#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>

#include "platform/core/thread/TaskScheduler.h"

namespace tesk::test {

/// A task scheduler that only queues: the test runs the queued tasks itself,
/// on its own thread, when it wants them to happen. Tasks run in the order
/// they were queued; the priority is recorded, not obeyed, so a test sees the
/// interleaving it wrote. Thread-safe to enqueue from any thread.
class ManualTaskScheduler : public thread::TaskScheduler {
 public:
  struct QueuedTask {
    CallFuncType task;
    std::uint32_t priority = kDefaultPriority;
  };

  using thread::TaskScheduler::EnqueueTask;
  void EnqueueTask(CallFuncType&& task, std::uint32_t priority) override;

  std::size_t Pending() const;

  /// Priorities of the queued tasks, in queue order.
  std::deque<std::uint32_t> PendingPriorities() const;

  /// Runs the oldest queued task; false when none was queued.
  bool RunOne();

  /// Runs tasks, including those they queue, until none is left; answers how
  /// many ran.
  std::size_t RunAll();

  /// Drops every queued task without running it (their captures are
  /// destroyed on the calling thread).
  void Clear();

 private:
  mutable std::mutex mutex_;
  std::deque<QueuedTask> tasks_;
};

}  // namespace tesk::test
