#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "mapsdk/datastore/common/CancelledResponse.h"
#include "mapsdk/offline/jobs/CacheUpdateJob.h"
#include "mapsdk/offline/jobs/src/JobTaskGate.h"
#include "platform/core/thread/TaskFailure.h"

namespace tesk::quellan::datastore {

template <typename Answer>
void CacheUpdateJob::AddJobRequest(client::CancellationContext context,
                                   std::function<void(CacheUpdateJob&, std::function<void(Answer)>)> body,
                                   std::function<void(CacheUpdateJob&, Answer)> completion) {
  std::weak_ptr<CacheUpdateJob> weak = Weak();
  std::shared_ptr<JobTaskGate> gate = task_gate_;
  auto execute = [this, weak, gate, body = std::move(body)](std::function<void(Answer)> done) {
    auto answered = std::make_shared<std::atomic<bool>>(false);
    std::function<void(Answer)> answer = [done = std::move(done), answered](Answer value) {
      if (!answered->exchange(true)) {
        done(std::move(value));
      }
    };
    {
      std::lock_guard<std::mutex> lock(job_requests_mutex_);
      job_requests_.push_back([answer] { answer(Answer(Error::kRequestCancelled)); });
    }
    Enqueue([weak, gate, body, answer] {
      std::shared_ptr<CacheUpdateJob> job;  // released after the gate is left
      bool ran = false;
      // A step that throws fails as a step that answered an error would.
      thread::RunOrFail(
          "CacheUpdateJob", "A step of an update job",
          [&] {
            ran = gate->Run([&] {
              job = weak.lock();
              if (job) {
                body(*job, answer);
              }
            });
          },
          [&](const std::string& cause) { answer(MakeThrownResponse<Answer>(cause)); });
      if (!ran || !job) {
        answer(Answer(Error::kRequestCancelled));
      }
    });
    // The task is not interrupted by its step's context: a pause lets it
    // finish; Cleanup answers it instead when it has not run yet.
    return client::CancellationToken();
  };
  GetPendingContexts().Add<Answer>(
      std::move(context), std::move(execute),
      [weak, completion = std::move(completion)](Answer answer) {
        if (auto job = weak.lock()) {
          job->ContinueOrFail([&] { completion(*job, std::move(answer)); });
        }
      },
      client::CacheOnly);
}

}  // namespace tesk::quellan::datastore
