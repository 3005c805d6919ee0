#pragma once

#include <cstdint>
#include <memory>

#include "platform/core/client/CancellationToken.h"
#include "platform/core/client/PendingRequests.h"
#include "platform/core/client/TaskContext.h"
#include "platform/core/thread/TaskScheduler.h"

namespace tesk::client {

namespace detail {
/// Queues `task` on `scheduler`, or runs it at once without one. The context
/// is always answered: should the scheduler drop the queued task (it is being
/// destroyed), the context completes as cancelled instead of never.
void ScheduleTask(const std::shared_ptr<thread::TaskScheduler>& scheduler,
                  const std::shared_ptr<PendingRequests>& pending, const TaskContext& task,
                  std::uint32_t priority);
}  // namespace detail

/// Starts a request as a task: its context joins `pending` until it has run.
/// Answers the token that cancels it.
template <typename Exec, typename Callback>
CancellationToken ScheduleTaskContext(const std::shared_ptr<thread::TaskScheduler>& scheduler,
                                      const std::shared_ptr<PendingRequests>& pending, Exec execute,
                                      Callback callback,
                                      std::uint32_t priority = thread::TaskScheduler::kDefaultPriority) {
  auto task = TaskContext::Create(std::move(execute), std::move(callback), CancellationContext());
  detail::ScheduleTask(scheduler, pending, task, priority);
  return task.CancelToken();
}

}  // namespace tesk::client
