#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/core/thread/TaskScheduler.h"

namespace tesk::test {

/// A scheduler as a caller writes one for itself: a few threads over one
/// queue, first queued first run (the priority is ignored), nothing of the
/// library's around a task. Each task is destroyed on its thread right
/// after it ran. The destructor lets the threads run what is still queued,
/// then joins them; the test keeps the scheduler beyond every server and
/// job that uses it, and never destroys it on one of its threads.
class CallersTaskScheduler : public thread::TaskScheduler {
 public:
  explicit CallersTaskScheduler(std::size_t threads);
  ~CallersTaskScheduler() override;

  CallersTaskScheduler(const CallersTaskScheduler&) = delete;
  CallersTaskScheduler& operator=(const CallersTaskScheduler&) = delete;

  using thread::TaskScheduler::EnqueueTask;
  void EnqueueTask(CallFuncType&& task, std::uint32_t priority) override;

 private:
  void Work();

  std::mutex mutex_;
  std::condition_variable queued_;
  std::deque<CallFuncType> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace tesk::test
