#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <new>

#include "mapsdk/datastore/common/SharedWaiters.h"
#include "platform/core/client/CancellationContext.h"
#include "platform/core/client/CancellationToken.h"
#include "tests/support/Gate.h"

namespace tesk::quellan::datastore {
namespace {
namespace shared_waiters_test {

using Waiters = SharedWaiters<std::function<void(int)>>;

}  // namespace shared_waiters_test

// A waiter's cancelled answer runs inside its caller's cancel (or inside
// Follow, for a caller cancelled already). An answer that throws (its
// continuation out of memory) is taken whole: nothing leaves the cancel,
// the waiter is answered once and gone, the work is cancelled as its last
// waiter left, and the caller's context has ended its cancel, so a step
// another thread starts on it afterwards is refused at once.
TEST(SharedWaitersTest, ACancelledAnswerThatThrowsLeavesTheCallersContextUsable) {
  for (const bool cancelled_before_follow : {false, true}) {
    SCOPED_TRACE(cancelled_before_follow ? "the caller cancelled before Follow" : "the caller cancels after Follow");
    auto waiters = std::make_shared<shared_waiters_test::Waiters>();
    int delivered = 0;
    const auto id = waiters->Join([&delivered](int) { ++delivered; });
    ASSERT_TRUE(id.has_value());
    client::CancellationContext caller;
    int cancelled_answers = 0;
    const auto throwing = [&cancelled_answers](std::function<void(int)>&) {
      ++cancelled_answers;
      throw std::bad_alloc();
    };
    bool threw = false;
    try {
      if (cancelled_before_follow) {
        caller.CancelOperation();
        waiters->Follow(*id, caller, throwing);
      } else {
        waiters->Follow(*id, caller, throwing);
        caller.CancelOperation();
      }
    } catch (...) {
      threw = true;
    }
    EXPECT_FALSE(threw) << "the cancelled answer's throw left the cancel";
    EXPECT_EQ(cancelled_answers, 1);
    EXPECT_EQ(waiters->GetWaiterCount(), 0U);
    EXPECT_TRUE(waiters->GetContext().IsCancelled()) << "the last waiter left, yet the work goes on";
    bool started = true;
    test::ReturnsWithin(
        [&] { started = caller.ExecuteOrCancelled([] { return client::CancellationToken(); }); },
        "a step started on the caller's context after its cancel");
    EXPECT_FALSE(started);
    waiters->Deliver([](shared_waiters_test::Waiters::Id, std::function<void(int)>& waiter) { waiter(1); });
    EXPECT_EQ(delivered, 0) << "a waiter that left was answered by the work too";
  }
}

// The last waiter to leave cancels the work, whose current operation may
// throw as it is cancelled (its token out of memory). The leaving waiter is
// answered cancelled all the same, nothing leaves its caller's cancel (which
// may run in a destructor), and the work stays closed to new callers.
TEST(SharedWaitersTest, AWorkCancelThatThrowsStillAnswersTheLeavingWaiter) {
  auto waiters = std::make_shared<shared_waiters_test::Waiters>();
  client::CancellationContext work = waiters->GetContext();
  int work_cancels = 0;
  ASSERT_TRUE(work.ExecuteOrCancelled([&work_cancels] {
    return client::CancellationToken([&work_cancels] {
      ++work_cancels;
      throw std::bad_alloc();
    });
  }));
  int delivered = 0;
  const auto id = waiters->Join([&delivered](int) { ++delivered; });
  ASSERT_TRUE(id.has_value());
  int cancelled_answers = 0;
  bool threw = false;
  {
    client::CancellationContext caller;
    waiters->Follow(*id, caller, [&cancelled_answers](std::function<void(int)>&) { ++cancelled_answers; });
    try {
      caller.CancelOperation();
    } catch (...) {
      threw = true;
    }
  }
  EXPECT_FALSE(threw) << "the work's cancel threw out of the caller's cancel";
  EXPECT_EQ(work_cancels, 1);
  EXPECT_EQ(cancelled_answers, 1) << "the leaving waiter was not answered";
  EXPECT_EQ(waiters->GetWaiterCount(), 0U);
  EXPECT_FALSE(waiters->Join([](int) {}).has_value()) << "a new caller joined work that every waiter left";
  waiters->Deliver([](shared_waiters_test::Waiters::Id, std::function<void(int)>& waiter) { waiter(1); });
  EXPECT_EQ(delivered, 0) << "a waiter that left was answered by the work too";
}

}  // namespace
}  // namespace tesk::quellan::datastore
