#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "platform/core/client/ApiError.h"
#include "platform/core/client/ApiResponse.h"
#include "platform/core/client/PendingRequests.h"
#include "platform/core/client/ScheduleTaskContext.h"
#include "platform/core/client/TaskContext.h"
#include "platform/core/thread/ThreadPoolTaskScheduler.h"
#include "tests/support/Gate.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RefusedAllocations.h"

namespace {
using tesk::client::ApiError;
using tesk::client::CancellationContext;
using tesk::client::ErrorCode;
using tesk::client::PendingRequests;
using tesk::client::TaskContext;
using tesk::test::Gate;
using namespace std::chrono_literals;

using Response = tesk::client::ApiResponse<int, ApiError>;

struct Outcome {
  std::atomic<int> work_calls{0};
  std::atomic<int> callback_calls{0};
  Response last;
};

TaskContext MakeTask(Outcome& outcome, Response answer = Response(7)) {
  return TaskContext::Create(
      [&outcome, answer](CancellationContext) {
        ++outcome.work_calls;
        return answer;
      },
      [&outcome](Response response) {
        outcome.last = std::move(response);
        ++outcome.callback_calls;
      });
}

void ExpectCancelled(const Response& response) {
  ASSERT_FALSE(response.IsSuccessful());
  EXPECT_EQ(response.GetError().GetErrorCode(), ErrorCode::kCancelled);
  EXPECT_EQ(response.GetError().GetMessage(), "Cancelled");
  EXPECT_EQ(response.GetError().GetHttpStatus(), -5);
}

TEST(ApiResponseTest, ResultOrError) {
  const Response success(5);
  EXPECT_TRUE(success.IsSuccessful());
  EXPECT_EQ(success.GetResult(), 5);
  EXPECT_EQ(success.GetError().GetErrorCode(), ErrorCode::kUnknown);
  EXPECT_EQ(success.GetError().GetHttpStatus(), -9);

  const Response failure(ApiError(ErrorCode::kNotFound, "gone"));
  EXPECT_FALSE(failure.IsSuccessful());
  EXPECT_EQ(failure.GetResult(), 0);
  EXPECT_EQ(failure.GetError().GetHttpStatus(), -9);
  EXPECT_FALSE(failure.GetError().ShouldRetry());

  struct Stats {
    int bytes = 0;
  };
  const tesk::client::ApiResponse<int, ApiError, Stats> with_payload(ApiError(ErrorCode::kOffline, ""), Stats{3});
  EXPECT_EQ(with_payload.GetPayload().bytes, 3);
}

TEST(TaskContextTest, ExecuteTwiceRunsOnce) {
  Outcome outcome;
  auto task = MakeTask(outcome);
  task.Execute();
  task.Execute();
  EXPECT_EQ(outcome.work_calls, 1);
  EXPECT_EQ(outcome.callback_calls, 1);
  ASSERT_TRUE(outcome.last.IsSuccessful());
  EXPECT_EQ(outcome.last.GetResult(), 7);
  EXPECT_TRUE(task.BlockingCancel(0ms));  // completed: true at once
}

TEST(TaskContextTest, CancelledBeforeItRunsDeliversCancelledWithoutWork) {
  Outcome outcome;
  auto task = MakeTask(outcome);
  task.CancelToken().Cancel();
  task.Execute();
  EXPECT_EQ(outcome.work_calls, 0);
  EXPECT_EQ(outcome.callback_calls, 1);
  ExpectCancelled(outcome.last);
}

TEST(TaskContextTest, CancelDuringWorkDeliversCancelledUnlessTimedOut) {
  const struct {
    Response answer;
    bool expect_cancelled;
  } cases[] = {{Response(1), true},
               {Response(ApiError(ErrorCode::kNotFound, "nf")), true},
               {Response(ApiError(ErrorCode::kRequestTimeout, "slow", true)), false}};
  for (const auto& c : cases) {
    Outcome outcome;
    Gate working;
    Gate release;
    auto task = TaskContext::Create(
        [&](CancellationContext) {
          working.Open();
          release.Wait();
          return c.answer;
        },
        [&](Response response) {
          outcome.last = std::move(response);
          ++outcome.callback_calls;
        });
    std::thread runner([&] { task.Execute(); });
    ASSERT_TRUE(working.Wait());
    task.CancelToken().Cancel();  // cancelled while the work runs
    std::thread waiter([&] { EXPECT_TRUE(task.BlockingCancel(10s)); });
    release.Open();
    runner.join();
    waiter.join();
    EXPECT_EQ(outcome.callback_calls, 1);
    if (c.expect_cancelled) {
      ExpectCancelled(outcome.last);
    } else {
      ASSERT_FALSE(outcome.last.IsSuccessful());
      EXPECT_EQ(outcome.last.GetError().GetErrorCode(), ErrorCode::kRequestTimeout);
      EXPECT_EQ(outcome.last.GetError().GetMessage(), "slow");
    }
  }
}

TEST(TaskContextTest, BlockingCancelTimesOutWhenNeverExecuted) {
  Outcome outcome;
  auto task = MakeTask(outcome);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(task.BlockingCancel(50ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
  // The work was dropped: a late Execute only reports the cancellation.
  task.Execute();
  EXPECT_EQ(outcome.work_calls, 0);
  ExpectCancelled(outcome.last);
}

TEST(TaskContextTest, HandlesCompareByIdentity) {
  Outcome outcome;
  auto a = MakeTask(outcome);
  auto b = MakeTask(outcome);
  const TaskContext a_copy = a;
  EXPECT_EQ(a, a_copy);
  EXPECT_NE(a, b);
  EXPECT_EQ(TaskContext::Hash{}(a), TaskContext::Hash{}(a_copy));
}

TEST(PendingRequestsTest, InsertRemoveAndCount) {
  Outcome outcome;
  PendingRequests pending;
  auto task = MakeTask(outcome);
  pending.Insert(task);
  pending.Insert(task);
  EXPECT_EQ(pending.GetTaskCount(), 1u);
  pending.Remove(MakeTask(outcome));
  EXPECT_EQ(pending.GetTaskCount(), 1u);
  pending.Remove(task);
  EXPECT_EQ(pending.GetTaskCount(), 0u);
}

TEST(PendingRequestsTest, ScheduleWithoutSchedulerRunsInline) {
  auto pending = std::make_shared<PendingRequests>();
  int result = 0;
  tesk::client::ScheduleTaskContext(
      nullptr, pending, [](CancellationContext) { return Response(11); },
      [&](Response response) { result = response.GetResult(); });
  EXPECT_EQ(result, 11);
  EXPECT_EQ(pending->GetTaskCount(), 0u);
}

TEST(PendingRequestsTest, CancelAllAndWaitDrainsEverything) {
  tesk::test::LogCapture capture;
  // One worker: it stays busy with the first task, so the others stay queued.
  auto scheduler = std::make_shared<tesk::thread::ThreadPoolTaskScheduler>(1);
  auto pending = std::make_shared<PendingRequests>();
  EXPECT_TRUE(pending->CancelAllAndWait(1s));  // empty: at once, nothing logged

  Gate working;
  std::atomic<int> cancelled{0};
  std::atomic<int> answered{0};
  // One task is running and cooperates with cancellation; the rest are queued.
  tesk::client::ScheduleTaskContext(
      scheduler, pending,
      [&](CancellationContext context) {
        working.Open();
        while (!context.IsCancelled()) {
          std::this_thread::sleep_for(1ms);
        }
        return Response(1);
      },
      [&](Response response) {
        ++answered;
        cancelled += response.IsSuccessful() ? 0 : 1;
      });
  ASSERT_TRUE(working.Wait());
  for (int i = 0; i < 5; ++i) {
    tesk::client::ScheduleTaskContext(
        scheduler, pending, [](CancellationContext) { return Response(2); },
        [&](Response response) {
          ++answered;
          cancelled += response.IsSuccessful() ? 0 : 1;
        },
        100);
  }
  EXPECT_TRUE(pending->CancelAllAndWait(10s));
  EXPECT_EQ(pending->GetTaskCount(), 0u);
  EXPECT_FALSE(capture.Contains("Timeout, when waiting on BlockingCancel"));
  scheduler.reset();
  EXPECT_EQ(answered, 6);
  EXPECT_EQ(cancelled, 6);
}

// An owner let go of with no memory left on the releasing thread (its
// destructor cancels and waits): the cancel of a running task whose token
// cannot cancel without memory lets nothing out, the wait times out, and the
// task still answers, once.
TEST(PendingRequestsTest, ACancelAndWaitWithNoMemoryLetsNothingOutAndTheTaskAnswersOnce) {
  auto pending = std::make_shared<PendingRequests>();
  Gate working;
  Gate release;
  std::atomic<int> answered{0};
  const TaskContext task = TaskContext::Create(
      [&](CancellationContext context) {
        // A step whose cancel needs memory, as a request's does.
        context.ExecuteOrCancelled(
            [] { return tesk::client::CancellationToken([] { throw std::bad_alloc(); }); });
        working.Open();
        release.Wait();
        return Response(1);
      },
      [&](Response) { ++answered; });
  pending->Insert(task);
  std::thread worker([task] { task.Execute(); });
  ASSERT_TRUE(working.Wait());
  bool threw = false;
  {
    tesk::test::RefusedAllocations no_memory(0);
    try {
      pending->CancelAllAndWait(20ms);
    } catch (...) {
      threw = true;
    }
  }
  EXPECT_FALSE(threw) << "a destructor's cancel let an exception out";
  EXPECT_EQ(pending->GetTaskCount(), 0u);
  release.Open();
  worker.join();
  EXPECT_EQ(answered, 1);
}

// A cancel of every pending context that finds no memory for a list of
// them, while another thread registers one more; memory runs out again once
// the first cancel has run. No context leaves the registry: neither those
// that stood (a wait must find them) nor the one registered meanwhile. The
// sizes stand at and around the points where the set's buckets must grow.
TEST(PendingRequestsTest, ACancelWithoutMemoryKeepsEveryContextAndOneRegisteredMeanwhile) {
  for (const std::size_t before : {1u, 12u, 13u, 28u, 29u}) {
    SCOPED_TRACE(testing::Message() << before << " contexts before the cancel");
    struct Hooks {
      std::atomic<int> cancels{0};
      std::atomic<bool> first{true};
      Gate cancelling;
      Gate registered;
      std::unique_ptr<tesk::test::RefusedAllocations> short_again;
    } hooks;
    PendingRequests pending;
    std::vector<TaskContext> tasks;
    for (std::size_t i = 0; i <= before; ++i) {
      CancellationContext context;
      context.ExecuteOrCancelled([&hooks] {
        return tesk::client::CancellationToken([hooks = &hooks] {
          ++hooks->cancels;
          if (hooks->first.exchange(false)) {
            hooks->cancelling.Open();
            EXPECT_TRUE(hooks->registered.Wait());
            hooks->short_again = std::make_unique<tesk::test::RefusedAllocations>(0);
          }
        });
      });
      tasks.push_back(TaskContext::Create([](CancellationContext) { return Response(1); }, [](Response) {}, context));
    }
    for (std::size_t i = 0; i < before; ++i) {
      pending.Insert(tasks[i]);
    }
    std::thread registrar([&] {
      EXPECT_TRUE(hooks.cancelling.Wait());
      pending.Insert(tasks[before]);
      hooks.registered.Open();
    });
    {
      const tesk::test::RefusedAllocations no_list(0, 1);
      pending.CancelAll();
      hooks.short_again.reset();
    }
    registrar.join();
    EXPECT_GE(hooks.cancels.load(), 1);
    EXPECT_EQ(pending.GetTaskCount(), before + 1);
  }
}

TEST(PendingRequestsTest, TimedOutWaitIsLoggedAndTheSetStillEmpties) {
  tesk::test::LogCapture capture;
  auto pending = std::make_shared<PendingRequests>();
  Outcome outcome;
  pending->Insert(MakeTask(outcome));  // never executed by anyone
  EXPECT_TRUE(pending->CancelAllAndWait(20ms));
  EXPECT_EQ(pending->GetTaskCount(), 0u);
  EXPECT_TRUE(capture.Contains("[WARN] PendingRequests - Timeout, when waiting on BlockingCancel"));
}

TEST(PendingRequestsTest, TaskDroppedByAClosingSchedulerStillAnswers) {
  auto pending = std::make_shared<PendingRequests>();
  Outcome outcome;
  Gate release;
  auto scheduler = std::make_shared<tesk::thread::ThreadPoolTaskScheduler>(1);
  scheduler->EnqueueTask([&] { release.Wait(); });
  tesk::client::ScheduleTaskContext(
      scheduler, pending, [&](CancellationContext) { return ++outcome.work_calls, Response(3); },
      [&](Response response) {
        outcome.last = std::move(response);
        ++outcome.callback_calls;
      });
  // The worker is let go only once the scheduler is being destroyed, so the
  // queued context is dropped however slowly this thread gets to the reset.
  std::weak_ptr<tesk::thread::ThreadPoolTaskScheduler> watched = scheduler;
  std::thread releaser([&] {
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    while (!watched.expired() && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(1ms);
    }
    std::this_thread::sleep_for(20ms);
    release.Open();
  });
  scheduler.reset();  // drops the queued context
  releaser.join();
  EXPECT_EQ(outcome.work_calls, 0);
  EXPECT_EQ(outcome.callback_calls, 1);
  ExpectCancelled(outcome.last);
  EXPECT_EQ(pending->GetTaskCount(), 0u);
  EXPECT_TRUE(pending->CancelAllAndWait(1s));
}

}  // namespace
