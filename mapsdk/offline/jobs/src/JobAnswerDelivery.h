#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <utility>

#include "mapsdk/datastore/common/CancelledResponse.h"
#include "mapsdk/datastore/common/Error.h"
#include "platform/core/thread/TaskFailure.h"
#include "platform/core/thread/TaskScheduler.h"

namespace tesk::quellan::datastore {

/// Gives a finished job's answer to its caller from a task on `scheduler`
/// (on the calling thread when there is none), so that the caller's callback
/// never runs inside the step that finished the job. The caller is answered
/// exactly once.
///
/// Out of memory while the delivery is made or queued is waited out for up
/// to about two seconds (the queueing tried again every millisecond).
/// After that, or when anything else is thrown, the answer is not lost:
/// the caller is then answered on the calling thread with kUnknown, the
/// cause logged under `log_tag` as an error naming `task`. Making that answer needs no memory. What the
/// callback itself throws is logged, never passed on.
template <typename Response>
void DeliverJobAnswer(const std::shared_ptr<thread::TaskScheduler>& scheduler,
                      std::function<void(Response)> callback, Response answer, const char* log_tag,
                      const char* task) {
  struct Delivery {
    Delivery(std::function<void(Response)> to, Response with) : callback(std::move(to)), answer(std::move(with)) {}

    void Give(Response response) {
      if (!given.exchange(true)) {
        callback(std::move(response));
      }
    }

    std::function<void(Response)> callback;
    Response answer;
    std::atomic<bool> given{false};
  };
  std::shared_ptr<Delivery> delivery;
  std::string unqueued;
  // A delivery that cannot be queued for want of memory is tried again for
  // a while before it is given here: a shortage often passes (a burst of
  // requests ends, another part of the process lets go of a buffer), and an
  // answer given on this thread runs inside the step that finished the job,
  // where a caller that waits for the job's other requests (its clean-up
  // does) would wait for answers that this thread has yet to deliver.
  constexpr int kQueueAttempts = 2000;
  constexpr std::chrono::milliseconds kQueuePause{1};
  for (int attempt = 1;; ++attempt) {
    try {
      // When this allocation fails, `callback` and `answer` are still here.
      if (!delivery) {
        delivery = std::make_shared<Delivery>(std::move(callback), std::move(answer));
      }
      auto deliver = [delivery, log_tag, task] {
        thread::RunOrFail(
            log_tag, task, [&] { delivery->Give(std::move(delivery->answer)); },
            [&](const std::string& cause) { delivery->Give(MakeThrownResponse<Response>(cause)); });
      };
      if (scheduler) {
        scheduler->EnqueueTask(std::move(deliver), thread::TaskScheduler::kDefaultPriority);
      } else {
        deliver();
      }
      return;
    } catch (const std::bad_alloc&) {
      if (!scheduler || attempt >= kQueueAttempts) {
        unqueued = thread::LogCaughtException(log_tag, task,
                                              "could not be queued, so its caller is answered an error here");
        break;
      }
      thread::NoteOutOfMemory();
    } catch (...) {
      unqueued =
          thread::LogCaughtException(log_tag, task, "could not be queued, so its caller is answered an error here");
      break;
    }
    std::this_thread::sleep_for(kQueuePause);
  }
  try {
    if (delivery) {
      delivery->Give(MakeThrownResponse<Response>(unqueued));
    } else if (callback) {
      callback(MakeThrownResponse<Response>(unqueued));
    }
  } catch (...) {
    thread::LogCaughtException(log_tag, task, "threw again while it answered its failure");
  }
}

}  // namespace tesk::quellan::datastore
