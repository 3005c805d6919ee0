#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "mapsdk/datastore/common/PendingContexts.h"
#include "mapsdk/datastore/common/RequestCallbackImpl.h"
#include "mapsdk/datastore/common/RequestContext.h"
#include "mapsdk/datastore/common/ScheduleTask.h"
#include "mapsdk/offline/manager/CacheUpdateContext.h"
#include "platform/core/client/CancellationContext.h"
#include "platform/core/client/CancellationToken.h"
#include "platform/core/client/FetchOptions.h"
#include "platform/core/client/PendingRequests.h"
#include "platform/core/thread/TaskFailure.h"
#include "platform/core/thread/TaskScheduler.h"

/// The common way an operation of the offline-regions manager runs once it
/// has passed its guard: its request is registered with the manager's
/// request registry under a kind, finishes through one finish function, and
/// answers its caller from a delivery task on the manager's scheduler.
///
/// Exactly once: the request callback sits in a RequestCallbackImpl, whose
/// flag admits the first of the finish function and the registry's cancel
/// path; the later one is dropped. Delivery tasks run whatever their own
/// task outcome says, so a delivery cancelled before it ran still delivers
/// the answer it carries.
///
/// Threads: any. Register and the queue functions run on the caller's
/// thread; finish functions run on whichever thread completes the work;
/// delivery tasks on the scheduler (at once on the calling thread when there
/// is none). A Register that throws (out of memory) leaves nothing
/// registered and has called nothing.
namespace tesk::quellan::datastore::operation_frame {

/// The priority of every delivery, refusal and removal task.
constexpr std::uint32_t kDeliveryPriority = 500;

/// Whether going offline cancels a request: kOnline requests (map regions,
/// size estimates) are cancelled; kSurvivesOffline ones (prefetch, update,
/// removal and their cancellations) are not. The numbers are the kinds the
/// registry keeps.
enum class RequestKind : std::int32_t {
  kOnline = 0,
  kSurvivesOffline = 2,
};

/// The registry's fetch option that stands for the kind: the registry's
/// CancelPending leaves CacheOnly requests alone.
inline client::FetchOptions ToFetchOption(RequestKind kind) {
  return kind == RequestKind::kSurvivesOffline ? client::CacheOnly : client::OnlineIfNotFound;
}

/// Registers a request whose answer `request_callback` takes, and answers
/// its finish function: it forgets the request's operation token, runs the
/// request callback (unless the request was answered before), marks the
/// request finished and removes it from the registry. When the registry is
/// closed the request callback's cancel path runs now, on this thread, with
/// the cancelled answer, and no function is answered.
template <typename Response>
std::optional<std::function<void(Response)>> Register(PendingContexts& contexts,
                                                     const client::CancellationContext& context, RequestKind kind,
                                                     std::function<void(Response)> request_callback) {
  auto holder = std::make_shared<RequestCallbackImpl<Response>>(std::move(request_callback));
  const std::optional<RequestContext> request = contexts.AddContext(holder, context, ToFetchOption(kind));
  if (!request) {
    holder->Cancel();
    return std::nullopt;
  }
  try {
    return contexts.WrapCallback<Response>(*request, std::move(holder));
  } catch (...) {
    // Registered without a completion: nothing could ever end it, and the
    // registry's shutdown would wait for it for good.
    contexts.Abandon(*request);
    throw;
  }
}

/// Queues a task at the delivery priority that hands `response` to
/// `callback`, also when the task was cancelled before it ran. Answers the
/// task's token.
template <typename Response>
client::CancellationToken QueueDelivery(const std::shared_ptr<thread::TaskScheduler>& scheduler,
                                        const std::shared_ptr<client::PendingRequests>& pending,
                                        std::function<void(Response)> callback, Response response) {
  return ScheduleTask(
      scheduler, pending,
      [callback = std::move(callback), response = std::move(response)]() mutable {
        if (callback) {
          callback(std::move(response));
        }
      },
      kDeliveryPriority);
}

/// Queues the delivery of a refusal of a job-starting operation: `deliver`
/// runs once, in a task at the delivery priority, with the task's outcome
/// (a cancelled outcome when the context's Cancel came first; one that
/// names the cause, at once on this thread, when the task could not be
/// queued). Answers a context whose only operation, Cancel, cancels that
/// task, or an empty one when the context cannot be made (out of memory):
/// the delivery is queued by then, and its caller only cannot cancel it.
/// Throws nothing once `deliver` is made, so a caller that catches a throw
/// of the call knows that nothing was queued.
inline CacheUpdateContext QueueRefusal(const std::shared_ptr<thread::TaskScheduler>& scheduler,
                                       const std::shared_ptr<client::PendingRequests>& pending,
                                       std::function<void(const TaskOutcome&)> deliver) {
  const client::CancellationToken token = ScheduleTask(
      scheduler, pending,
      [deliver = std::move(deliver)](TaskOutcome outcome) {
        if (deliver) {
          deliver(outcome);
        }
      },
      kDeliveryPriority);
  try {
    return CacheUpdateContext::Create([token] { token.Cancel(); }, nullptr, nullptr, nullptr);
  } catch (...) {
    thread::LogCaughtException("CacheUpdateManager", "A refusal's handle",
                               "could not be made; the refusal is delivered without one");
    return CacheUpdateContext();
  }
}

/// The context of an accepted job: its operations reach the job through a
/// weak reference, so each does nothing once the job was released. Cancel is
/// the job's `Cancel(0)`, Stop its `Cancel(1)`; `pause(job, optimize)` and
/// `resume(job)` say how this kind of job takes the other two.
template <typename Job, typename Pause, typename Resume>
CacheUpdateContext MakeJobContext(const std::shared_ptr<Job>& job, Pause pause, Resume resume) {
  const std::weak_ptr<Job> weak = job;
  return CacheUpdateContext::Create(
      [weak] {
        if (const auto held = weak.lock()) {
          held->Cancel(0);
        }
      },
      [weak, pause](bool optimize) {
        if (const auto held = weak.lock()) {
          pause(*held, optimize);
        }
      },
      [weak, resume] {
        if (const auto held = weak.lock()) {
          resume(*held);
        }
      },
      [weak] {
        if (const auto held = weak.lock()) {
          held->Cancel(1);
        }
      });
}

}  // namespace tesk::quellan::datastore::operation_frame
