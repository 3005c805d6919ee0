#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <new>
#include <thread>

#include "platform/core/client/CancellationContext.h"
#include "platform/core/client/CancellationToken.h"
#include "platform/core/thread/Condition.h"
#include "tests/support/CancelPauses.h"
#include "tests/support/Gate.h"
#include "tests/support/RefusedAllocations.h"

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
  // The step's start and its token call back into the context on the same
  // thread; from inside the cancel the context already reads as cancelled,
  // so nothing started there could outlive it.
  context.ExecuteOrCancelled([&] {
    EXPECT_FALSE(context.IsCancelled());
    EXPECT_TRUE(context.ExecuteOrCancelled(nullptr));
    return CancellationToken([&] {
      EXPECT_TRUE(context.IsCancelled());
      EXPECT_FALSE(context.ExecuteOrCancelled([] { return CancellationToken(); }));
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

TEST(CancellationTest, ACancelDuringAStartReturnsAndTheStarterCancelsTheStep) {
  CancellationContext context;
  tesk::test::Gate step_entered;
  tesk::test::Gate release_step;
  std::atomic<int> token_cancels{0};
  bool started = false;
  std::thread starter([&] {
    started = context.ExecuteOrCancelled([&] {
      step_entered.Open();
      EXPECT_TRUE(release_step.Wait());
      return CancellationToken([&] { ++token_cancels; });
    });
  });
  ASSERT_TRUE(step_entered.Wait());
  tesk::test::ReturnsWithin([&] { context.CancelOperation(); }, "a cancel while a step is starting");
  EXPECT_TRUE(context.IsCancelled());
  EXPECT_EQ(token_cancels.load(), 0);
  release_step.Open();
  starter.join();
  EXPECT_TRUE(started);
  EXPECT_EQ(token_cancels.load(), 1);
  context.CancelOperation();
  EXPECT_EQ(token_cancels.load(), 1);
}

// A step that begins (on another thread, as an answer of the first) while
// an earlier step is still starting is the one a cancel must reach: the
// earlier start ending later does not put its own token back over it.
TEST(CancellationTest, AStepBegunWhileAnEarlierOneStartsKeepsItsToken) {
  CancellationContext context;
  tesk::test::Gate first_entered;
  tesk::test::Gate release_first;
  std::atomic<int> first_cancels{0};
  std::atomic<int> second_cancels{0};
  std::thread first([&] {
    context.ExecuteOrCancelled([&] {
      first_entered.Open();
      EXPECT_TRUE(release_first.Wait());
      return CancellationToken([&] { ++first_cancels; });
    });
  });
  ASSERT_TRUE(first_entered.Wait());
  tesk::test::ReturnsWithin(
      [&] { EXPECT_TRUE(context.ExecuteOrCancelled([&] { return CancellationToken([&] { ++second_cancels; }); })); },
      "a step started while another starts");
  release_first.Open();
  first.join();
  context.CancelOperation();
  EXPECT_EQ(second_cancels.load(), 1);
  EXPECT_EQ(first_cancels.load(), 0);
}

// Two nested operations: the inner one answers into the outer one while it
// is being started, and at that moment a cancel of the outer one reaches the
// inner one through its token. Neither waits for the other.
TEST(CancellationTest, ContextsAnsweringIntoEachOtherNeverWaitForEachOther) {
  CancellationContext outer;
  CancellationContext inner;
  std::atomic<int> inner_step_cancels{0};
  // The outer operation's step is the inner operation.
  outer.ExecuteOrCancelled(
      [inner]() mutable { return CancellationToken([inner]() mutable { inner.CancelOperation(); }); });
  tesk::test::Gate inner_starting;
  tesk::test::Gate release_inner;
  bool outer_step_refused = false;
  std::thread answering([&] {
    inner.ExecuteOrCancelled([&] {
      inner_starting.Open();
      EXPECT_TRUE(release_inner.Wait());
      // The inner operation answers at once: the outer one forgets its step.
      outer_step_refused = !outer.ExecuteOrCancelled([] { return CancellationToken(); });
      return CancellationToken([&] { ++inner_step_cancels; });
    });
  });
  ASSERT_TRUE(inner_starting.Wait());
  tesk::test::ReturnsWithin([&] { outer.CancelOperation(); }, "cancelling the outer operation");
  EXPECT_TRUE(inner.IsCancelled());
  release_inner.Open();
  answering.join();
  EXPECT_TRUE(outer_step_refused);
  EXPECT_EQ(inner_step_cancels.load(), 1);
}

// A step ends (its owner resets the context, finds it cancelled and frees
// what the step's token touches) while a cancel of that token is running on
// another thread: the reset returns only once that cancel has ended. The
// cancel in flight is either the context's own cancel or the late cancel of
// a starter that the context's cancel met. A token that re-enters its
// context through another context on its own thread does not wait for
// itself.
TEST(CancellationTest, OnceAStepEndedNoCancelOfItsTokenIsStillRunning) {
  for (const bool starter_cancels : {false, true}) {
    SCOPED_TRACE(starter_cancels ? "a starter's late cancel" : "the context's cancel");
    tesk::test::CancelPauses pauses;
    CancellationContext context;
    auto touched = std::make_unique<std::atomic<int>>(0);
    std::atomic<int>* state = touched.get();
    tesk::test::Gate token_running;
    tesk::test::Gate release_token;
    const auto make_token = [&] {
      return CancellationToken([&, state] {
        token_running.Open();
        EXPECT_TRUE(release_token.Wait());
        state->store(1);
      });
    };
    tesk::test::Gate in_start;
    tesk::test::Gate release_start;
    std::thread starter;
    std::thread canceller;
    if (starter_cancels) {
      starter = std::thread([&] {
        context.ExecuteOrCancelled([&] {
          in_start.Open();
          EXPECT_TRUE(release_start.Wait());
          return make_token();
        });
      });
      ASSERT_TRUE(in_start.Wait());
      context.CancelOperation();
      release_start.Open();
    } else {
      context.ExecuteOrCancelled(make_token);
      canceller = std::thread([&] { context.CancelOperation(); });
    }
    ASSERT_TRUE(token_running.Wait());

    // Opened by a thread about to wait for the cancel in flight, or by the
    // owner once it (wrongly) went on without waiting.
    tesk::test::Gate& settled = pauses.waiting_for_cancel;
    int seen_at_return = -1;
    std::thread owner([&] {
      EXPECT_FALSE(context.ExecuteOrCancelled([] { return CancellationToken(); }));
      seen_at_return = state->load();
      touched.reset();
      settled.Open();
    });
    ASSERT_TRUE(settled.Wait());
    release_token.Open();
    owner.join();
    if (starter.joinable()) {
      starter.join();
    }
    if (canceller.joinable()) {
      canceller.join();
    }
    EXPECT_EQ(seen_at_return, 1);
  }

  // Re-entry through another context on the cancelling thread.
  CancellationContext first;
  CancellationContext second;
  second.ExecuteOrCancelled([&] {
    return CancellationToken([&] { EXPECT_FALSE(first.ExecuteOrCancelled([] { return CancellationToken(); })); });
  });
  first.ExecuteOrCancelled([&] { return CancellationToken([&] { second.CancelOperation(); }); });
  tesk::test::ReturnsWithin([&] { first.CancelOperation(); }, "a token re-entering its context");
  EXPECT_TRUE(second.IsCancelled());
}

// A cancel runs when memory has run out (a server that ends cancels every
// request it holds): it allocates nothing, so the running step's token is
// cancelled and the cancel ends, instead of the context being marked
// cancelled with its step never told.
TEST(CancellationTest, ACancelWithoutMemoryCancelsTheRunningStep) {
  CancellationContext context;
  int token_cancels = 0;
  ASSERT_TRUE(context.ExecuteOrCancelled([&] { return CancellationToken([&] { ++token_cancels; }); }));
  bool threw = false;
  {
    const tesk::test::RefusedAllocations no_memory(0);
    try {
      context.CancelOperation();
    } catch (const std::bad_alloc&) {
      threw = true;
    }
  }
  EXPECT_FALSE(threw);
  EXPECT_EQ(token_cancels, 1);
  EXPECT_TRUE(context.IsCancelled());
  // Another thread's later step is refused at once: no cancel is left in flight.
  bool started = true;
  tesk::test::ReturnsWithin([&] { started = context.ExecuteOrCancelled([] { return CancellationToken(); }); },
                            "a step after a cancel without memory");
  EXPECT_FALSE(started);
}

// A token whose cancel throws (its answer out of memory) lets the throw out
// of the cancel, but the cancel has ended: a step that begins on another
// thread afterwards is refused at once instead of waiting for good.
TEST(CancellationTest, ACancelWhoseTokenThrowsStillEnds) {
  CancellationContext context;
  ASSERT_TRUE(context.ExecuteOrCancelled([] { return CancellationToken([] { throw std::bad_alloc(); }); }));
  EXPECT_THROW(context.CancelOperation(), std::bad_alloc);
  EXPECT_TRUE(context.IsCancelled());
  bool started = true;
  bool cancelled = false;
  tesk::test::ReturnsWithin(
      [&] {
        started = context.ExecuteOrCancelled([] { return CancellationToken(); }, [&] { cancelled = true; });
      },
      "a step after a cancel whose token threw");
  EXPECT_FALSE(started);
  EXPECT_TRUE(cancelled);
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
