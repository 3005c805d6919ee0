#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <new>
#include <vector>

#include "mapsdk/offline/manager/src/OwedAnswer.h"

namespace tesk::quellan::datastore {
namespace {
namespace register_job_request_cases {

using Response = client::ApiResponse<int, Error>;

struct FakeJob {
  client::CancellationContext context;
  int cleanups = 0;
  client::CancellationContext GetCancellationContext() const { return context; }
  void Cleanup() { ++cleanups; }
};

// A job's end whose processing runs out of memory after it handed its
// completion on (a task queued with it, say) still answers the caller, at
// once and once: the copy it kept must not be what the caller waits for.
TEST(RegisterJobRequestTest, AnEndThatRunsOutOfMemoryAfterHandingItsCompletionOnAnswersOnce) {
  PendingContexts contexts;
  auto job = std::make_shared<FakeJob>();
  std::vector<Response> answers;
  int forgotten = 0;
  auto owed = std::make_shared<OwedAnswer<Response>>([&answers](Response response) { answers.push_back(response); });
  std::vector<std::function<void(Response)>> kept;
  std::optional<std::function<void(Response)>> finish = RegisterJobRequest<Response>(
      contexts, job, owed, [&forgotten] { ++forgotten; },
      [&kept](Response /*end*/, std::function<void(Response)> completion) {
        kept.push_back(std::move(completion));
        throw std::bad_alloc();
      },
      "The job's end");
  ASSERT_TRUE(finish);
  (*finish)(Response(7));
  ASSERT_EQ(answers.size(), 1U);
  EXPECT_FALSE(answers[0].IsSuccessful());
  EXPECT_EQ(answers[0].GetError(), Error::kUnknown);
  EXPECT_NE(answers[0].GetReason().find("out of memory"), std::string::npos) << answers[0].GetReason();
  EXPECT_EQ(forgotten, 1);
  EXPECT_EQ(job->cleanups, 1);

  kept.front()(Response(8));  // the copy handed on, run late
  kept.clear();
  EXPECT_EQ(answers.size(), 1U);
  EXPECT_EQ(forgotten, 1);
}

}  // namespace register_job_request_cases
}  // namespace
}  // namespace tesk::quellan::datastore
