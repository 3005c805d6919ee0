#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "mapsdk/datastore/common/AnswerIfDropped.h"
#include "mapsdk/datastore/common/CancelledResponse.h"
#include "mapsdk/datastore/common/OwedAnswer.h"
#include "mapsdk/datastore/common/Error.h"
#include "mapsdk/datastore/common/PendingContexts.h"
#include "mapsdk/offline/manager/CacheUpdateContext.h"
#include "mapsdk/offline/manager/OperationFrame.h"
#include "mapsdk/offline/manager/src/FinishedJobCleanup.h"
#include "mapsdk/offline/manager/src/ManagerLog.h"
#include "platform/core/thread/OutOfMemory.h"
#include "platform/core/thread/TaskFailure.h"

namespace tesk::quellan::datastore {

/// Answers `owed` with `response`, on the calling thread, unless it was
/// answered before. A callback that throws is logged under `operation`: its
/// answer was given. Throws nothing, so a path that broke off may answer
/// through it from its catch block.
template <typename Response>
void AnswerOwedNow(const char* operation, const std::shared_ptr<OwedAnswer<Response>>& owed,
                   Response response) noexcept {
  if (owed) {
    owed->Answer(std::move(response), manager_log::kLogTag, operation);
  }
}

/// The request's answer to the caller: takes the callback out of `owed`,
/// runs `forget` (drops the job from the registry) and answers. Answers also
/// when it is dropped uncalled (AnswerIfDropped), so a processing that
/// breaks off still answers the caller. Made as the job starts: the
/// answer's path allocates none of it.
template <typename Response, typename Forget>
std::function<void(Response)> AnswerOwed(std::shared_ptr<OwedAnswer<Response>> owed, Forget forget) {
  return AnswerIfDropped<Response>([owed = std::move(owed), forget = std::move(forget)](Response answer) {
    if (std::function<void(Response)> taken = owed->Take()) {
      forget();
      taken(std::move(answer));
    }
  });
}

/// Registers the request of a job that starts, with `contexts` under the
/// job's context. `process(response, completion)` handles the job's end and
/// answers through `completion` (AnswerOwed over `owed` and `forget`); one
/// that runs out of memory is logged under `what`, the job is cleaned up
/// and the caller answered here, unless answered on the way: the
/// processing may have handed a copy of the completion on before it threw,
/// so its drop is not trusted to answer. Empty when shutting down: the
/// cancel path has answered already.
template <typename Response, typename Job, typename Forget, typename Process>
std::optional<std::function<void(Response)>> RegisterJobRequest(PendingContexts& contexts,
                                                                const std::shared_ptr<Job>& job,
                                                                std::shared_ptr<OwedAnswer<Response>> owed,
                                                                Forget forget, Process process, const char* what) {
  std::function<void(Response)> handler = [job, what, owed, forget, process = std::move(process),
                                           completion = AnswerOwed(owed, forget)](Response response) mutable {
    try {
      process(std::move(response), std::move(completion));
    } catch (const std::bad_alloc&) {
      ::tesk::thread::NoteOutOfMemory();
      const std::string cause =
          thread::LogCaughtException(manager_log::kLogTag, what, "ran out of memory, so the job ends with an error");
      CleanUpFinishedJob([&job] { job->Cleanup(); });
      if (std::function<void(Response)> unanswered = owed->Take()) {
        const auto logged = [](const std::string& /*cause, logged*/) {};
        thread::RunOrFail(manager_log::kLogTag, what, forget, logged);
        thread::RunOrFail(
            manager_log::kLogTag, what, [&] { unanswered(MakeThrownResponse<Response>(cause)); }, logged);
      }
    }
  };
  return operation_frame::Register<Response>(contexts, job->GetCancellationContext(),
                                             operation_frame::RequestKind::kSurvivesOffline, std::move(handler));
}

/// Called in the catch block of a set-up that broke off: logs its cause and,
/// unless an answer was given on the way (a wrapper dropped while unwinding
/// answers), runs `forget` (drops the job from the registry) and answers
/// kUnknown with that cause. `owed` is null when even it could not be made; `callback` is
/// then untouched and answered instead. Throws nothing: the call answered,
/// so it must not also throw.
template <typename Response, typename Forget>
void AnswerBrokenSetUp(const char* operation, const std::shared_ptr<OwedAnswer<Response>>& owed,
                       std::function<void(Response)>& callback, Forget&& forget) noexcept {
  const std::string cause =
      thread::LogCaughtException(manager_log::kLogTag, operation, "could not be started, so it ends with an error");
  std::function<void(Response)> unanswered = owed ? owed->Take() : std::move(callback);
  if (!unanswered) {
    return;
  }
  const auto logged = [](const std::string& /*cause, logged*/) {};
  thread::RunOrFail(manager_log::kLogTag, operation, std::forward<Forget>(forget), logged);
  thread::RunOrFail(
      manager_log::kLogTag, operation, [&] { unanswered(MakeThrownResponse<Response>(cause)); }, logged);
}

/// The handle of a job whose request is registered and queued, made by
/// `make`; one that cannot be made (out of memory) is logged under
/// `operation` and an empty handle answered: the job runs on and answers
/// its caller, who only cannot pause or cancel it.
template <typename Make>
CacheUpdateContext JobContextOrNone(const char* operation, Make&& make) noexcept {
  try {
    return std::forward<Make>(make)();
  } catch (...) {
    thread::LogCaughtException(manager_log::kLogTag, operation,
                               "could not make the job's handle; the job runs on without one");
    return CacheUpdateContext();
  }
}

}  // namespace tesk::quellan::datastore
