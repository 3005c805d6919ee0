#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <thread>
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

// A finished job's answer is given from a task of its own, never inside the
// step that finished the job: there a caller that waits for the job's other
// requests (its clean-up does) would wait for answers that the same thread
// has yet to deliver. A scheduler that does not take that task, even when
// the delivering thread can have no memory at all, has the job's own answer
// given once by a thread of the library's own, and the delivering thread
// returns at once: nobody waits for memory, nobody is told "out of memory"
// of a job that ended otherwise. So is an answer whose task a closing
// scheduler drops.
TEST(JobAnswerDeliveryTest, TheJobsOwnAnswerIsGivenOnceAndNeverOnTheFinishingThread) {
  struct Case {
    const char* name;
    bool refused;
    bool no_memory;
    bool dropped;  // by a scheduler that closes
  };
  const Case cases[] = {
      {"queued", false, false, false},
      {"queued, then dropped unrun", false, false, true},
      {"the queue refused", true, false, false},
      {"the queue refused, no memory at all on the delivering thread", true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto queue = std::make_shared<test::ManualTaskScheduler>();
    const bool refused = c.refused;
    auto scheduler = std::make_shared<job_test::RefusingScheduler>(queue, [refused] { return refused; });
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

}  // namespace
}  // namespace tesk::quellan::datastore
