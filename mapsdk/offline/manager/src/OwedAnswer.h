#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "mapsdk/datastore/common/Error.h"
#include "mapsdk/offline/manager/src/ManagerLog.h"
#include "platform/core/thread/TaskFailure.h"

namespace tesk::quellan::datastore {

/// The caller's callback of a job-starting operation, owed one answer. Held
/// before the operation's set-up (wrappers, registration, queuing) begins,
/// so that a set-up that breaks off (out of memory) can still answer it, and
/// only once: every path that answers takes the callback out first.
/// Thread-safe.
template <typename Response>
class OwedAnswer {
 public:
  using Callback = std::function<void(Response)>;

  explicit OwedAnswer(Callback callback) : callback_(std::move(callback)) {}

  /// The callback, for the one answer; empty once taken. Allocates nothing.
  Callback Take() noexcept {
    if (taken_.exchange(true)) {
      return nullptr;
    }
    return std::move(callback_);
  }

 private:
  std::atomic<bool> taken_{false};
  Callback callback_;
};

/// Called in the catch block of a set-up that broke off: logs its cause and,
/// unless an answer was given on the way (a wrapper dropped while unwinding
/// answers), runs `forget` (drops the job from the registry) and answers
/// kUnknown. `owed` is null when even it could not be made; `callback` is
/// then untouched and answered instead. Throws nothing: the call answered,
/// so it must not also throw.
template <typename Response, typename Forget>
void AnswerBrokenSetUp(const char* operation, const std::shared_ptr<OwedAnswer<Response>>& owed,
                       std::function<void(Response)>& callback, Forget&& forget) noexcept {
  thread::LogCaughtException(manager_log::kLogTag, operation, "could not be started, so it ends with an error");
  std::function<void(Response)> unanswered = owed ? owed->Take() : std::move(callback);
  if (!unanswered) {
    return;
  }
  const auto logged = [](const std::string& /*cause, logged*/) {};
  thread::RunOrFail(manager_log::kLogTag, operation, std::forward<Forget>(forget), logged);
  thread::RunOrFail(
      manager_log::kLogTag, operation, [&unanswered] { unanswered(Response(Error::kUnknown)); }, logged);
}

}  // namespace tesk::quellan::datastore
