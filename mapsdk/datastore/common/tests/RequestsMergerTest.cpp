#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "mapsdk/datastore/common/RequestsMerger.h"
#include "tests/support/Gate.h"

namespace {
namespace merger_test {

using namespace std::chrono_literals;
using tesk::quellan::datastore::RequestsMerger;
using tesk::test::Gate;

using Merger = RequestsMerger<std::string, bool>;

// Waits until `callers` callers are in the merger's cycles; false after 10 s.
bool WaitForCallers(Merger& merger, std::size_t callers) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (merger.GetCallerCount() < callers) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(RequestsMergerTest, ConcurrentCallersOfOneKeyShareOneRun) {
  Merger merger;
  std::atomic<int> runs{0};
  constexpr int kCallers = 10;
  std::vector<Merger::Result> results(kCallers);
  std::vector<std::thread> threads;
  for (int i = 0; i < kCallers; ++i) {
    threads.emplace_back([&, i] {
      results[i] = merger.Run("key", [&] {
        ++runs;
        // The work ends only once every caller is in: a caller that started
        // a cycle of its own would have run the work too.
        EXPECT_TRUE(WaitForCallers(merger, kCallers));
        return Merger::Result("tile", true);
      });
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(runs.load(), 1);
  for (const auto& result : results) {
    EXPECT_EQ(result, Merger::Result("tile", true));
  }
  EXPECT_EQ(merger.GetPendingCount(), 0u);
}

TEST(RequestsMergerTest, LaterCallsAndOtherKeysRunTheirOwnWork) {
  Merger merger;
  int runs = 0;
  auto work = [&] {
    ++runs;
    return Merger::Result("x", false);
  };
  merger.Run("a", work);
  merger.Run("a", work);  // the first cycle has ended: runs again
  EXPECT_EQ(runs, 2);

  // Two keys at once: each work waits for the other to have started.
  Gate a_started;
  Gate b_started;
  std::thread a([&] {
    merger.Run("a", [&] {
      a_started.Open();
      EXPECT_TRUE(b_started.Wait());
      return Merger::Result("a", true);
    });
  });
  std::thread b([&] {
    merger.Run("b", [&] {
      b_started.Open();
      EXPECT_TRUE(a_started.Wait());
      return Merger::Result("b", true);
    });
  });
  a.join();
  b.join();
  EXPECT_EQ(merger.GetPendingCount(), 0u);
}

TEST(RequestsMergerTest, ThrowingWorkReleasesEveryWaiterOfItsCycle) {
  for (int round = 0; round < 50; ++round) {
    Merger merger;
    std::atomic<int> runs{0};
    std::atomic<int> threw{0};
    constexpr int kCallers = 4;  // the first caller and three waiters
    std::vector<std::thread> threads;
    for (int i = 0; i < kCallers; ++i) {
      threads.emplace_back([&] {
        try {
          merger.Run("key", [&]() -> Merger::Result {
            ++runs;
            EXPECT_TRUE(WaitForCallers(merger, kCallers));
            throw std::runtime_error("decode failed");
          });
        } catch (const std::runtime_error& error) {
          EXPECT_STREQ(error.what(), "decode failed");
          ++threw;
        }
      });
    }
    for (auto& thread : threads) {
      thread.join();
    }
    ASSERT_EQ(runs.load(), 1);
    ASSERT_EQ(threw.load(), kCallers);
    ASSERT_EQ(merger.GetPendingCount(), 0u);
    ASSERT_EQ(merger.GetCallerCount(), 0u);
    // The key works again.
    EXPECT_EQ(merger.Run("key", [] { return Merger::Result("ok", true); }).first, "ok");
  }
}

}  // namespace merger_test
}  // namespace
