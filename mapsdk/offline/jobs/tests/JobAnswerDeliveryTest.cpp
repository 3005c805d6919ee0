#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "mapsdk/offline/jobs/CacheUpdateJob.h"
#include "mapsdk/offline/jobs/src/JobAnswerDelivery.h"
#include "mapsdk/offline/jobs/tests/RefusingScheduler.h"
#include "platform/core/thread/OutOfMemory.h"
#include "tests/support/ManualTaskScheduler.h"

namespace tesk::quellan::datastore {
namespace {

using Response = CacheUpdateJob::Response;

// A finished job's answer is given from a task of its own, never inside the
// step that finished the job: there a caller that waits for the job's other
// requests (its clean-up does) would wait for answers that the same thread
// has yet to deliver. A queue that cannot grow for a moment (a shortage that
// passes) delays the answer; only one that stays refused has it given on the
// calling thread, once, naming out of memory.
TEST(JobAnswerDeliveryTest, AQueueRefusedForAWhileStillAnswersFromItsTask) {
  struct Case {
    const char* name;
    int refusals;
    bool from_the_task;
  };
  const Case cases[] = {
      {"queued at once", 0, true},
      {"refused a few times, then queued", 5, true},
      {"refused for good", 1000000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto queue = std::make_shared<test::ManualTaskScheduler>();
    int refusals = c.refusals;
    auto scheduler = std::make_shared<job_test::RefusingScheduler>(queue, [&refusals] { return refusals-- > 0; });
    std::vector<Response> answers;
    DeliverJobAnswer<Response>(
        scheduler, [&answers](Response answer) { answers.push_back(std::move(answer)); },
        Response(Error::kNetworkConnectionError), "JobAnswerDeliveryTest", "The job's answer");
    if (c.from_the_task) {
      EXPECT_TRUE(answers.empty()) << "answered inside the step that finished the job";
      EXPECT_EQ(queue->RunAll(), 1u);
      ASSERT_EQ(answers.size(), 1u);
      EXPECT_EQ(answers[0].GetError(), Error::kNetworkConnectionError);
    } else {
      ASSERT_EQ(answers.size(), 1u);
      EXPECT_EQ(answers[0].GetError(), Error::kUnknown);
      EXPECT_TRUE(thread::NamesOutOfMemory(answers[0].GetReason())) << answers[0].GetReason();
      EXPECT_EQ(queue->RunAll(), 0u);
    }
  }
}

}  // namespace
}  // namespace tesk::quellan::datastore
