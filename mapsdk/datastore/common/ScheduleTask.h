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
#include "platform/core/client/ErrorCode.h"
#include "platform/core/client/PendingRequests.h"
#include "platform/core/client/ScheduleTaskContext.h"
#include "platform/core/thread/TaskFailure.h"
#include "platform/core/thread/TaskScheduler.h"

namespace tesk::quellan::datastore {

/// What a scheduled function receives: success when its task ran, the
/// platform's cancelled error (kCancelled, -5, "Cancelled") when the task
/// was cancelled before it ran, or dropped unrun by a closing scheduler, and
/// a kUnknown error naming the cause (out of memory) when the task could not
/// be queued; the function then runs at once, on the scheduling thread.
using TaskOutcome = client::ApiResponse<client::ApiNoResult, client::ApiError>;

/// Whether the task was cancelled (or dropped unrun), as opposed to run or
/// not queued at all: only a cancel that somebody asked for reads so.
inline bool IsCancelledOutcome(const TaskOutcome& outcome) {
  return !outcome.IsSuccessful() && outcome.GetError().GetErrorCode() == client::ErrorCode::kCancelled;
}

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

namespace detail {
// `answer_failure` with kUnknown, and with `cause` where it takes one.
template <typename Failure>
void AnswerFailure(Failure& answer_failure, const std::string& cause) {
  if constexpr (std::is_invocable_v<Failure&, Error, const std::string&>) {
    answer_failure(Error::kUnknown, cause);
  } else {
    answer_failure(Error::kUnknown);
  }
}
}  // namespace detail

/// As ScheduleTask, for a task that owes its request an answer: should `f`
/// throw (out of memory, a thread the system refused, anything), the
/// exception is logged as an error with its cause and `answer_failure` runs
/// with kUnknown, so the request ends answered, not waited for (see
/// TaskScheduler). A task that could not be queued runs `answer_failure`
/// with kUnknown in place of `f`, at once. An `answer_failure` that takes
/// (Error, const std::string&) is given the cause too ("out of memory
/// (std::bad_alloc)"), to carry as its answer's reason. `answer_failure` must answer at
/// most once whatever `f` answered before it threw: a request's registered
/// completion (PendingContexts, operation_frame::Register) does.
template <typename F, typename Failure>
client::CancellationToken ScheduleAnsweringTask(const std::shared_ptr<thread::TaskScheduler>& scheduler,
                                                const std::shared_ptr<client::PendingRequests>& pending, F f,
                                                Failure answer_failure,
                                                std::uint32_t priority = thread::TaskScheduler::kDefaultPriority) {
  return ScheduleTask(
      scheduler, pending,
      [f = std::move(f), answer_failure = std::move(answer_failure)](TaskOutcome outcome) mutable {
        const auto fail = [&answer_failure](const std::string& cause) {
          detail::AnswerFailure(answer_failure, cause);
        };
        if (!outcome.IsSuccessful() && !IsCancelledOutcome(outcome)) {
          // Not queued: the cause was logged where the queuing failed.
          thread::RunOrFail(
              detail::kServerTaskLogTag, "The failure of a data-store task that could not be queued",
              [&] { detail::AnswerFailure(answer_failure, outcome.GetError().GetMessage()); },
              [](const std::string&) {});
          return;
        }
        thread::RunOrFail(
            detail::kServerTaskLogTag, "A data-store task",
            [&] {
              if constexpr (std::is_invocable_v<F&, TaskOutcome>) {
                f(std::move(outcome));
              } else {
                f();
              }
            },
            fail);
      },
      priority);
}

}  // namespace tesk::quellan::datastore
