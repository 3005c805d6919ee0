#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <new>
#include <optional>

#include "platform/cache/optimized/AsyncWorker.h"
#include "tests/support/Gate.h"
#include "tests/support/RefusedAllocations.h"

namespace {
using tesk::cache::AsyncWorker;
using tesk::test::Gate;
using tesk::test::RefusedAllocations;
using State = AsyncWorker::State;

// A storage closes its workers in its destructor: waiting for and stopping
// a worker, and its destruction, must not need memory.
TEST(AsyncWorkerOutOfMemoryTest, WaitStopAndDestructionNeedNoMemory) {
  auto worker = std::make_unique<AsyncWorker>("CacheSizeWorker");
  Gate ran;
  worker->Start([&](const std::atomic<State>&) { ran.Open(); });
  ASSERT_TRUE(ran.Wait());
  const RefusedAllocations none(0);
  EXPECT_NO_THROW(worker->Wait());
  EXPECT_NO_THROW(worker->Stop());
  EXPECT_NO_THROW(worker->Stop());
  worker.reset();
  EXPECT_FALSE(none.AnyRefused());
}

// A task that runs out of memory ends its run even when its failure cannot
// be logged for want of memory: the worker's thread does not terminate the
// process, and a waiter returns.
TEST(AsyncWorkerOutOfMemoryTest, ATaskOutOfMemoryEndsItsRunWithoutALogLine) {
  AsyncWorker worker("CacheSizeWorker");
  worker.Start([](const std::atomic<State>&) {
    // Refuses on the worker's thread until it ends, the log line included.
    thread_local std::optional<RefusedAllocations> refusing;
    refusing.emplace(0);
    throw std::bad_alloc();
  });
  worker.Wait();
  EXPECT_EQ(worker.GetState(), State::kIdle);
}

}  // namespace
