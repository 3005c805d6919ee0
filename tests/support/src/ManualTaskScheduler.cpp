#include "tests/support/ManualTaskScheduler.h"

#include <utility>

namespace tesk::test {

void ManualTaskScheduler::EnqueueTask(CallFuncType&& task, std::uint32_t priority) {
  std::lock_guard<std::mutex> lock(mutex_);
  tasks_.push_back(QueuedTask{std::move(task), priority});
}

std::size_t ManualTaskScheduler::Pending() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return tasks_.size();
}

std::deque<std::uint32_t> ManualTaskScheduler::PendingPriorities() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::deque<std::uint32_t> priorities;
  for (const auto& queued : tasks_) priorities.push_back(queued.priority);
  return priorities;
}

bool ManualTaskScheduler::RunOne() {
  QueuedTask next;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (tasks_.empty()) return false;
    next = std::move(tasks_.front());
    tasks_.pop_front();
  }
  // Run outside the lock: a task may queue more tasks.
  if (next.task) next.task();
  return true;
}

std::size_t ManualTaskScheduler::RunAll() {
  std::size_t ran = 0;
  while (RunOne()) ++ran;
  return ran;
}

void ManualTaskScheduler::Clear() {
  std::deque<QueuedTask> dropped;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    dropped.swap(tasks_);
  }
}

}  // namespace tesk::test
