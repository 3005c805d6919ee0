#include "platform/core/thread/ThreadPoolTaskScheduler.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/core/log/Log.h"
#include "platform/core/log/LogContext.h"
#include "platform/core/log/ScopedLogContext.h"
#include "platform/core/thread/ProcessExit.h"

namespace tesk::thread {
namespace {
constexpr const char* kThreadPoolTaskSchedulerLogTag = "ThreadPoolTaskScheduler";
}  // namespace

class ThreadPoolTaskScheduler::Queue {
 public:
  void Push(TaskScheduler::CallFuncType&& task, std::uint32_t priority) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (closed_) {
      lock.unlock();
      return;  // the task is dropped without running when it leaves scope
    }
    if (heap_.empty()) {
      next_sequence_ = 0;
    }
    heap_.push_back(Entry{next_sequence_++, std::move(task), priority});
    std::push_heap(heap_.begin(), heap_.end(), RunsLater{});
    lock.unlock();
    condition_.notify_one();
  }

  // Blocks until a task is available; answers nothing once the queue closes.
  std::optional<TaskScheduler::CallFuncType> Pull() {
    std::unique_lock<std::mutex> lock(mutex_);
    condition_.wait(lock, [this] { return closed_ || !heap_.empty(); });
    if (closed_) {
      return std::nullopt;
    }
    std::pop_heap(heap_.begin(), heap_.end(), RunsLater{});
    TaskScheduler::CallFuncType task = std::move(heap_.back().task);
    heap_.pop_back();
    return task;
  }

  void Close() {
    // Taken out by a swap with an empty vector, which allocates nothing:
    // the close runs in the destructor, also when memory has run out.
    std::vector<Entry> dropped;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closed_ = true;
      dropped.swap(heap_);
    }
    condition_.notify_all();
    // The dropped tasks are destroyed here, outside the lock, so whatever
    // they release may enqueue elsewhere (or here, where it is refused)
    // without deadlocking.
  }

 private:
  struct Entry {
    std::uint32_t sequence;
    TaskScheduler::CallFuncType task;
    std::uint32_t priority;
  };

  // Heap order: the entry that must be taken first sits at the front.
  struct RunsLater {
    bool operator()(const Entry& a, const Entry& b) const {
      if (a.priority != b.priority) {
        return a.priority < b.priority;
      }
      return a.sequence > b.sequence;
    }
  };

  std::vector<Entry> heap_;
  std::uint32_t next_sequence_ = 0;
  std::mutex mutex_;
  std::condition_variable condition_;
  bool closed_ = false;
};

namespace {

void RunTask(TaskScheduler::CallFuncType& task) {
  // An escaping exception would end the whole process; log it and go on.
  try {
    task();
  } catch (const std::exception& e) {
    TESK_LOG_ERROR(kThreadPoolTaskSchedulerLogTag, "Task threw an exception, what='%s'", e.what());
  } catch (...) {
    TESK_LOG_ERROR(kThreadPoolTaskSchedulerLogTag, "Task threw an unknown exception");
  }
}

void WorkerLoop(std::shared_ptr<ThreadPoolTaskScheduler::Queue> queue, std::size_t index) {
  const std::string name = "TESKSDKPOOL_" + std::to_string(index);
  TESK_LOG_INFO(kThreadPoolTaskSchedulerLogTag, "Starting thread '%s'", name.c_str());
  while (auto task = queue->Pull()) {
    RunTask(*task);
  }
}

}  // namespace

ThreadPoolTaskScheduler::ThreadPoolTaskScheduler(std::size_t thread_count)
    : queue_(std::make_shared<Queue>()) {
  threads_.reserve(thread_count);
  try {
    for (std::size_t i = 0; i < thread_count; ++i) {
      threads_.emplace_back(WorkerLoop, queue_, i);
    }
  } catch (...) {
    // Leave no joinable thread behind when the constructor fails.
    queue_->Close();
    for (auto& thread : threads_) {
      thread.join();
    }
    throw;
  }
}

ThreadPoolTaskScheduler::~ThreadPoolTaskScheduler() {
  queue_->Close();
  const auto self = std::this_thread::get_id();
  for (auto& thread : threads_) {
    if (thread.get_id() == self || ProcessExit::IsExitingThread(thread.get_id())) {
      // The last reference was dropped by one of our own tasks: that worker
      // cannot join itself. The queue is closed, so it ends after the task.
      // A worker that called exit inside its task never ends its task; the
      // process ends with it.
      thread.detach();
    } else {
      thread.join();
    }
  }
}

void ThreadPoolTaskScheduler::EnqueueTask(CallFuncType&& task, std::uint32_t priority) {
  auto context = logging::LogContext::GetCurrent();
  CallFuncType wrapped = [context = std::move(context), task = std::move(task)]() mutable {
    logging::ScopedLogContext scope(std::move(context));
    task();
  };
  queue_->Push(std::move(wrapped), priority);
}

}  // namespace tesk::thread
