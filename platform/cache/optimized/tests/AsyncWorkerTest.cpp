/*
 * Checks that a worker runs its task on another thread and that stopping or restarting it ends a
 * task still in progress. Stopping is cooperative: a long task polls the state it is given and
 * leaves when that is no longer running. Gates make sure a task has begun before the test acts on
 * it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/cache/optimized/AsyncWorker.h"
#include "tests/support/Gate.h"

namespace {
using tesk::cache::AsyncWorker;
using tesk::test::Gate;
using State = AsyncWorker::State;

TEST(AsyncWorkerTest, RunsTheTaskOnItsOwnThread) {
  AsyncWorker worker("CacheSizeWorker");
  EXPECT_EQ(worker.GetState(), State::kIdle);
  // Starts as idle, so the running state seen later can only have been written by the task.
  std::atomic<State> seen{State::kIdle};
  std::thread::id thread;
  worker.Start([&](const std::atomic<State>& state) {
    seen = state.load();
    thread = std::this_thread::get_id();
  });
  // The thread id is a plain variable, so it must not be read before the task has finished.
  worker.Wait();
  EXPECT_EQ(seen.load(), State::kRunning);
  EXPECT_NE(thread, std::this_thread::get_id());
  worker.Stop();
  EXPECT_EQ(worker.GetState(), State::kIdle);
}

TEST(AsyncWorkerTest, StopEndsALongTask) {
  AsyncWorker worker("DetectKtzFormatWorker");
  Gate running;
  std::atomic<bool> interrupted{false};
  worker.Start([&](const std::atomic<State>& state) {
    running.Open();
    while (state.load() == State::kRunning) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    interrupted = true;
  });
  // Without this the stop could win before the task begins, and the loop would never be tested.
  ASSERT_TRUE(running.Wait());
  // Stop returns after the task has ended, which is why the flag can be checked straight away.
  worker.Stop();
  EXPECT_TRUE(interrupted.load());
  EXPECT_EQ(worker.GetState(), State::kIdle);
  // Nothing is pending: Wait returns at once after a Stop.
  worker.Wait();
}

TEST(AsyncWorkerTest, StartWaitsForTheRunningTask) {
  AsyncWorker worker("CacheSizeWorker");
  std::vector<int> order;
  Gate first_running;
  worker.Start([&](const std::atomic<State>& state) {
    first_running.Open();
    while (state.load() == State::kRunning) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    order.push_back(1);
  });
  ASSERT_TRUE(first_running.Wait());
  // The first task loops until its state changes, so this Start has to end it as well as wait for
  // it. The vector has no lock and relies on the tasks not overlapping.
  worker.Start([&](const std::atomic<State>&) { order.push_back(2); });
  worker.Wait();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(AsyncWorkerTest, StoppedBeforeItsThreadBeganTheTaskNeverRuns) {
  // Whether the thread gets to the task first is up to the scheduler; when
  // the stop wins, the task never runs and nothing waits for it.
  for (int i = 0; i < 50; ++i) {
    AsyncWorker worker("CacheSizeWorker");
    std::atomic<int> runs{0};
    worker.Start([&](const std::atomic<State>&) { ++runs; });
    worker.Stop();
    EXPECT_EQ(worker.GetState(), State::kIdle);
    worker.Wait();
    // Zero and one are both correct, depending on which thread was faster.
    EXPECT_LE(runs.load(), 1);
  }
}

}  // namespace
