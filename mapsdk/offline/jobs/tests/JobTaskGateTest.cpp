#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <thread>

#include "mapsdk/offline/jobs/src/JobTaskGate.h"
#include "tests/support/RefusedAllocations.h"

namespace {
using tesk::quellan::datastore::JobTaskGate;
using tesk::test::RefusedAllocations;

// A task that reaches its job's gate with no memory left (the first on its
// thread, whose mark needs room) fails there, and counts nothing: the job's
// close does not wait for it.
TEST(JobTaskGateTest, ATaskOutOfMemoryAtTheGateLeavesNothingForACloseToWaitFor) {
  JobTaskGate gate;
  bool ran = false;
  bool threw = false;
  std::thread task([&] {
    const RefusedAllocations none(0);
    try {
      gate.Run([&ran] { ran = true; });
    } catch (const std::bad_alloc&) {
      threw = true;
    }
  });
  task.join();
  EXPECT_TRUE(threw);
  EXPECT_FALSE(ran);
  gate.Close();  // returns: nothing is counted as running
  EXPECT_TRUE(gate.IsClosed());
  EXPECT_FALSE(gate.Run([&ran] { ran = true; }));
}

}  // namespace
