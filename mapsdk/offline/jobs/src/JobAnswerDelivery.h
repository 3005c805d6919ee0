#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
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
/// Out of memory (or anything else thrown) while the delivery is made or
/// queued does not lose the answer: the caller is then answered on the
/// calling thread with kUnknown, the cause logged under `log_tag` as an
/// error naming `task`. Making that answer needs no memory. What the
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
  try {
    // When this allocation fails, `callback` and `answer` are still here.
    delivery = std::make_shared<Delivery>(std::move(callback), std::move(answer));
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
  } catch (...) {
    unqueued =
        thread::LogCaughtException(log_tag, task, "could not be queued, so its caller is answered an error here");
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
