/*
 * Runs a task at once on the calling thread when there is no scheduler, and otherwise queues it
 * and registers it in pending_requests_. That registry is what CancelTasks and the destructor act
 * on. Closing and queuing take the same mutex, so once the destructor has set closed_ no further
 * task is queued.
 */
#include "platform/dataservice/read/TaskSink.h"

#include "platform/core/client/ScheduleTaskContext.h"
#include "platform/core/log/Log.h"

namespace tesk::dataservice::read {
namespace {

constexpr char kTaskSinkLogTag[] = "TaskSink";
constexpr std::chrono::milliseconds kWaitPerTask(60000);

}  // namespace

TaskSink::TaskSink(std::shared_ptr<thread::TaskScheduler> scheduler)
    : scheduler_(std::move(scheduler)), pending_requests_(std::make_shared<client::PendingRequests>()) {}

TaskSink::~TaskSink() {
  std::size_t count = 0;
  {
    // Held only to close the sink and read the count. Waiting under it would block a running task
    // that tries to add another one, and the wait would then stall on that task.
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    closed_ = true;
    count = pending_requests_->GetTaskCount();
  }
  // Cancel before telling: once the line is out, no queued task can still
  // start as if nothing happened.
  pending_requests_->CancelAll();
  if (count != 0) {
    TESK_LOG_INFO(kTaskSinkLogTag, "Finishing, canceling %llu tasks.", static_cast<unsigned long long>(count));
  }
  pending_requests_->CancelAllAndWait(kWaitPerTask);
}

client::CancellationToken TaskSink::AddTask(std::function<void(client::CancellationContext)> func,
                                            std::uint32_t priority, client::CancellationContext context) {
  // The work part is empty and func sits in the callback, which ignores its response, so func has
  // to look at context to learn of a cancellation.
  return AddTask([](client::CancellationContext) { return PlainResponse(); },
                 [func = std::move(func), context](PlainResponse) {
                   if (func) {
                     func(context);
                   }
                 },
                 priority, context);
}

void TaskSink::CancelTasks() { pending_requests_->CancelAll(); }

bool TaskSink::AddTaskImpl(const client::TaskContext& task, std::uint32_t priority) {
  if (!scheduler_) {
    task.Execute();
    return true;
  }
  return ScheduleTask(task, priority);
}

bool TaskSink::ScheduleTask(const client::TaskContext& task, std::uint32_t priority) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (closed_) {
    TESK_LOG_WARNING(kTaskSinkLogTag, "Attempt to add a task when the sink is already closed");
    return false;
  }
  // Registers the task as pending and queues it; a task the scheduler drops
  // unrun still completes, as cancelled.
  client::detail::ScheduleTask(scheduler_, pending_requests_, task, priority);
  return true;
}

void TaskSink::AnswerRefused(const client::TaskContext& task, client::CancellationContext& context) {
  // Cancelled first, so that the refused task finds its context cancelled when it runs here on the
  // calling thread.
  context.CancelOperation();
  task.Execute();
}

}  // namespace tesk::dataservice::read
