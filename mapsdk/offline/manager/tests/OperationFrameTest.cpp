/*
 * Exercises the handles and bookkeeping around an asynchronous operation: the context a caller
 * controls it with, the queued delivery of a refusal, and the registry that cancels requests.
 * Tasks sit in a manual scheduler until the test runs them, so a cancel can be placed exactly
 * between queueing and delivery. The registry tests race a finish function against a cancel on
 * purpose and count the answers, because a request must be answered once whichever comes first.
 */
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "mapsdk/offline/manager/CacheUpdateContext.h"
#include "mapsdk/offline/manager/OperationFrame.h"
#include "tests/support/ManualTaskScheduler.h"

namespace tesk::quellan::datastore {
namespace {
namespace operation_frame_cases {

using Response = client::ApiResponse<int, Error>;

TEST(CacheUpdateContextTest, EachOperationCallsItsOwnFunctionAndUnsetOnesDoNothing) {
  std::vector<std::string> calls;
  // The functions are passed in the order cancel, pause, resume, stop. Each records a different
  // word, so a swapped pair would show in the list.
  const CacheUpdateContext full = CacheUpdateContext::Create(
      [&calls] { calls.push_back("cancel"); },
      [&calls](bool optimize) { calls.push_back(optimize ? "pause optimize" : "pause"); },
      [&calls] { calls.push_back("resume"); }, [&calls] { calls.push_back("stop"); });
  full.Cancel();
  full.Pause(true);
  full.Pause(false);
  full.Resume();
  const CacheUpdateContext copy = full;  // copies share the functions
  copy.Stop();
  EXPECT_EQ(calls, (std::vector<std::string>{"cancel", "pause optimize", "pause", "resume", "stop"}));

  calls.clear();
  const CacheUpdateContext cancel_only =
      CacheUpdateContext::Create([&calls] { calls.push_back("cancel"); }, nullptr, nullptr, nullptr);
  const CacheUpdateContext nothing;
  // Both contexts get all four calls, yet a single "cancel" is recorded: the null functions of the
  // first and the default-constructed second are skipped instead of being invoked.
  for (const CacheUpdateContext* context : {&cancel_only, &nothing}) {
    context->Pause(true);
    context->Resume();
    context->Stop();
    context->Cancel();
  }
  EXPECT_EQ(calls, (std::vector<std::string>{"cancel"}));
}

// A refusal is delivered once from a task at 500; the context's Cancel
// reaches the task, which then delivers a cancelled outcome.
TEST(OperationFrameTest, ARefusalIsDeliveredOnceAndItsCancelReachesTheTask) {
  for (const bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "cancelled" : "not cancelled");
    auto pool = std::make_shared<test::ManualTaskScheduler>();
    auto pending = std::make_shared<client::PendingRequests>();
    std::vector<bool> outcomes;
    const CacheUpdateContext context = operation_frame::QueueRefusal(
        pool, pending, [&outcomes](const TaskOutcome& outcome) { outcomes.push_back(outcome.IsSuccessful()); });
    // The refusal is still queued here and has not been delivered inside QueueRefusal, which is
    // what leaves room for the cancel below.
    EXPECT_EQ(pool->PendingPriorities(), (std::deque<std::uint32_t>{500}));
    if (cancel) {
      context.Cancel();
    }
    pool->RunAll();
    // One element means one delivery. An uncancelled refusal reports a successful outcome, so the
    // expected list is {true} without the cancel and {false} with it.
    EXPECT_EQ(outcomes, (std::vector<bool>{!cancel}));
  }
}

// A closed registry answers the request callback at once, cancelled; an
// open one hands out a finish function that answers once.
TEST(OperationFrameTest, RegistrationAnswersExactlyOnce) {
  PendingContexts contexts;
  std::vector<Response> answers;
  auto finish = operation_frame::Register<Response>(
      contexts, client::CancellationContext(), operation_frame::RequestKind::kOnline,
      [&answers](Response response) { answers.push_back(response); });
  // Register returns an empty optional when it refuses, so this must hold before the function is
  // dereferenced.
  ASSERT_TRUE(finish.has_value());
  EXPECT_EQ(contexts.GetContextCount(), 1U);
  contexts.CancelAll();  // the cancel path wins ...
  (*finish)(Response(5));  // ... and the late answer is dropped
  ASSERT_EQ(answers.size(), 1U);
  EXPECT_EQ(answers[0].GetError(), Error::kRequestCancelled);

  answers.clear();
  // CancelAll above also closed the registry for good, so this registration is refused although
  // its kind survives going offline.
  const auto refused = operation_frame::Register<Response>(
      contexts, client::CancellationContext(), operation_frame::RequestKind::kSurvivesOffline,
      [&answers](Response response) { answers.push_back(response); });
  // With no finish function returned, the caller has nothing left to answer; Register has already
  // called the callback itself.
  EXPECT_FALSE(refused.has_value());
  ASSERT_EQ(answers.size(), 1U);
  EXPECT_EQ(answers[0].GetError(), Error::kRequestCancelled);
}

// Going offline cancels only the requests of kind 0.
TEST(OperationFrameTest, GoingOfflineCancelsOnlyOnlineRequests) {
  PendingContexts contexts;
  // The test keeps its own handles to the contexts it registers, and a cancel made through the
  // registry is visible through them.
  client::CancellationContext online;
  client::CancellationContext survives;
  const auto first = operation_frame::Register<Response>(contexts, online, operation_frame::RequestKind::kOnline,
                                                         [](Response) {});
  const auto second = operation_frame::Register<Response>(
      contexts, survives, operation_frame::RequestKind::kSurvivesOffline, [](Response) {});
  // Unlike CancelAll, this picks requests by kind and leaves the surviving one running.
  EXPECT_TRUE(contexts.CancelPending());
  EXPECT_TRUE(online.IsCancelled());
  EXPECT_FALSE(survives.IsCancelled());
  (*first)(Response(1));
  (*second)(Response(2));
  // Both finish functions have run by now, so neither the cancelled request nor the surviving one
  // may remain registered.
  EXPECT_EQ(contexts.GetContextCount(), 0U);
}

}  // namespace operation_frame_cases
}  // namespace
}  // namespace tesk::quellan::datastore
