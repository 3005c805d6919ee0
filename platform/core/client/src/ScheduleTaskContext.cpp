#include "platform/core/client/ScheduleTaskContext.h"

#include <chrono>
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
    if (!ran_) {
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
  void Run() {
    ran_ = true;
    thread::RunOrFail(
        kScheduleTaskLogTag, "A scheduled task", [this] { task_.Execute(); }, [](const std::string&) {});
    if (pending_) {
      pending_->Remove(task_);
    }
  }

 private:
  TaskContext task_;
  std::shared_ptr<PendingRequests> pending_;
  bool ran_ = false;
};

}  // namespace

void ScheduleTask(const std::shared_ptr<thread::TaskScheduler>& scheduler,
                  const std::shared_ptr<PendingRequests>& pending, const TaskContext& task,
                  std::uint32_t priority) {
  if (pending) {
    pending->Insert(task);
  }
  std::shared_ptr<ScheduledTask> scheduled;
  try {
    scheduled = std::make_shared<ScheduledTask>(task, pending);
  } catch (...) {
    // Never queued, so nothing would end it: it leaves the pending set, and
    // the caller, whom the exception reaches, answers its request.
    if (pending) {
      pending->Remove(task);
    }
    throw;
  }
  if (!scheduler) {
    scheduled->Run();
    return;
  }
  scheduler->EnqueueTask([scheduled]() { scheduled->Run(); }, priority);
}

}  // namespace tesk::client::detail
