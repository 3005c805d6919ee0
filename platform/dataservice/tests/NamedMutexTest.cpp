#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/dataservice/read/repositories/NamedMutex.h"
#include "tests/support/CancelPauses.h"
#include "tests/support/Gate.h"

namespace tesk::dataservice::read::repository {
namespace {

// One request as a repository runs it: under the name's lock, take the error
// a first requester left, else "send" and maybe fail.
std::optional<client::ApiError> Request(NamedMutexStorage& storage, std::atomic<int>& sent, bool fail,
                                        test::Gate* holding = nullptr, test::Gate* release = nullptr,
                                        test::Gate* joined = nullptr) {
  client::CancellationContext context;
  NamedMutex mutex(storage, "vkn:a:data::x:cLh", context);
  if (joined != nullptr) {
    joined->Open();
  }
  std::unique_lock<NamedMutex> lock(mutex);
  if (holding != nullptr) {
    holding->Open();
    release->Wait();
  }
  if (auto error = mutex.GetError()) {
    return error;
  }
  ++sent;
  if (fail) {
    client::ApiError error(503, "busy");
    mutex.SetError(error);
    return error;
  }
  return std::nullopt;
}

TEST(NamedMutexTest, WaiterTakesTheFirstRequestersError) {
  NamedMutexStorage storage;
  std::atomic<int> sent{0};
  test::Gate holding;
  test::Gate release;
  std::optional<client::ApiError> first;
  std::optional<client::ApiError> second;
  std::thread one([&] { first = Request(storage, sent, true, &holding, &release); });
  ASSERT_TRUE(holding.Wait());
  test::Gate joined;
  std::thread two([&] { second = Request(storage, sent, false, nullptr, nullptr, &joined); });
  // The second request has joined the name before the first one ends.
  EXPECT_TRUE(joined.Wait());
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  release.Open();
  one.join();
  two.join();
  EXPECT_EQ(sent.load(), 1);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->GetHttpStatus(), 503);
  EXPECT_EQ(second->GetMessage(), "busy");
  // The entry went with its last user: a later request starts afresh.
  EXPECT_FALSE(storage.GetError("vkn:a:data::x:cLh").has_value());
  EXPECT_FALSE(Request(storage, sent, false).has_value());
  EXPECT_EQ(sent.load(), 2);
}

TEST(NamedMutexTest, CancelledWaiterReturnsWithoutTheLock) {
  NamedMutexStorage storage;
  client::CancellationContext holder_context;
  NamedMutex holder(storage, "k", holder_context);
  holder.lock();

  client::CancellationContext waiter_context;
  test::Gate returned;
  std::thread waiter([&] {
    NamedMutex mutex(storage, "k", waiter_context);
    mutex.lock();
    returned.Open();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(returned.IsOpen());
  waiter_context.CancelOperation();
  EXPECT_TRUE(returned.Wait());
  waiter.join();

  // An already cancelled context does not wait at all.
  client::CancellationContext cancelled;
  cancelled.CancelOperation();
  NamedMutex late(storage, "k", cancelled);
  late.lock();
  holder.unlock();
}

// A cancel has taken a waiter's token and is held before it runs it; the
// waiter meanwhile gets the lock, resets its token and goes away with its
// lock entry. The late token must not reach either: the waiter's reset
// waits for the cancel to end.
TEST(NamedMutexTest, ACancelHeldWhileItsWaiterGetsTheLockAndGoesAwayNeverReachesIt) {
  test::CancelPauses pauses;
  NamedMutexStorage storage;
  client::CancellationContext holder_context;
  auto holder = std::make_unique<NamedMutex>(storage, "k", holder_context);
  holder->lock();

  client::CancellationContext waiter_context;
  std::thread waiter([&] {
    test::CancelPauses::WatchStoresHere();
    auto mutex = std::make_unique<NamedMutex>(storage, "k", waiter_context);
    mutex->lock();
    mutex->unlock();
    mutex.reset();
    // Opened here only when the reset did not wait for the cancel.
    pauses.waiting_for_cancel.Open();
  });
  ASSERT_TRUE(pauses.token_stored.Wait());
  std::thread canceller([&] {
    test::CancelPauses::HoldCancelHere();
    waiter_context.CancelOperation();
  });
  ASSERT_TRUE(pauses.token_taken.Wait());
  holder->unlock();
  holder.reset();
  ASSERT_TRUE(pauses.waiting_for_cancel.Wait());
  pauses.release_cancel.Open();
  canceller.join();
  waiter.join();
  EXPECT_FALSE(storage.GetError("k").has_value());
}

TEST(NamedMutexTest, ErrorsNeedAnEntry) {
  NamedMutexStorage storage;
  storage.SetError("none", client::ApiError(500, "x"));
  EXPECT_FALSE(storage.GetError("none").has_value());
  NamedMutexStorage copy = storage;
  client::CancellationContext context;
  {
    NamedMutex mutex(storage, "some", context);
    mutex.SetError(client::ApiError(404, "gone"));
    // Copies of a storage share one table.
    ASSERT_TRUE(copy.GetError("some").has_value());
    EXPECT_EQ(copy.GetError("some")->GetHttpStatus(), 404);
  }
  EXPECT_FALSE(copy.GetError("some").has_value());
}

}  // namespace
}  // namespace tesk::dataservice::read::repository
