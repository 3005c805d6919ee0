#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "mapsdk/offline/jobs/CacheUpdateJob.h"
#include "mapsdk/offline/jobs/JobAnswerDelivery.h"
#include "mapsdk/offline/jobs/tests/RefusingScheduler.h"
#include "tests/support/Gate.h"
#include "tests/support/ManualTaskScheduler.h"
#include "tests/support/RefusedAllocations.h"

namespace tesk::quellan::datastore {
namespace {

using Response = CacheUpdateJob::Response;

// A caller's scheduler that copies each task into its queue (`queue.push(task)`),
// leaving the one it was handed to its caller.
class CopyingScheduler : public thread::TaskScheduler {
 public:
  explicit CopyingScheduler(std::shared_ptr<thread::TaskScheduler> inner) : inner_(std::move(inner)) {}

  using thread::TaskScheduler::EnqueueTask;
  void EnqueueTask(CallFuncType&& task, std::uint32_t priority) override {
    const CallFuncType& handed = task;
    inner_->EnqueueTask(CallFuncType(handed), priority);
  }

 private:
  std::shared_ptr<thread::TaskScheduler> inner_;
};

// A finished job's answer is given from a task of its own, never inside the
// step that finished the job: there a caller that waits for the job's other
// requests (its clean-up does) would wait for answers that the same thread
// has yet to deliver. A scheduler that does not take that task, even when
// the delivering thread can have no memory at all, has the job's own answer
// given once by a thread of the library's own, and the delivering thread
// returns at once: nobody waits for memory, nobody is told "out of memory"
// of a job that ended otherwise. So is an answer whose task a closing
// scheduler drops, also when the scheduler queued a copy of the task.
TEST(JobAnswerDeliveryTest, TheJobsOwnAnswerIsGivenOnceAndNeverOnTheFinishingThread) {
  struct Case {
    const char* name;
    bool refused;
    bool no_memory;
    bool dropped;  // by a scheduler that closes
    bool copied;   // the scheduler queues a copy of the task
  };
  const Case cases[] = {
      {"queued", false, false, false, false},
      {"queued, then dropped unrun", false, false, true, false},
      {"the queue refused", true, false, false, false},
      {"the queue refused, no memory at all on the delivering thread", true, true, false, false},
      {"copied", false, false, false, true},
      {"copied, then dropped unrun", false, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto queue = std::make_shared<test::ManualTaskScheduler>();
    std::shared_ptr<thread::TaskScheduler> inner = queue;
    if (c.copied) {
      inner = std::make_shared<CopyingScheduler>(queue);
    }
    const bool refused = c.refused;
    auto scheduler = std::make_shared<job_test::RefusingScheduler>(inner, [refused] { return refused; });
    JobAnswerDelivery<Response> delivery(scheduler, "JobAnswerDeliveryTest", "The job's answer");

    test::Gate delivered;  // the delivering thread has returned
    test::Gate answered;
    std::mutex mutex;
    std::vector<Response> answers;
    std::optional<std::thread::id> answered_on;
    JobAnswerDelivery<Response>::Callback callback = [&](Response answer) {
      delivered.Wait();
      {
        std::lock_guard<std::mutex> lock(mutex);
        answers.push_back(std::move(answer));
        answered_on = std::this_thread::get_id();
      }
      answered.Open();
    };
    {
      std::optional<test::RefusedAllocations> no_memory;
      if (c.no_memory) {
        no_memory.emplace(0);
      }
      delivery.Deliver(std::move(callback), Response(Error::kNetworkConnectionError));
    }
    delivered.Open();
    if (c.dropped) {
      queue->Clear();
    }
    EXPECT_EQ(queue->RunAll(), c.refused || c.dropped ? 0u : 1u);
    ASSERT_TRUE(answered.Wait()) << "never answered";
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].GetError(), Error::kNetworkConnectionError) << answers[0].GetReason();
    if (c.refused || c.dropped) {
      EXPECT_NE(answered_on, std::this_thread::get_id()) << "answered inside the step that finished the job";
    }
  }
}

// An answer that the library's own thread gives may wait for another job's
// answer, as a caller's callback waits on a future: that answer comes all
// the same, as it would from a scheduler of threads enough, and so does one
// that the second waits for in turn.
TEST(JobAnswerDeliveryTest, ACourierAnswerThatWaitsForAnotherJobsAnswerGetsIt) {
  constexpr std::size_t kJobs = 3;  // each answer but the last waits for the next one
  auto queue = std::make_shared<test::ManualTaskScheduler>();
  auto scheduler = std::make_shared<job_test::RefusingScheduler>(queue, [] { return true; });
  std::vector<std::unique_ptr<JobAnswerDelivery<Response>>> deliveries;
  for (std::size_t i = 0; i < kJobs; ++i) {
    deliveries.push_back(
        std::make_unique<JobAnswerDelivery<Response>>(scheduler, "JobAnswerDeliveryTest", "The job's answer"));
  }
  test::Gate answered[kJobs];
  test::Gate returned[kJobs];
  std::atomic<bool> heard_next[kJobs] = {};
  for (std::size_t i = 0; i < kJobs; ++i) {
    deliveries[i]->Deliver(
        [&, i](Response /*answer*/) {
          answered[i].Open();
          if (i + 1 < kJobs) {
            heard_next[i].store(answered[i + 1].Wait());
          }
          returned[i].Open();
        },
        Response(Error::kNetworkConnectionError));
  }
  for (std::size_t i = 0; i < kJobs; ++i) {
    SCOPED_TRACE("job " + std::to_string(i));
    // Longer than an answer's own wait, so that one that waited in vain
    // still returns before the test's locals go.
    ASSERT_TRUE(returned[i].Wait(std::chrono::seconds(40))) << "an answer never came";
    if (i + 1 < kJobs) {
      EXPECT_TRUE(heard_next[i].load()) << "the next job's answer waited for this one";
    }
  }
  EXPECT_EQ(queue->Pending(), 0u);
}

}  // namespace
}  // namespace tesk::quellan::datastore
