#include "platform/core/client/PendingRequests.h"

#include "platform/core/log/Log.h"

namespace tesk::client {

void PendingRequests::Insert(const TaskContext& task) {
  std::lock_guard<std::mutex> lock(mutex_);
  tasks_.insert(task);
}

void PendingRequests::Remove(const TaskContext& task) {
  std::lock_guard<std::mutex> lock(mutex_);
  tasks_.erase(task);
}

std::size_t PendingRequests::GetTaskCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return tasks_.size();
}

bool PendingRequests::CancelAll() {
  TaskSet tasks;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks = tasks_;
  }
  for (const auto& task : tasks) {
    task.CancelToken().Cancel();
  }
  return true;
}

bool PendingRequests::CancelAllAndWait(std::chrono::milliseconds timeout) {
  CancelAll();
  TaskSet tasks;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks.swap(tasks_);
  }
  for (const auto& task : tasks) {
    if (!task.BlockingCancel(timeout)) {
      TESK_LOG_WARNING("PendingRequests", "Timeout, when waiting on BlockingCancel");
    }
  }
  return true;
}

}  // namespace tesk::client
