#pragma once

#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

#include "platform/core/thread/TaskScheduler.h"

namespace tesk::thread {

/// A fixed pool of worker threads over one priority queue. Tasks of equal
/// priority start in arrival order; each runs under the log context of the
/// thread that queued it. Destruction drops the tasks still queued and waits
/// for the running ones, but for a task that runs on the destroying thread
/// itself or on the thread that runs the process's exit (ProcessExit),
/// which never end first. A task that throws is logged as an error and the
/// worker goes on (see TaskScheduler for who answers its request).
class ThreadPoolTaskScheduler final : public TaskScheduler {
 public:
  /// Throws std::system_error when the system refuses a thread (what() is
  /// its reason, "Resource temporarily unavailable" at a thread limit); the
  /// threads started before it are joined first.
  explicit ThreadPoolTaskScheduler(std::size_t thread_count = 1);
  ~ThreadPoolTaskScheduler() override;

  ThreadPoolTaskScheduler(const ThreadPoolTaskScheduler&) = delete;
  ThreadPoolTaskScheduler& operator=(const ThreadPoolTaskScheduler&) = delete;

  using TaskScheduler::EnqueueTask;
  void EnqueueTask(CallFuncType&& task, std::uint32_t priority) override;

  class Queue;

 private:
  std::vector<std::thread> threads_;
  // Shared with the workers, so a worker left detached (see the destructor)
  // never outlives the queue it reads.
  std::shared_ptr<Queue> queue_;
};

}  // namespace tesk::thread
