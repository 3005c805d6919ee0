#include "platform/core/client/PendingRequests.h"

#include <new>

#include "platform/core/log/Log.h"
#include "platform/core/thread/OutOfMemory.h"
#include "platform/core/thread/TaskFailure.h"

namespace tesk::client {
namespace {
constexpr char kPendingRequestsLogTag[] = "PendingRequests";
}  // namespace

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

bool PendingRequests::CancelAll() noexcept {
  TaskSet tasks;
  bool copied = true;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    try {
      tasks = tasks_;
    } catch (const std::bad_alloc&) {
      ::tesk::thread::NoteOutOfMemory();
      // No memory for a copy: the set itself is taken out for the cancels
      // (a swap allocates nothing) and put back after them. This runs in
      // destructors, where a throw would end the process.
      tasks.swap(tasks_);
      copied = false;
    }
  }
  for (const auto& task : tasks) {
    try {
      task.CancelToken().Cancel();
    } catch (...) {
      // Its token could not be had, or its cancel threw: it runs
      // uncancelled (a wait for it cancels it again), and ends as it would
      // have.
      ::tesk::thread::LogCaughtException(kPendingRequestsLogTag, "A pending task's cancel", "threw");
    }
  }
  if (!copied) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Contexts added meanwhile join the ones taken out; a context that left
    // meanwhile is back, finished, and a wait for it returns at once.
    try {
      tasks.merge(tasks_);
    } catch (const std::bad_alloc&) {
      ::tesk::thread::NoteOutOfMemory();
      // The few added meanwhile stay where they are; those taken out are
      // put back below all the same.
    }
    tasks_.swap(tasks);
    try {
      tasks_.merge(tasks);
    } catch (const std::bad_alloc&) {
      ::tesk::thread::NoteOutOfMemory();
    }
  }
  return true;
}

bool PendingRequests::CancelAllAndWait(std::chrono::milliseconds timeout) noexcept {
  CancelAll();
  TaskSet tasks;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks.swap(tasks_);
  }
  for (const auto& task : tasks) {
    if (!task.BlockingCancel(timeout)) {
      TESK_LOG_WARNING(kPendingRequestsLogTag, "Timeout, when waiting on BlockingCancel");
    }
  }
  return true;
}

}  // namespace tesk::client
