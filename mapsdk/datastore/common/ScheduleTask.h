#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "mapsdk/datastore/common/Error.h"
#include "platform/core/client/ApiError.h"
#include "platform/core/client/ApiNoResult.h"
#include "platform/core/client/ApiResponse.h"
#include "platform/core/client/CancellationContext.h"
#include "platform/core/client/CancellationToken.h"
#include "platform/core/client/PendingRequests.h"
#include "platform/core/client/ScheduleTaskContext.h"
#include "platform/core/thread/TaskFailure.h"
#include "platform/core/thread/TaskScheduler.h"

namespace tesk::quellan::datastore {

/// What a scheduled function receives: success when its task ran, the
/// platform's cancelled error (kCancelled, -5, "Cancelled") when the task
/// was cancelled before it ran, or dropped unrun by a closing scheduler.
using TaskOutcome = client::ApiResponse<client::ApiNoResult, client::ApiError>;

/// For tests: called by ScheduleTask on the scheduling thread once the task
/// has been queued (it may then run on another thread), before ScheduleTask
/// returns to its caller. Null (none) in use.
void SetQueuedPause(void (*pause)());

namespace detail {
inline constexpr char kServerTaskLogTag[] = "DataStore";

/// Runs the test pause, if one is set.
void PauseAfterQueue();
}  // namespace detail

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
  client::CancellationToken token;
  if constexpr (std::is_invocable_v<F&, TaskOutcome>) {
    token = client::ScheduleTaskContext(scheduler, pending, ran, std::move(f), priority);
  } else {
    token = client::ScheduleTaskContext(
        scheduler, pending, ran, [f = std::move(f)](TaskOutcome) mutable { f(); }, priority);
  }
  detail::PauseAfterQueue();
  return token;
}

/// As ScheduleTask, for a task that owes its request an answer: should `f`
/// throw (out of memory, a thread the system refused, anything), the
/// exception is logged as an error with its cause and `answer_failure` runs
/// with kUnknown, so the request ends answered, not waited for (see
/// TaskScheduler). `answer_failure` must answer at most once whatever `f`
/// answered before it threw: a request's registered completion
/// (PendingContexts, operation_frame::Register) does.
template <typename F, typename Failure>
client::CancellationToken ScheduleAnsweringTask(const std::shared_ptr<thread::TaskScheduler>& scheduler,
                                                const std::shared_ptr<client::PendingRequests>& pending, F f,
                                                Failure answer_failure,
                                                std::uint32_t priority = thread::TaskScheduler::kDefaultPriority) {
  const auto fail = [](Failure& failure) {
    return [&failure](const std::string& /*cause, logged*/) { failure(Error::kUnknown); };
  };
  if constexpr (std::is_invocable_v<F&, TaskOutcome>) {
    return ScheduleTask(
        scheduler, pending,
        [f = std::move(f), answer_failure = std::move(answer_failure), fail](TaskOutcome outcome) mutable {
          thread::RunOrFail(detail::kServerTaskLogTag, "A data-store task", [&] { f(std::move(outcome)); },
                            fail(answer_failure));
        },
        priority);
  } else {
    return ScheduleTask(
        scheduler, pending,
        [f = std::move(f), answer_failure = std::move(answer_failure), fail]() mutable {
          thread::RunOrFail(detail::kServerTaskLogTag, "A data-store task", [&] { f(); }, fail(answer_failure));
        },
        priority);
  }
}

}  // namespace tesk::quellan::datastore
