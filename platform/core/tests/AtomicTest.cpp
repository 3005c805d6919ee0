#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/core/thread/Atomic.h"

namespace {

TEST(AtomicTest, EveryAccessHoldsTheLock) {
  tesk::thread::Atomic<std::vector<int>> values(std::size_t{2}, 7);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) values.Locked([](std::vector<int>& v) { v.push_back(1); });
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(values.Locked([](const std::vector<int>& v) { return v.size(); }), 4002u);
}

}  // namespace
