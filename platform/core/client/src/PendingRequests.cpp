#include "platform/core/client/PendingRequests.h"

#include <new>
#include <optional>
#include <vector>

#include "platform/core/log/Log.h"
#include "platform/core/thread/OutOfMemory.h"
#include "platform/core/thread/TaskFailure.h"

namespace tesk::client {
namespace {
constexpr char kPendingRequestsLogTag[] = "PendingRequests";
}  // namespace

void PendingRequests::Insert(const TaskContext& task) {
  std::lock_guard<std::mutex> lock(mutex_);
  tasks_.emplace(task, passes_);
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
  std::vector<TaskContext> tasks;
  bool listed = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    try {
      tasks.reserve(tasks_.size());
      for (const auto& entry : tasks_) {
        tasks.push_back(entry.first);
      }
      listed = true;
    } catch (const std::bad_alloc&) {
      ::tesk::thread::NoteOutOfMemory();
    }
  }
  if (listed) {
    for (const TaskContext& task : tasks) {
      Cancel(task);
    }
    return true;
  }
  // No memory for a list (this runs in destructors, where a throw would end
  // the process): each context is reached in the set itself, one at a time,
  // and marked with this pass. Nothing leaves the set, so a wait finds every
  // context; one inserted meanwhile carries this pass and is passed over.
  std::uint64_t pass = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pass = ++passes_;
  }
  for (;;) {
    std::optional<TaskContext> next;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (auto& [task, reached] : tasks_) {
        if (reached < pass) {
          reached = pass;
          next = task;
          break;
        }
      }
    }
    if (!next) {
      return true;
    }
    Cancel(*next);
  }
}

void PendingRequests::Cancel(const TaskContext& task) noexcept {
  try {
    task.CancelToken().Cancel();
  } catch (...) {
    // Its token could not be had, or its cancel threw: it runs uncancelled
    // (a wait for it cancels it again), and ends as it would have.
    ::tesk::thread::LogCaughtException(kPendingRequestsLogTag, "A pending task's cancel", "threw");
  }
}

bool PendingRequests::CancelAllAndWait(std::chrono::milliseconds timeout) noexcept {
  CancelAll();
  TaskSet tasks;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks.swap(tasks_);
  }
  for (const auto& entry : tasks) {
    if (!entry.first.BlockingCancel(timeout)) {
      TESK_LOG_WARNING(kPendingRequestsLogTag, "Timeout, when waiting on BlockingCancel");
    }
  }
  return true;
}

}  // namespace tesk::client
