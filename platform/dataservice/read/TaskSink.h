#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/core/client/ApiError.h"
#include "platform/core/client/ApiResponse.h"
#include "platform/core/client/CancellationContext.h"
#include "platform/core/client/CancellationToken.h"
#include "platform/core/client/PendingRequests.h"
#include "platform/core/client/TaskContext.h"
#include "platform/core/thread/TaskScheduler.h"

namespace tesk::dataservice::read {

/// Runs a reader client's requests as prioritised, cancellable tasks on the
/// settings' task scheduler (or at once on the calling thread without one).
/// Every request answers exactly once. Destroying the sink refuses new
/// tasks, cancels the pending ones and waits for each of them.
class TaskSink {
 public:
  using PlainResponse = client::ApiResponse<bool, client::ApiError>;

  explicit TaskSink(std::shared_ptr<thread::TaskScheduler> scheduler);
  ~TaskSink();

  TaskSink(const TaskSink&) = delete;
  TaskSink& operator=(const TaskSink&) = delete;

  /// Request form: `execute` takes the context and answers; `callback`
  /// (may be empty) receives the answer or the cancellation answer. A sink
  /// that is closed already answers the callback with the cancellation
  /// answer at once, so that nobody waits for an answer that never comes.
  template <typename Exec, typename Callback>
  client::CancellationToken AddTask(Exec execute, Callback callback, std::uint32_t priority,
                                    client::CancellationContext context) {
    auto task = client::TaskContext::Create(std::move(execute), std::move(callback), context);
    if (!AddTaskImpl(task, priority)) {
      AnswerRefused(task, context);
    }
    return task.CancelToken();
  }

  /// Plain-function form: `func` runs with the task's context whenever the
  /// task runs, also after a cancellation (and, on a closed sink, at once
  /// with a cancelled context); it must look at the context itself.
  client::CancellationToken AddTask(std::function<void(client::CancellationContext)> func, std::uint32_t priority,
                                    client::CancellationContext context);

  /// Optional form: runs under a context of its own; empty when the sink
  /// refused the task, whose callback then never runs.
  template <typename Exec, typename Callback>
  std::optional<client::CancellationToken> AddTask(Exec execute, Callback callback, std::uint32_t priority) {
    auto task = client::TaskContext::Create(std::move(execute), std::move(callback), client::CancellationContext());
    if (!AddTaskImpl(task, priority)) {
      return std::nullopt;
    }
    return task.CancelToken();
  }

  /// Cancels every pending task without waiting; the sink stays open.
  void CancelTasks();

 protected:
  /// Runs the task at once without a scheduler, else queues it.
  bool AddTaskImpl(const client::TaskContext& task, std::uint32_t priority);
  /// Queues the task unless the sink is closed.
  bool ScheduleTask(const client::TaskContext& task, std::uint32_t priority);

 private:
  static void AnswerRefused(const client::TaskContext& task, client::CancellationContext& context);

  std::shared_ptr<thread::TaskScheduler> scheduler_;
  std::shared_ptr<client::PendingRequests> pending_requests_;
  // Recursive: a task that cannot be queued (out of memory) is answered
  // cancelled at once, on this thread and under this lock, and that answer
  // may queue the next task here.
  std::recursive_mutex mutex_;
  bool closed_ = false;
};

}  // namespace tesk::dataservice::read
