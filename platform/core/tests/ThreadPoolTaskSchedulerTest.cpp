/*
 * Checks the order, logging and shutdown of a priority thread pool. Most tests use a single
 * worker, so that the order of execution is decided by the queue and not by chance. Gates
 * coordinate the test thread with the tasks: one can hold the worker while more work is queued,
 * and another tells the test that the last task ran. The shutdown tests destroy the pool while
 * tasks are running or queued and look at which of them took effect.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <stdexcept>
#include <vector>

#include "platform/core/log/LogContext.h"
#include "platform/core/log/ScopedLogContext.h"
#include "platform/core/thread/ThreadPoolTaskScheduler.h"
#include "tests/support/Gate.h"
#include "tests/support/LogCapture.h"

namespace {
using tesk::logging::LogContext;
using tesk::logging::ScopedLogContext;
using tesk::test::Gate;
using tesk::thread::ThreadPoolTaskScheduler;
using namespace std::chrono_literals;

// Collects values on the worker thread while the test thread may read them, so both sides take the
// lock.
class Recorder {
 public:
  void Add(int value) {
    std::lock_guard<std::mutex> lock(mutex_);
    values_.push_back(value);
  }
  // Returns a copy made under the lock, which the caller can go through while tasks still add
  // values.
  std::vector<int> Values() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return values_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<int> values_;
};

TEST(ThreadPoolTaskSchedulerTest, LogsEachWorkerStart) {
  tesk::test::LogCapture capture;
  {
    ThreadPoolTaskScheduler scheduler(4);
    for (int i = 0; i < 4; ++i) {
      const std::string name = "'TESKSDKPOOL_" + std::to_string(i) + "'";
      // Workers may start in any order, so each name is waited for separately. Including the
      // closing quote makes the whole name match.
      EXPECT_FALSE(capture.WaitForLine([&](const std::string& l) { return l.ends_with(name); }).empty()) << name;
    }
  }
  const std::regex first(
      R"(^[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3} \[INFO\] ThreadPoolTaskScheduler - Starting thread 'TESKSDKPOOL_0'$)");
  // Counts full matches of the line's format, so worker 0 must be announced exactly once.
  int matches = 0;
  for (const auto& line : capture.Lines()) {
    matches += std::regex_match(line, first) ? 1 : 0;
  }
  EXPECT_EQ(matches, 1);
}

TEST(ThreadPoolTaskSchedulerTest, HigherPriorityFirstThenArrivalOrder) {
  ThreadPoolTaskScheduler scheduler(1);
  Gate started;
  Gate release;
  Recorder order;
  Gate done;
  // Holds the only worker, so that the tasks below pile up in the queue and are then picked by
  // priority.
  scheduler.EnqueueTask([&] {
    started.Open();
    release.Wait();
  });
  ASSERT_TRUE(started.Wait());
  scheduler.EnqueueTask([&] { order.Add(100); }, 100);
  scheduler.EnqueueTask([&] { order.Add(501); }, 500);
  scheduler.EnqueueTask([&] { order.Add(502); });  // the default priority is 500
  scheduler.EnqueueTask([&] { order.Add(900); }, 900);
  // The lowest priority, so it runs last and the recorded order is complete once the gate opens.
  scheduler.EnqueueTask([&] { done.Open(); }, 0);
  release.Open();
  ASSERT_TRUE(done.Wait());
  // 501 and 502 both have priority 500 and keep their arrival order; 900 overtakes them although
  // it was queued later.
  EXPECT_EQ(order.Values(), (std::vector<int>{900, 501, 502, 100}));
}

TEST(ThreadPoolTaskSchedulerTest, EqualPrioritiesRunInArrivalOrderOnOneWorker) {
  ThreadPoolTaskScheduler scheduler(1);
  Recorder order;
  Gate done;
  for (int i = 0; i < 50; ++i) {
    scheduler.EnqueueTask([&order, i] { order.Add(i); });
  }
  // Same default priority as the others, so arrival order puts it after all 50.
  scheduler.EnqueueTask([&] { done.Open(); });
  ASSERT_TRUE(done.Wait());
  const auto values = order.Values();
  ASSERT_EQ(values.size(), 50u);
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(values[static_cast<std::size_t>(i)], i);
  }
}

TEST(ThreadPoolTaskSchedulerTest, TaskRunsUnderTheQueuingThreadsContext) {
  ThreadPoolTaskScheduler scheduler(1);
  Gate release;
  scheduler.EnqueueTask([&] { release.Wait(); });

  std::string seen_a;
  std::string seen_b;
  // A value that the task never writes, to tell a task that did not run from one that ran without
  // a context.
  std::string seen_none = "unset";
  Gate done;
  std::thread([&] {
    ScopedLogContext a(std::make_shared<const LogContext::Map>(LogContext::Map{{"who", "A"}}));
    scheduler.EnqueueTask([&] { seen_a = LogContext::GetValue("who"); });
  }).join();  // the queuing thread has left its scope before the task runs
  {
    ScopedLogContext b(std::make_shared<const LogContext::Map>(LogContext::Map{{"who", "B"}}));
    // The context has to be captured here, at queuing: the scope ends before the worker is
    // released.
    scheduler.EnqueueTask([&] { seen_b = LogContext::GetValue("who"); });
  }
  // Queued without a context: runs with none, although the worker just ran
  // tasks under A and B.
  scheduler.EnqueueTask([&] {
    seen_none = LogContext::GetCurrent() ? "some" : "";
    done.Open();
  });
  release.Open();
  ASSERT_TRUE(done.Wait());
  EXPECT_EQ(seen_a, "A");
  EXPECT_EQ(seen_b, "B");
  EXPECT_EQ(seen_none, "");
}

TEST(ThreadPoolTaskSchedulerTest, DestructionDropsQueuedTasksAndFinishesRunningOnes) {
  std::atomic<bool> running_finished{false};
  std::atomic<bool> queued_ran{false};
  // Only its lifetime matters. It is moved into the queued task, so the weak pointer expires when
  // that task is destroyed.
  auto released = std::make_shared<int>(0);
  std::weak_ptr<int> released_watch = released;
  Gate started;
  {
    auto scheduler = std::make_unique<ThreadPoolTaskScheduler>(1);
    scheduler->EnqueueTask([&] {
      started.Open();
      // Keeps the task busy while the pool is being destroyed, so the destructor has something to
      // wait for.
      std::this_thread::sleep_for(50ms);
      running_finished = true;
    });
    ASSERT_TRUE(started.Wait());
    scheduler->EnqueueTask([&queued_ran, released = std::move(released)] { queued_ran = true; });
    scheduler.reset();
    EXPECT_TRUE(running_finished);
  }
  EXPECT_FALSE(queued_ran);
  EXPECT_TRUE(released_watch.expired());  // dropped tasks release what they hold
}

// Destruction must not wait for the queue to drain, since without workers it never would.
TEST(ThreadPoolTaskSchedulerTest, ZeroWorkersAcceptAndNeverRun) {
  std::atomic<bool> ran{false};
  {
    ThreadPoolTaskScheduler scheduler(0);
    scheduler.EnqueueTask([&] { ran = true; });
  }
  EXPECT_FALSE(ran);
}

TEST(ThreadPoolTaskSchedulerTest, TaskQueuedDuringDestructionNeverRuns) {
  std::atomic<bool> late_ran{false};
  Gate started;
  Gate destroying;
  std::shared_ptr<ThreadPoolTaskScheduler> scheduler = std::make_shared<ThreadPoolTaskScheduler>(1);
  // The task cannot use the shared pointer, which another thread is resetting. The object itself
  // outlives the task, because the destructor waits for running ones.
  ThreadPoolTaskScheduler* raw = scheduler.get();
  scheduler->EnqueueTask([&] {
    started.Open();
    destroying.Wait();
    std::this_thread::sleep_for(30ms);  // the destructor has closed the queue by now
    raw->EnqueueTask([&] { late_ran = true; });
  });
  ASSERT_TRUE(started.Wait());
  std::thread destroyer([&] {
    destroying.Open();
    scheduler.reset();
  });
  destroyer.join();
  EXPECT_FALSE(late_ran);
}

TEST(ThreadPoolTaskSchedulerTest, ThrowingTaskIsLoggedAndTheWorkerGoesOn) {
  tesk::test::LogCapture capture;
  ThreadPoolTaskScheduler scheduler(1);
  Gate done;
  scheduler.EnqueueTask([] { throw std::runtime_error("boom"); });
  // Not derived from std::exception, so a handler for that type alone would let it escape the
  // thread and end the process.
  scheduler.EnqueueTask([] { throw 42; });
  scheduler.EnqueueTask([&] { done.Open(); });
  ASSERT_TRUE(done.Wait());
  EXPECT_TRUE(capture.Contains("[ERROR] ThreadPoolTaskScheduler - "));
  EXPECT_TRUE(capture.Contains("boom"));
}

TEST(ThreadPoolTaskSchedulerTest, TaskDroppingTheLastReferenceNeitherCrashesNorHangs) {
  // The pool is destroyed on one of its own workers, and a thread cannot join itself; the second
  // worker has to end as well.
  auto scheduler = std::make_shared<ThreadPoolTaskScheduler>(2);
  Gate done;
  std::weak_ptr<ThreadPoolTaskScheduler> watch = scheduler;
  std::shared_ptr<ThreadPoolTaskScheduler> held = std::move(scheduler);
  held->EnqueueTask([&, keep = held]() mutable {
    keep.reset();  // the test's reference is gone already: this destroys it here
    done.Open();
  });
  held.reset();
  ASSERT_TRUE(done.Wait());
  // Polls for at most 500 times 2 ms, about one second, and stops early once the last reference is
  // gone.
  for (int i = 0; i < 500 && !watch.expired(); ++i) {
    std::this_thread::sleep_for(2ms);
  }
  EXPECT_TRUE(watch.expired());
}

}  // namespace
