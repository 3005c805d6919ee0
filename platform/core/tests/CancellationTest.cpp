#include <gtest/gtest.h>

#include <thread>

#include "platform/core/client/CancellationContext.h"
#include "platform/core/client/CancellationToken.h"
#include "platform/core/thread/Condition.h"
#include "tests/support/Gate.h"

namespace {
using tesk::client::CancellationContext;
using tesk::client::CancellationToken;
using namespace std::chrono_literals;

TEST(CancellationTest, EmptyTokenCancelsNothing) {
  CancellationToken token;
  token.Cancel();
  int calls = 0;
  CancellationToken counting([&] { ++calls; });
  CancellationToken copy = counting;
  copy.Cancel();
  EXPECT_EQ(calls, 1);
}

TEST(CancellationTest, StepsAfterCancelAreRefused) {
  CancellationContext context;
  const CancellationContext copy = context;  // copied before the cancellation
  int step_cancels = 0;
  EXPECT_TRUE(context.ExecuteOrCancelled([&] { return CancellationToken([&] { ++step_cancels; }); }));
  EXPECT_FALSE(copy.IsCancelled());

  context.CancelOperation();
  context.CancelOperation();
  EXPECT_EQ(step_cancels, 1);
  EXPECT_TRUE(copy.IsCancelled());

  bool executed = false;
  bool cancelled = false;
  EXPECT_FALSE(context.ExecuteOrCancelled(
      [&] {
        executed = true;
        return CancellationToken();
      },
      [&] { cancelled = true; }));
  EXPECT_FALSE(executed);
  EXPECT_TRUE(cancelled);
  EXPECT_FALSE(context.ExecuteOrCancelled(nullptr, nullptr));
}

TEST(CancellationTest, EmptyExecuteKeepsTheRunningStep) {
  CancellationContext context;
  int step_cancels = 0;
  context.ExecuteOrCancelled([&] { return CancellationToken([&] { ++step_cancels; }); });
  EXPECT_TRUE(context.ExecuteOrCancelled(nullptr));
  // A later step replaces the earlier one without cancelling it.
  int second_cancels = 0;
  context.ExecuteOrCancelled([&] { return CancellationToken([&] { ++second_cancels; }); });
  context.CancelOperation();
  EXPECT_EQ(step_cancels, 0);
  EXPECT_EQ(second_cancels, 1);
}

TEST(CancellationTest, StepsMayCallBackIntoTheirContext) {
  CancellationContext context;
  CancellationContext child;
  // The step's token cancels a child context and asks the parent, on the
  // same thread and under the parent's lock.
  context.ExecuteOrCancelled([&] {
    EXPECT_FALSE(context.IsCancelled());
    return CancellationToken([&] {
      EXPECT_TRUE(context.ExecuteOrCancelled(nullptr));
      child.CancelOperation();
    });
  });
  context.CancelOperation();
  EXPECT_TRUE(child.IsCancelled());
}

TEST(CancellationTest, ATokenThatReplacesItselfWhileCancelledStaysAlive) {
  // An operation answered from its own cancel function forgets its token
  // through the same context; the running function must survive that.
  CancellationContext context;
  auto state = std::make_shared<int>(0);
  context.ExecuteOrCancelled([&context, state] {
    return CancellationToken([&context, state] {
      context.ExecuteOrCancelled([] { return CancellationToken(); });
      ++*state;  // reads the function's own capture after the replacement
    });
  });
  std::weak_ptr<int> weak = state;
  state.reset();
  context.CancelOperation();
  EXPECT_TRUE(context.IsCancelled());
  EXPECT_TRUE(weak.expired());
}

TEST(CancellationTest, CancelWaitsForAStepBeingStarted) {
  CancellationContext context;
  tesk::test::Gate step_entered;
  tesk::test::Gate release_step;
  bool token_cancelled = false;
  std::thread starter([&] {
    context.ExecuteOrCancelled([&] {
      step_entered.Open();
      release_step.Wait();
      return CancellationToken([&] { token_cancelled = true; });
    });
  });
  ASSERT_TRUE(step_entered.Wait());
  std::thread canceller([&] { context.CancelOperation(); });
  std::this_thread::sleep_for(20ms);
  release_step.Open();
  starter.join();
  canceller.join();
  EXPECT_TRUE(token_cancelled);
}

TEST(CancellationTest, MovedFromContextIsNeverCancelled) {
  CancellationContext context;
  CancellationContext moved = std::move(context);
  context.CancelOperation();  // NOLINT(bugprone-use-after-move): the moved-from state is defined
  EXPECT_FALSE(context.IsCancelled());
  bool executed = false;
  EXPECT_TRUE(context.ExecuteOrCancelled([&] {
    executed = true;
    return CancellationToken();
  }));
  EXPECT_FALSE(executed);
  EXPECT_FALSE(moved.IsCancelled());
}

TEST(ConditionTest, WaitConsumesTheSignal) {
  tesk::thread::Condition condition;
  EXPECT_FALSE(condition.Wait(0ms));
  condition.Notify();
  EXPECT_TRUE(condition.Wait(1000ms));
  EXPECT_FALSE(condition.Wait(0ms));

  std::thread notifier([&] {
    std::this_thread::sleep_for(10ms);
    condition.Notify();
  });
  EXPECT_TRUE(condition.Wait(10s));
  notifier.join();
}

}  // namespace
