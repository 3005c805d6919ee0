#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "mapsdk/datastore/common/OwedDeliveries.h"
#include "mapsdk/datastore/common/ShutdownHandOver.h"
#include "platform/core/thread/ThreadPoolTaskScheduler.h"
#include "tests/support/Gate.h"
#include "tests/support/LogCapture.h"

namespace tesk::quellan::datastore {
namespace {
namespace shutdown_hand_over_test {

constexpr char kWaiting[] = "Waiting for shutdowns that are still running";

std::size_t Count(const test::LogCapture& logs, const std::string& text) {
  std::size_t count = 0;
  for (const std::string& line : logs.Lines()) {
    count += line.find(text) != std::string::npos ? 1 : 0;
  }
  return count;
}

// Several threads wait for a handed-over shutdown, which hands over one more
// in turn (as an owner that lets go of another inside a delivery) that is
// held at a gate: none returns before that one has ended, and each returns
// once it has.
TEST(ShutdownHandOverTest, EveryWaiterReturnsOnlyOnceTheShutdownEnded) {
  test::LogCapture logs;
  test::Gate hold;
  std::atomic<bool> ended{false};
  {
    const OwedDeliveries::Scope owed;
    ShutdownHandOver::Run([&] {
      const OwedDeliveries::Scope owed_in_turn;
      ShutdownHandOver::Run([&] {
        hold.Wait();
        ended.store(true);
      });
    });
  }
  constexpr int kWaiters = 3;
  std::atomic<int> returned{0};
  std::atomic<int> returned_early{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < kWaiters; ++i) {
    waiters.emplace_back([&] {
      ShutdownHandOver::WaitForHandedOver();
      returned_early.fetch_add(ended.load() ? 0 : 1);
      returned.fetch_add(1);
    });
  }
  // Every waiter is either waiting or (wrongly) back.
  const auto all_placed = [&] { return Count(logs, kWaiting) + returned.load() >= kWaiters; };
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!all_placed() && std::chrono::steady_clock::now() < give_up) {
    logs.WaitForLine([](const std::string& line) { return line.find(kWaiting) != std::string::npos; },
                     std::chrono::milliseconds(50));
  }
  EXPECT_EQ(returned.load(), 0) << "a waiter returned while the shutdown still ran";
  hold.Open();
  for (std::thread& waiter : waiters) {
    waiter.join();
  }
  EXPECT_EQ(returned_early.load(), 0);
  EXPECT_TRUE(ended.load());
}

// A shutdown expected (its caller let go) but not yet run, as while a call
// of another thread still holds its owner, is waited for too; a ticket
// dropped unused ends its count.
TEST(ShutdownHandOverTest, AnExpectedShutdownIsWaitedForUntilItRan) {
  test::LogCapture logs;
  ShutdownHandOver::Ticket ticket = ShutdownHandOver::Expect();
  std::atomic<bool> ran{false};
  std::thread waiter([&] {
    ShutdownHandOver::WaitForHandedOver();
    EXPECT_TRUE(ran.load());
  });
  ASSERT_FALSE(logs.WaitForLine([](const std::string& line) { return line.find(kWaiting) != std::string::npos; })
                   .empty());
  ShutdownHandOver::Run([&] { ran.store(true); }, std::move(ticket));
  waiter.join();
  { const ShutdownHandOver::Ticket unused = ShutdownHandOver::Expect(); }
  ShutdownHandOver::WaitForHandedOver();
}

// A shutdown run inside a pool task, in place or handed over, is counted
// until that task has ended and released what it captured (which may still
// hold the owner's caches): a waiter on another thread returns only then,
// and the task's own thread may wait meanwhile without waiting for itself.
TEST(ShutdownHandOverTest, AShutdownRunInsideATaskIsCountedUntilTheTaskEnded) {
  for (const bool handed_over : {false, true}) {
    SCOPED_TRACE(handed_over);
    test::LogCapture logs;
    test::Gate shut_down;
    test::Gate task_may_end;
    std::atomic<bool> released{false};
    std::atomic<bool> returned{false};
    {
      thread::ThreadPoolTaskScheduler pool(1);
      auto captured = std::shared_ptr<int>(new int(0), [&released](int* value) {
        delete value;
        released.store(true);
      });
      pool.EnqueueTask([&, captured] {
        {
          std::optional<OwedDeliveries::Scope> owed;
          if (handed_over) {
            owed.emplace();
          }
          ShutdownHandOver::Run([] {});
        }
        ShutdownHandOver::WaitForHandedOver();
        shut_down.Open();
        task_may_end.Wait();
      });
      captured.reset();
      ASSERT_TRUE(shut_down.Wait());
      std::thread waiter([&] {
        ShutdownHandOver::WaitForHandedOver();
        returned.store(released.load());
      });
      ASSERT_FALSE(
          logs.WaitForLine([](const std::string& line) { return line.find(kWaiting) != std::string::npos; }).empty());
      task_may_end.Open();
      waiter.join();
    }
    EXPECT_TRUE(returned.load()) << "the waiter returned before the task released what it captured";
  }
}

}  // namespace shutdown_hand_over_test
}  // namespace
}  // namespace tesk::quellan::datastore
