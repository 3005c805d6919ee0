/*
 * Runs queued tasks in order of arrival on a fixed set of threads; the priority argument is
 * ignored. EnqueueTask and the workers share the queue under one mutex. Destruction lets the
 * workers empty the queue before joining them.
 */
#include "tests/support/CallersTaskScheduler.h"

#include <utility>

namespace tesk::test {

CallersTaskScheduler::CallersTaskScheduler(std::size_t threads) {
  for (std::size_t i = 0; i < threads; ++i) {
    threads_.emplace_back([this] { Work(); });
  }
}

CallersTaskScheduler::~CallersTaskScheduler() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  queued_.notify_all();
  for (std::thread& thread : threads_) {
    thread.join();
  }
}

void CallersTaskScheduler::EnqueueTask(CallFuncType&& task, std::uint32_t) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(task));
  }
  queued_.notify_one();
}

void CallersTaskScheduler::Work() {
  for (;;) {
    CallFuncType task;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      queued_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      // An empty queue here means stopping, so tasks still queued at destruction run first.
      if (queue_.empty()) {
        return;
      }
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    // Runs unlocked, so a task may itself enqueue another.
    task();
  }
}

}  // namespace tesk::test
