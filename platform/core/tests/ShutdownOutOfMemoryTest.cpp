#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/client/ApiError.h"
#include "platform/core/client/ApiResponse.h"
#include "platform/core/client/CancellationContext.h"
#include "platform/core/client/PendingRequests.h"
#include "platform/core/client/TaskContext.h"
#include "platform/core/log/Log.h"
#include "platform/core/thread/ThreadPoolTaskScheduler.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RefusedAllocations.h"

// What runs in destructors and shutdowns goes on when memory has run out:
// each of these threw std::bad_alloc out of a destructor, which ends the
// process, or left work uncancelled.
namespace {
using tesk::client::ApiError;
using tesk::client::ApiResponse;
using tesk::client::CancellationContext;
using tesk::client::PendingRequests;
using tesk::client::TaskContext;
using tesk::test::RefusedAllocations;
using tesk::thread::ThreadPoolTaskScheduler;

using Answer = ApiResponse<int, ApiError>;

// Counts its destructions: a task dropped unrun is destroyed.
struct Dropped {
  std::shared_ptr<std::atomic<int>> count;
  ~Dropped() {
    if (count) {
      ++*count;
    }
  }
};

TEST(ShutdownOutOfMemoryTest, APoolDestroyedWithNoMemoryLeftDropsItsQueuedTasks) {
  auto dropped = std::make_shared<std::atomic<int>>(0);
  // No worker takes the tasks: they are still queued when the pool goes.
  auto pool = std::make_unique<ThreadPoolTaskScheduler>(0);
  for (int i = 0; i < 3; ++i) {
    auto held = std::make_shared<Dropped>();
    held->count = dropped;
    pool->EnqueueTask([held] {});
  }
  {
    const RefusedAllocations none(0);
    pool.reset();
  }
  EXPECT_EQ(dropped->load(), 3);
}

TEST(ShutdownOutOfMemoryTest, CancelAllWithNoMemoryLeftStillCancelsEveryTask) {
  PendingRequests pending;
  std::vector<CancellationContext> contexts(3);
  std::vector<TaskContext> tasks;
  for (const CancellationContext& context : contexts) {
    tasks.push_back(TaskContext::Create([](CancellationContext) { return Answer(1); }, [](Answer) {}, context));
    pending.Insert(tasks.back());
  }
  // Memory runs out at each of its allocations in turn: it throws nothing
  // (it runs in destructors) and keeps every task registered, so that the
  // shutdown's wait still sees them.
  for (std::size_t allowed = 0; allowed < 40; ++allowed) {
    SCOPED_TRACE(allowed);
    {
      const RefusedAllocations limit(allowed);
      EXPECT_NO_THROW(pending.CancelAll());
    }
    EXPECT_EQ(pending.GetTaskCount(), 3u);
  }
  for (const CancellationContext& context : contexts) {
    EXPECT_TRUE(context.IsCancelled());
  }
  for (const TaskContext& task : tasks) {
    task.Execute();  // ends as cancelled
    pending.Remove(task);
  }
  EXPECT_EQ(pending.GetTaskCount(), 0u);
}

TEST(ShutdownOutOfMemoryTest, ALogLineWithNoMemoryLeftIsDroppedNotThrown) {
  tesk::test::LogCapture capture;
  TESK_LOG_ERROR("ShutdownOutOfMemoryTest", "%s", "the logger is made");
  const std::string long_text(1000, 'x');
  {
    const RefusedAllocations none(0);
    EXPECT_NO_THROW(TESK_LOG_ERROR("ShutdownOutOfMemoryTest", "a line longer than its inline buffer: %s",
                                   long_text.c_str()));
  }
  TESK_LOG_ERROR("ShutdownOutOfMemoryTest", "%s", "memory is back");
  EXPECT_TRUE(capture.Contains("memory is back"));
}

}  // namespace
