/*
 * Checks when a PatchingPrewarmGatherer, told how many answers to expect, calls its callback and
 * with what. A table of answer sequences covers success, failures that count as done and failures
 * that end it early. Two further tests set it against a MultiRequestJoin, which waits for its last
 * part, and follow it through a cancel.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "mapsdk/datastore/common/MultiRequestJoin.h"
#include "mapsdk/datastore/common/MultiRequestResult.h"
#include "mapsdk/offline/jobs/PatchingPrewarmGatherer.h"

namespace tesk::quellan::datastore {
namespace {
namespace prewarm_gatherer_test {

using Response = PatchingPrewarmGatherer::Response;

// Counts the calls as well as keeping the answer, so that a second completion shows up even if it
// carries the same result.
struct Outcome {
  int calls = 0;
  std::optional<Response> answer;
};

Response Ok() { return Response(client::ApiNoResult{}); }

// Not-found and incomplete-data answers count towards the total like successes; another error
// completes the gatherer at once, and later answers change nothing.
TEST(PatchingPrewarmGathererTest, CompletesOnceAfterAllOrAtTheFirstRealFailure) {
  struct Case {
    const char* name;
    std::vector<Response> answers;
    std::size_t complete_after;  // answers given when it completed
    Error error;                 // kNone: success
    std::string reason;          // the deciding failure's, handed on
  };
  const std::vector<Case> cases = {
      {"three successes", {Ok(), Ok(), Ok()}, 3, Error::kNone, ""},
      {"nothing to patch counts as done",
       {Response(Error::kNotFound), Ok(), Response(Error::kIncompleteData)},
       3,
       Error::kNone,
       ""},
      {"first real failure decides", {Ok(), Response(Error::kCacheIO), Response(Error::kUnknown)}, 2, Error::kCacheIO,
       ""},
      {"a cancelled request fails it", {Response(Error::kRequestCancelled), Ok(), Ok()}, 1, Error::kRequestCancelled,
       ""},
      {"the failure's reason is kept",
       {Response(Error::kUnknown, std::string("out of memory (std::bad_alloc)")), Ok(), Ok()},
       1,
       Error::kUnknown,
       "out of memory (std::bad_alloc)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome outcome;
    PatchingPrewarmGatherer gatherer(
        [&outcome](Response answer) {
          ++outcome.calls;
          outcome.answer = answer;
        },
        3);
    for (std::size_t i = 0; i < c.answers.size(); ++i) {
      // At this point i answers have been given. With complete_after 2, the count must be 0 before
      // answers 0 and 1, and 1 before answer 2. A case that completes with its last answer is
      // caught by the check after the loop.
      EXPECT_EQ(outcome.calls, i < c.complete_after ? 0 : 1) << "before answer " << i;
      gatherer.AddResult(c.answers[i]);
    }
    // Asserted, since the lines below dereference the answer.
    ASSERT_EQ(outcome.calls, 1);
    EXPECT_EQ(outcome.answer->IsSuccessful(), c.error == Error::kNone);
    if (c.error != Error::kNone) {
      EXPECT_EQ(outcome.answer->GetError(), c.error);
      EXPECT_EQ(outcome.answer->GetReason(), c.reason);
    }
  }
}

TEST(PatchingPrewarmGathererTest, UnlikeTheMultiRequestJoinAFailureDoesNotWaitForTheRest) {
  using Join = MultiRequestJoin<MultiRequestResult<client::ApiNoResult>>;
  int join_calls = 0;
  Join join([&join_calls](Join::Response) { ++join_calls; }, 2, Join::Rule::kEverySuccess, "test");
  int gatherer_calls = 0;
  PatchingPrewarmGatherer gatherer([&gatherer_calls](Response) { ++gatherer_calls; }, 2);
  // Both get one failure out of two expected parts.
  join.Fail(0, Error::kCacheIO, "");
  gatherer.AddResult(Response(Error::kCacheIO));
  EXPECT_EQ(join_calls, 0);  // the join answers after its last part
  EXPECT_EQ(gatherer_calls, 1);
}

// Cancel reaches the tokens but does not call the callback itself; that is left to a request that
// ends in an error.
TEST(PatchingPrewarmGathererTest, CancelCancelsTokensAndStopsCountingSuccesses) {
  int calls = 0;
  PatchingPrewarmGatherer gatherer([&calls](Response) { ++calls; }, 1);
  int cancelled = 0;
  gatherer.AddCancellationToken(client::CancellationToken([&cancelled] { ++cancelled; }));
  gatherer.Cancel();
  EXPECT_EQ(cancelled, 1);
  gatherer.AddCancellationToken(client::CancellationToken([&cancelled] { ++cancelled; }));
  EXPECT_EQ(cancelled, 2);  // a token that comes late is cancelled at once
  // One answer was expected and this is it, yet after a cancel a success no longer completes the
  // gatherer.
  gatherer.AddResult(Ok());
  EXPECT_EQ(calls, 0);
  gatherer.AddResult(Response(Error::kRequestCancelled));
  EXPECT_EQ(calls, 1);
}

}  // namespace prewarm_gatherer_test
}  // namespace
}  // namespace tesk::quellan::datastore
