#pragma once

#include <cstdint>
#include <functional>

namespace tesk::thread {

/// Runs tasks in the background, higher priorities first.
///
/// Tasks that throw: a library task that meets an exception
/// (std::bad_alloc, a std::system_error for a thread the system refused,
/// anything) ends the request, job or load it served with an error, answered
/// once as a failed step of it would be, and the exception does not leave
/// the task. The place that queues a task makes sure of it, since the task
/// alone may not know its request: a TaskContext whose work throws answers
/// its callback an error (kUnknown, the cause in its message); a job's task
/// fails the job; a server's task answers its request (RunOrFail in
/// TaskFailure.h, and ScheduleTaskContext, do the catching). The cause is
/// logged as an error, out of memory and refused threads by name. So no
/// task is dropped unanswered, and no shutdown waits for an answer that
/// cannot come. A scheduler may still meet an exception from a caller's own
/// task: ThreadPoolTaskScheduler logs it and goes on.
///
/// Out of memory follows the same rule: the request, job or load whose
/// task, queuing, completion or answer's delivery meets std::bad_alloc is
/// answered once with an error; where giving that answer could itself need
/// memory, the error it gives needs none. Only where nobody can be answered
/// (work on a thread of the library's own: the HTTP driver, the network's
/// worker, a database's background work) does out of memory end the
/// process, at once, with one line naming it and where
/// (EndProcessOutOfMemory in TaskFailure.h). Never a hang, never an
/// anonymous terminate.
class TaskScheduler {
 public:
  using CallFuncType = std::function<void()>;
  static constexpr std::uint32_t kDefaultPriority = 500;

  virtual ~TaskScheduler() = default;

  virtual void EnqueueTask(CallFuncType&& task, std::uint32_t priority) = 0;
  virtual void EnqueueTask(CallFuncType&& task) { EnqueueTask(std::move(task), kDefaultPriority); }
};

}  // namespace tesk::thread
