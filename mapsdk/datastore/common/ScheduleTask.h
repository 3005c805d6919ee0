#pragma once

#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>

#include "platform/core/client/ApiError.h"
#include "platform/core/client/ApiNoResult.h"
#include "platform/core/client/ApiResponse.h"
#include "platform/core/client/CancellationContext.h"
#include "platform/core/client/CancellationToken.h"
#include "platform/core/client/PendingRequests.h"
#include "platform/core/client/ScheduleTaskContext.h"
#include "platform/core/thread/TaskScheduler.h"

namespace tesk::quellan::datastore {

/// What a scheduled function receives: success when its task ran, the
/// platform's cancelled error (kCancelled, -5, "Cancelled") when the task
/// was cancelled before it ran, or dropped unrun by a closing scheduler.
using TaskOutcome = client::ApiResponse<client::ApiNoResult, client::ApiError>;

/// Runs `f` as a cancellable task of `pending` on `scheduler` at `priority`;
/// without a scheduler, on the calling thread before ScheduleTask returns.
/// `f` takes the TaskOutcome, or nothing when the outcome does not matter
/// to it (it then runs also when cancelled). Answers the token that
/// cancels the task.
template <typename F>
client::CancellationToken ScheduleTask(const std::shared_ptr<thread::TaskScheduler>& scheduler,
                                       const std::shared_ptr<client::PendingRequests>& pending, F f,
                                       std::uint32_t priority = thread::TaskScheduler::kDefaultPriority) {
  auto ran = [](client::CancellationContext) { return TaskOutcome(client::ApiNoResult{}); };
  if constexpr (std::is_invocable_v<F&, TaskOutcome>) {
    return client::ScheduleTaskContext(scheduler, pending, ran, std::move(f), priority);
  } else {
    return client::ScheduleTaskContext(
        scheduler, pending, ran, [f = std::move(f)](TaskOutcome) mutable { f(); }, priority);
  }
}

}  // namespace tesk::quellan::datastore
