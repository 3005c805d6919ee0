#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/core/client/ApiError.h"
#include "platform/core/client/ApiResponse.h"
#include "platform/core/client/CancellationContext.h"
#include "platform/core/client/PendingRequests.h"
#include "platform/core/client/ScheduleTaskContext.h"
#include "platform/core/thread/ThreadPoolTaskScheduler.h"
#include "tests/support/RefusedAllocations.h"

namespace tesk::client {
namespace {

using Answer = ApiResponse<int, ApiError>;

// What a request's caller saw. Recording an answer allocates nothing: an
// answer given inline, with memory still refused, is recorded as well.
struct Seen {
  std::atomic<int> answers{0};
  std::atomic<bool> worked{false};
  std::optional<Answer> answer;
};

// Waits until every task queued on the one worker before it has run.
void Drain(thread::ThreadPoolTaskScheduler& scheduler) {
  std::atomic<bool> drained{false};
  scheduler.EnqueueTask([&drained] { drained = true; });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!drained && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  ASSERT_TRUE(drained);
}

// Memory runs out at each allocation of starting a request in turn (making
// its context, joining the pending set, queuing it on the pool): the call
// throws nothing, and the caller hears one answer: the work's when the task
// was queued, otherwise an error that names out of memory, never the
// "Cancelled" that a pause would take for its own. Nothing stays pending.
TEST(UnqueuedTaskTest, ARequestThatCannotBeQueuedAnswersOutOfMemoryOnceAndThrowsNothing) {
  auto scheduler = std::make_shared<thread::ThreadPoolTaskScheduler>(1);
  auto pending = std::make_shared<PendingRequests>();
  bool queued = false;
  for (std::size_t allowed = 0; !queued && allowed < 200; ++allowed) {
    SCOPED_TRACE("allocations allowed: " + std::to_string(allowed));
    Seen seen;
    bool refused = false;
    {
      const test::RefusedAllocations limit(allowed);
      EXPECT_NO_THROW(ScheduleTaskContext(
          scheduler, pending,
          [&seen](CancellationContext) {
            seen.worked = true;
            return Answer(7);
          },
          [&seen](Answer answer) {
            seen.answer.emplace(std::move(answer));
            ++seen.answers;
          }));
      refused = limit.AnyRefused();
    }
    Drain(*scheduler);
    queued = !refused;
    ASSERT_EQ(seen.answers.load(), 1);
    EXPECT_EQ(pending->GetTaskCount(), 0u);
    if (queued) {
      EXPECT_TRUE(seen.worked);
      ASSERT_TRUE(seen.answer->IsSuccessful());
      EXPECT_EQ(seen.answer->GetResult(), 7);
      continue;
    }
    // Refused before the pool took it, or inside the pool's queuing: the
    // work never ran and the answer is the error, once.
    EXPECT_FALSE(seen.worked);
    ASSERT_FALSE(seen.answer->IsSuccessful());
    EXPECT_EQ(seen.answer->GetError().GetErrorCode(), ErrorCode::kUnknown);
    EXPECT_NE(seen.answer->GetError().GetMessage().find("out of memory"), std::string::npos)
        << seen.answer->GetError().GetMessage();
  }
  EXPECT_TRUE(queued) << "the request was never queued";
}

// The callback of a job's step holds a weak pointer to its job and a copy
// of the error it hands on. A const local captured by copy stays const in
// the callback, so moving the callback copies the error's text, which needs
// memory of its own. Memory runs out at each allocation in turn, from the
// callback's own copy on: the callback reaches its job once, with every
// capture whole, never emptied by a move that broke off halfway.
TEST(UnqueuedTaskTest, ACallbackWhoseMoveNeedsMemoryReachesItsOwnerOnceWhereverMemoryRunsOut) {
  auto scheduler = std::make_shared<thread::ThreadPoolTaskScheduler>(1);
  auto pending = std::make_shared<PendingRequests>();
  const auto job = std::make_shared<int>(0);
  const ApiError cause(ErrorCode::kUnknown, "a reason far too long to be kept inside the text itself");
  bool queued = false;
  for (std::size_t allowed = 1; !queued && allowed < 200; ++allowed) {
    SCOPED_TRACE("allocations allowed: " + std::to_string(allowed));
    std::atomic<int> reached{0};
    std::atomic<int> lost{0};
    bool refused = false;
    {
      std::weak_ptr<int> weak = job;
      const test::RefusedAllocations limit(allowed);
      EXPECT_NO_THROW(ScheduleTaskContext(
          scheduler, pending, [](CancellationContext) { return Answer(7); },
          [weak, cause, &reached, &lost](const Answer&) {
            ++(weak.lock() && !cause.GetMessage().empty() ? reached : lost);
          }));
      refused = limit.AnyRefused();
    }
    Drain(*scheduler);
    queued = !refused;
    EXPECT_EQ(reached.load(), 1);
    EXPECT_EQ(lost.load(), 0);
    EXPECT_EQ(pending->GetTaskCount(), 0u);
  }
  EXPECT_TRUE(queued) << "the request was never queued";
}

}  // namespace
}  // namespace tesk::client
