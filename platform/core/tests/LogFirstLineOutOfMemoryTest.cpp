#include <gtest/gtest.h>

#include <new>
#include <string>

#include "platform/core/log/Log.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RefusedAllocations.h"

namespace {
using tesk::logging::Level;
using tesk::logging::Log;

// The first line of a process may come on a worker once memory has run out
// (this suite runs in a process of its own, so nothing logged before it):
// it ends nothing, and the lines after it are written as usual.
TEST(LogFirstLineOutOfMemoryTest, TheFirstLineOfTheProcessWithEveryAllocationRefusedThrowsNothing) {
  bool threw = false;
  {
    const tesk::test::RefusedAllocations no_memory(0);
    try {
      TESK_LOG_ERROR("LogFirstLine", "the first line, %s", "every allocation refused");
      Log::LogMessage(Level::kError, "LogFirstLine", "the first line again, every allocation refused");
    } catch (const std::bad_alloc&) {
      threw = true;
    }
  }
  EXPECT_FALSE(threw) << "a log line let std::bad_alloc out";

  const tesk::test::LogCapture capture;
  TESK_LOG_ERROR("LogFirstLine", "a line once memory came back, %d", 2);
  EXPECT_TRUE(capture.Contains("a line once memory came back, 2"));
}

}  // namespace
