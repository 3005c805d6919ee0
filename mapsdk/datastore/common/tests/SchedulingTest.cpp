#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "mapsdk/datastore/common/CancellationLinks.h"
#include "mapsdk/datastore/common/MakeCancellationToken.h"
#include "mapsdk/datastore/common/ScheduleTask.h"
#include "platform/core/client/ApiError.h"
#include "platform/core/client/ApiNoResult.h"
#include "platform/core/client/ApiResponse.h"
#include "platform/core/client/CancellationContext.h"
#include "platform/core/client/PendingRequests.h"
#include "platform/core/client/TaskContext.h"
#include "platform/core/thread/TaskScheduler.h"
#include "tests/support/Gate.h"

namespace {
namespace scheduling_test {

using namespace std::chrono_literals;
using tesk::client::ApiError;
using tesk::client::ApiNoResult;
using tesk::client::ApiResponse;
using tesk::client::CancellationContext;
using tesk::client::CancellationToken;
using tesk::client::PendingRequests;
using tesk::client::TaskContext;
using tesk::quellan::datastore::LinkCancellationContext;
using tesk::quellan::datastore::MakeCancellationToken;
using tesk::quellan::datastore::MakeCatalogCancellationContexts;
using tesk::quellan::datastore::MakeChildCancellationContexts;
using tesk::quellan::datastore::MakeChildCancellationContextsN;
using tesk::quellan::datastore::ScheduleTask;
using tesk::quellan::datastore::TaskOutcome;
using tesk::test::Gate;

// A scheduler that only queues; the test runs the tasks by hand.
class HandDrivenScheduler : public tesk::thread::TaskScheduler {
 public:
  using TaskScheduler::EnqueueTask;
  void EnqueueTask(CallFuncType&& task, std::uint32_t priority) override {
    priorities.push_back(priority);
    tasks.push_back(std::move(task));
  }
  void RunAll() {
    while (!tasks.empty()) {
      auto task = std::move(tasks.front());
      tasks.pop_front();
      task();
    }
  }

  std::deque<CallFuncType> tasks;
  std::vector<std::uint32_t> priorities;
};

TEST(ScheduleTaskTest, WithoutASchedulerRunsBeforeItReturns) {
  auto pending = std::make_shared<PendingRequests>();
  std::optional<TaskOutcome> outcome;
  ScheduleTask(nullptr, pending, [&](TaskOutcome received) { outcome = received; });
  ASSERT_TRUE(outcome.has_value());
  EXPECT_TRUE(outcome->IsSuccessful());
  EXPECT_EQ(pending->GetTaskCount(), 0u);

  bool ran = false;
  ScheduleTask(nullptr, nullptr, [&] { ran = true; });  // outcome ignored
  EXPECT_TRUE(ran);
}

TEST(ScheduleTaskTest, CancelledBeforeItRanGetsTheCancelledError) {
  auto scheduler = std::make_shared<HandDrivenScheduler>();
  auto pending = std::make_shared<PendingRequests>();
  std::optional<TaskOutcome> cancelled;
  std::optional<TaskOutcome> ran;
  CancellationToken token = ScheduleTask(scheduler, pending, [&](TaskOutcome o) { cancelled = o; }, 100);
  ScheduleTask(scheduler, pending, [&](TaskOutcome o) { ran = o; });
  EXPECT_EQ(pending->GetTaskCount(), 2u);
  EXPECT_FALSE(cancelled.has_value());

  token.Cancel();
  scheduler->RunAll();
  ASSERT_TRUE(cancelled.has_value());
  EXPECT_FALSE(cancelled->IsSuccessful());
  EXPECT_EQ(static_cast<int>(cancelled->GetError().GetErrorCode()), 1);
  EXPECT_EQ(cancelled->GetError().GetHttpStatus(), -5);
  EXPECT_EQ(cancelled->GetError().GetMessage(), "Cancelled");
  ASSERT_TRUE(ran.has_value());
  EXPECT_TRUE(ran->IsSuccessful());
  EXPECT_EQ(scheduler->priorities, (std::vector<std::uint32_t>{100, 500}));
  EXPECT_EQ(pending->GetTaskCount(), 0u);
}

TEST(TaskContextPinTest, BlockingCancelOfACompletedTaskLeavesItsContextAlone) {
  CancellationContext context;
  auto task = TaskContext::Create([](CancellationContext) { return TaskOutcome(ApiNoResult{}); },
                                  [](TaskOutcome) {}, context);
  task.Execute();
  EXPECT_TRUE(task.BlockingCancel(0ms));
  EXPECT_FALSE(context.IsCancelled());
}

TEST(CancellationLinksTest, ChildrenOfACancelledParentStartCancelled) {
  CancellationContext parent;
  parent.CancelOperation();
  for (const auto& child : MakeChildCancellationContextsN(parent, 3)) {
    EXPECT_TRUE(child.IsCancelled());
  }
  auto [first, second, third] = LinkCancellationContext<3>(parent);
  EXPECT_TRUE(first.IsCancelled() && second.IsCancelled() && third.IsCancelled());
}

TEST(CancellationLinksTest, CancellingTheParentCancelsEveryChildAndItsOperation) {
  CancellationContext parent;
  const auto paired = MakeCatalogCancellationContexts(parent, {7, 3, 7});
  ASSERT_EQ(paired.size(), 3u);
  EXPECT_EQ(paired[0].first, 7u);
  EXPECT_EQ(paired[2].first, 7u);
  EXPECT_FALSE(paired[0].second.IsCancelled());

  int operations_cancelled = 0;
  for (auto [handle, child] : paired) {
    child.ExecuteOrCancelled([&] { return CancellationToken([&] { ++operations_cancelled; }); });
  }
  parent.CancelOperation();
  for (const auto& [handle, child] : paired) {
    EXPECT_TRUE(child.IsCancelled()) << handle;
  }
  EXPECT_EQ(operations_cancelled, 3);

  auto [first, second] = LinkCancellationContext(CancellationContext());
  EXPECT_FALSE(first.IsCancelled() || second.IsCancelled());
  const auto named = MakeChildCancellationContexts(CancellationContext(), std::vector<std::string>{"a", "b"});
  EXPECT_EQ(named[1].first, "b");
}

TEST(CancellationLinksTest, ParentCancelRacingTheLinkAlwaysReachesTheChildren) {
  for (int round = 0; round < 1000; ++round) {
    CancellationContext parent;
    Gate start;
    std::thread canceller([&] {
      start.Wait();
      parent.CancelOperation();
    });
    start.Open();
    auto children = MakeChildCancellationContextsN(parent, 2);
    canceller.join();
    ASSERT_TRUE(children[0].IsCancelled() && children[1].IsCancelled()) << round;
  }
}

TEST(MakeCancellationTokenTest, CancelsEveryContextItNames) {
  CancellationContext first;
  CancellationContext second;
  int first_operation = 0;
  first.ExecuteOrCancelled([&] { return CancellationToken([&] { ++first_operation; }); });
  CancellationToken token = MakeCancellationToken(first, second);
  token.Cancel();
  token.Cancel();
  EXPECT_TRUE(first.IsCancelled());
  EXPECT_TRUE(second.IsCancelled());
  EXPECT_EQ(first_operation, 1);

  struct Job {
    int cancels = 0;
    void Cancel() { ++cancels; }
  };
  auto job = std::make_shared<Job>();
  MakeCancellationToken(job, &Job::Cancel).Cancel();
  EXPECT_EQ(job->cancels, 1);
}

}  // namespace scheduling_test
}  // namespace
