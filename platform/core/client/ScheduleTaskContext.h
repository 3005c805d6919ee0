#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "platform/core/client/ApiError.h"
#include "platform/core/client/CancellationContext.h"
#include "platform/core/client/CancellationToken.h"
#include "platform/core/client/PendingRequests.h"
#include "platform/core/client/TaskContext.h"
#include "platform/core/thread/TaskFailure.h"
#include "platform/core/thread/TaskScheduler.h"

namespace tesk::client {

namespace detail {
/// Queues `task` on `scheduler`, or runs it at once without one. The context
/// is always answered: should the scheduler drop the queued task (it is being
/// destroyed), the context completes as cancelled instead of never; should
/// the task not be queued at all (out of memory), it is answered at once, on
/// this thread, with the error UnqueuedError makes. Throws nothing.
void ScheduleTask(const std::shared_ptr<thread::TaskScheduler>& scheduler,
                  const std::shared_ptr<PendingRequests>& pending, const TaskContext& task,
                  std::uint32_t priority) noexcept;

/// The answer of a task that could not be queued for `thrown`: kUnknown,
/// "The task could not be queued: <cause>" ("out of memory" when even that
/// text cannot be made). Logs the cause as an error. Throws nothing.
ApiError UnqueuedError(const std::exception_ptr& thrown) noexcept;

/// Whether `callback` is there to be called (an empty std::function is not).
template <typename Callback>
bool HasTarget(Callback& callback) {
  if constexpr (std::is_constructible_v<bool, Callback&>) {
    return static_cast<bool>(callback);
  } else {
    return true;
  }
}

/// Gives `callback` the answer of a task that could not be made; what it
/// throws is logged.
template <typename Response, typename Callback>
void AnswerUnmade(Callback& callback, const std::exception_ptr& thrown) noexcept {
  try {
    if (HasTarget(callback)) {
      callback(Response(UnqueuedError(thrown)));
    }
  } catch (...) {
    thread::LogCaughtException("ScheduleTask", "The answer of a task that could not be made", "threw");
  }
}
}  // namespace detail

/// Starts a request as a task: its context joins `pending` until it has run.
/// Answers the token that cancels it.
///
/// Throws nothing. A request that cannot be started (no memory to make or
/// queue its task) is answered once, at once and on this thread, with a
/// kUnknown error that names the cause (out of memory), never "Cancelled";
/// its token is then empty.
template <typename Exec, typename Callback>
CancellationToken ScheduleTaskContext(const std::shared_ptr<thread::TaskScheduler>& scheduler,
                                      const std::shared_ptr<PendingRequests>& pending, Exec execute,
                                      Callback callback,
                                      std::uint32_t priority = thread::TaskScheduler::kDefaultPriority) {
  using Response = std::invoke_result_t<Exec, CancellationContext>;
  // Held apart until the context is made, so that a context that cannot be
  // made still has its callback to answer: a shared pointer either takes
  // the callback whole or leaves it untouched. A callback whose move may
  // throw (one holding a const copy of an error, whose text is copied) is
  // copied instead, since a move that breaks off halfway would leave it
  // with some captures already gone.
  std::shared_ptr<Callback> held;
  try {
    held = std::make_shared<Callback>(std::move_if_noexcept(callback));
  } catch (...) {
    detail::AnswerUnmade<Response>(callback, std::current_exception());
    return CancellationToken();
  }
  std::optional<TaskContext> task;
  CancellationToken token;
  try {
    task.emplace(TaskContext::Create(
        std::move(execute),
        [held](Response response) {
          if (detail::HasTarget(*held)) {
            (*held)(std::move(response));
          }
        },
        CancellationContext()));
    token = task->CancelToken();
  } catch (...) {
    if (!task) {
      detail::AnswerUnmade<Response>(*held, std::current_exception());
    } else {
      task->AnswerUnrun(detail::UnqueuedError(std::current_exception()));
    }
    return CancellationToken();
  }
  detail::ScheduleTask(scheduler, pending, *task, priority);
  return token;
}

}  // namespace tesk::client
