#include "platform/core/client/ScheduleTaskContext.h"

#include <atomic>
#include <chrono>
#include <new>
#include <string>

#include "platform/core/thread/TaskFailure.h"

namespace tesk::client::detail {
namespace {

constexpr char kScheduleTaskLogTag[] = "ScheduleTask";

// Runs the context when the scheduler runs the task; when the scheduler drops
// the task unrun, completes the context as cancelled so nobody waits forever.
class ScheduledTask {
 public:
  ScheduledTask(TaskContext task, std::shared_ptr<PendingRequests> pending)
      : task_(std::move(task)), pending_(std::move(pending)) {}

  ScheduledTask(const ScheduledTask&) = delete;
  ScheduledTask& operator=(const ScheduledTask&) = delete;

  ~ScheduledTask() {
    if (!ran_.load()) {
      // Nothing may leave a destructor. A cancel that cannot be made for
      // want of memory drops the work another way; should that fail too,
      // the work runs here, and its request is answered either way.
      try {
        task_.CancelToken().Cancel();
      } catch (...) {
        try {
          task_.BlockingCancel(std::chrono::milliseconds(0));
        } catch (...) {
        }
      }
      Run();
    }
  }

  // The work's exception is the context's error answer already; one that
  // its callback lets out (a library continuation that threw) is logged
  // here, and the context leaves the pending set all the same, so a
  // shutdown never waits for it.
  void Run() noexcept {
    if (ran_.exchange(true)) {
      return;
    }
    thread::RunOrFail(
        kScheduleTaskLogTag, "A scheduled task", [this] { task_.Execute(); }, [](const std::string&) {});
    Leave(pending_, task_);
  }

  // Answers `error` in place of the work, unless a worker ran it first (a
  // scheduler that queued the task and threw after).
  void AnswerUnqueued(ApiError error) noexcept {
    if (ran_.exchange(true)) {
      return;
    }
    task_.AnswerUnrun(std::move(error));
    Leave(pending_, task_);
  }

  static void Leave(const std::shared_ptr<PendingRequests>& pending, const TaskContext& task) noexcept {
    if (!pending) {
      return;
    }
    try {
      pending->Remove(task);
    } catch (...) {
      thread::LogCaughtException(kScheduleTaskLogTag, "A finished task", "could not leave its pending set");
    }
  }

 private:
  TaskContext task_;
  std::shared_ptr<PendingRequests> pending_;
  std::atomic<bool> ran_{false};
};

}  // namespace

ApiError UnqueuedError(const std::exception_ptr& thrown) noexcept {
  std::string cause;
  try {
    std::rethrow_exception(thrown);
  } catch (...) {
    cause = thread::LogCaughtException(kScheduleTaskLogTag, "A task", "could not be queued, so it answers an error");
  }
  try {
    return ApiError(ErrorCode::kUnknown, "The task could not be queued: " + cause);
  } catch (...) {
    return ApiError(ErrorCode::kUnknown, "out of memory");  // short enough to need no allocation
  }
}

void ScheduleTask(const std::shared_ptr<thread::TaskScheduler>& scheduler,
                  const std::shared_ptr<PendingRequests>& pending, const TaskContext& task,
                  std::uint32_t priority) noexcept {
  std::shared_ptr<ScheduledTask> scheduled;
  try {
    if (pending) {
      pending->Insert(task);
    }
    scheduled = std::make_shared<ScheduledTask>(task, pending);
    if (scheduler) {
      scheduler->EnqueueTask([scheduled]() { scheduled->Run(); }, priority);
    }
  } catch (...) {
    // Not queued, so nothing else would answer it: answered here, with an
    // error that names the cause, and out of the pending set. The copies
    // the scheduler dropped while unwinding did not answer it "Cancelled":
    // `scheduled` still holds it.
    ApiError error = UnqueuedError(std::current_exception());
    if (scheduled) {
      scheduled->AnswerUnqueued(std::move(error));
    } else {
      task.AnswerUnrun(std::move(error));
      ScheduledTask::Leave(pending, task);
    }
    return;
  }
  if (!scheduler) {
    scheduled->Run();
  }
}

}  // namespace tesk::client::detail
