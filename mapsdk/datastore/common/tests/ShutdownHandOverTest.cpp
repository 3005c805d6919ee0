#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <new>
#include <optional>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <leveldb/env.h>

#include "mapsdk/datastore/common/OwedDeliveries.h"
#include "mapsdk/datastore/common/ShutdownHandOver.h"
#include "platform/cache/HeldFolders.h"
#include "tests/support/Gate.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RefusedAllocations.h"
#include "tests/support/TempDirectory.h"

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

// A shutdown whose owner's cache is still open when it has run, held by a
// task of the caller's own that captured it, is counted until that cache
// gave its folder's lock back, wherever the shutdown ran: a waiter returns
// only then. An owner that never opened its folders, or whose folder was
// locked by another before it opened, waits for no lock of another's.
TEST(ShutdownHandOverTest, AShutdownIsCountedUntilTheFoldersItsOwnerOpenedAreGivenBack) {
  constexpr char kFolders[] = "Waiting for the folders of shut-down servers to be given back";
  enum class Owner { kRunsInPlace, kHandsOver, kNeverOpened, kOpenedAfterAnotherLocked };
  for (const Owner owner : {Owner::kRunsInPlace, Owner::kHandsOver, Owner::kNeverOpened,
                            Owner::kOpenedAfterAnotherLocked}) {
    SCOPED_TRACE(static_cast<int>(owner));
    test::LogCapture logs;
    test::TempDirectory temp;
    const std::string folder = temp.Join("db");
    ASSERT_TRUE(leveldb::Env::Default()->CreateDir(folder).ok());
    ShutdownHandOver::Owed owed;
    if (owner == Owner::kRunsInPlace || owner == Owner::kHandsOver) {
      owed.Opens({folder});
    }
    leveldb::FileLock* lock = nullptr;
    ASSERT_TRUE(cache::HeldFolders::Lock(*leveldb::Env::Default(), folder + "/LOCK", &lock).ok());
    if (owner == Owner::kOpenedAfterAnotherLocked) {
      owed.Opens({folder});
    }
    std::atomic<bool> unlocked{false};
    const auto unlock = [&] {
      unlocked.store(true);
      EXPECT_TRUE(cache::HeldFolders::Unlock(*leveldb::Env::Default(), lock).ok());
    };
    owed.Owe();
    {
      std::optional<OwedDeliveries::Scope> delivering;
      if (owner == Owner::kHandsOver) {
        delivering.emplace();
      }
      ShutdownHandOver::Run([] {}, owed.Take());
    }
    if (owner == Owner::kNeverOpened || owner == Owner::kOpenedAfterAnotherLocked) {
      ShutdownHandOver::WaitForHandedOver();
      EXPECT_EQ(Count(logs, kFolders), 0u);
      unlock();
      continue;
    }
    std::atomic<bool> returned_unlocked{false};
    std::thread waiter([&] {
      ShutdownHandOver::WaitForHandedOver();
      returned_unlocked.store(unlocked.load());
    });
    ASSERT_FALSE(
        logs.WaitForLine([&](const std::string& line) { return line.find(kFolders) != std::string::npos; }).empty());
    // The task that captured the cache ends on a thread of its own.
    std::thread task(unlock);
    task.join();
    waiter.join();
    EXPECT_TRUE(returned_unlocked.load()) << "the waiter returned while the owner's folder was still locked";
  }
}

// The owner's cache, still open after its shutdown ran, opens another of
// the owner's folders again (its protected storage, detached for a while)
// before it closes: the waiter waits for that lock too, though it was taken
// after the shutdown ran. Once the owner holds nothing, a lock that another
// takes on the same folders is not the owner's.
TEST(ShutdownHandOverTest, ALockTheOwnersOpenCacheTakesAfterItsShutdownRanIsWaitedForToo) {
  test::LogCapture logs;
  test::TempDirectory temp;
  const std::string mutable_folder = temp.Join("mutable");
  const std::string protected_folder = temp.Join("protected");
  leveldb::Env& env = *leveldb::Env::Default();
  ASSERT_TRUE(env.CreateDir(mutable_folder).ok());
  ASSERT_TRUE(env.CreateDir(protected_folder).ok());
  ShutdownHandOver::Owed owed;
  owed.Opens({mutable_folder, protected_folder});
  leveldb::FileLock* kept = nullptr;
  ASSERT_TRUE(cache::HeldFolders::Lock(env, mutable_folder + "/LOCK", &kept).ok());
  owed.Owe();
  ShutdownHandOver::Run([] {}, owed.Take());

  leveldb::FileLock* reopened = nullptr;
  ASSERT_TRUE(cache::HeldFolders::Lock(env, protected_folder + "/LOCK", &reopened).ok());
  ASSERT_TRUE(cache::HeldFolders::Unlock(env, kept).ok());
  // The cache closes once the wait for the folders has begun.
  std::atomic<bool> released{false};
  std::thread closer([&] {
    logs.WaitForLine([](const std::string& line) {
      return line.find("Waiting for the folders of shut-down servers to be given back") != std::string::npos;
    });
    released.store(true);
    EXPECT_TRUE(cache::HeldFolders::Unlock(env, reopened).ok());
  });
  ShutdownHandOver::WaitForHandedOver();
  EXPECT_TRUE(released.load()) << "the waiter returned while the owner's cache still held a folder";
  closer.join();

  // Another's lock on the folders, now free, holds no waiter.
  leveldb::FileLock* others = nullptr;
  ASSERT_TRUE(cache::HeldFolders::Lock(env, mutable_folder + "/LOCK", &others).ok());
  test::ReturnsWithin([] { ShutdownHandOver::WaitForHandedOver(); }, "the wait beside another's lock");
  ASSERT_TRUE(cache::HeldFolders::Unlock(env, others).ok());
}

// A server's deleter takes its owed shutdown where memory may be spent (it
// runs as the last holder lets go, also while a failed load unwinds): the
// taking needs none, and the shutdown it hands on still counts the folders.
TEST(ShutdownHandOverTest, TakingAnOwedShutdownNeedsNoMemory) {
  test::TempDirectory temp;
  ShutdownHandOver::Owed owed;
  owed.Opens({temp.Join("mutable"), temp.Join("protected")});
  owed.Owe();
  ShutdownHandOver::Ticket ticket;
  bool threw = false;
  {
    const test::RefusedAllocations spent(0);
    try {
      ticket = owed.Take();
    } catch (const std::bad_alloc&) {
      threw = true;
    }
  }
  EXPECT_FALSE(threw) << "taking the owed shutdown needed memory";
  bool ran = false;
  ShutdownHandOver::Run([&ran] { ran = true; }, std::move(ticket));
  ShutdownHandOver::WaitForHandedOver();
  EXPECT_TRUE(ran);
}

// Should the wait at exit not be registered, an error says so and the owner
// is not made, as when its shutdown thread cannot start; the next owner's
// construction tries again. Once an owner is made, a shutdown handed over
// from a thread that owes answers is waited for by the exit, not cut short.
// A process of its own, since the registration is the process's.
TEST(ShutdownHandOverTest, AnOwnerIsMadeOnlyWithTheWaitAtExitRegistered) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto run = [] {
    ShutdownHandOver::SetExitRegistration([](void (*)()) { return -1; });
    test::LogCapture logs;
    bool refused = false;
    try {
      ShutdownHandOver::Owed owed;
    } catch (const std::system_error&) {
      refused = true;
    }
    if (!refused) {
      return 1;
    }
    if (!logs.Contains("The wait at exit could not be registered")) {
      return 2;
    }
    refused = false;
    try {
      ShutdownHandOver::Ticket ticket = ShutdownHandOver::Expect();
    } catch (const std::system_error&) {
      refused = true;
    }
    if (!refused) {
      return 3;
    }
    ShutdownHandOver::SetExitRegistration(nullptr);
    auto owed = std::make_unique<ShutdownHandOver::Owed>();
    owed->Owe();
    auto gate = std::make_shared<test::Gate>();
    // Opens the gate once the exit waits for the handed-over shutdown.
    std::thread([gate, &logs] {
      logs.WaitForLine([](const std::string& line) { return line.find(kWaiting) != std::string::npos; });
      gate->Open();
    }).detach();
    {
      const OwedDeliveries::Scope owing;
      ShutdownHandOver::Run(
          [gate] {
            if (gate->Wait()) {
              std::fputs("handed-over shutdown ended\n", stderr);
            }
          },
          owed->Take());
    }
    std::exit(0);
  };
  EXPECT_EXIT(std::_Exit(run()), testing::ExitedWithCode(0), "handed-over shutdown ended");
}

}  // namespace shutdown_hand_over_test
}  // namespace
}  // namespace tesk::quellan::datastore
