#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "platform/cache/SystemEnv.h"
#include "tests/support/RefusedAllocations.h"

namespace {

// leveldb makes its default environment once per process, on first use: each
// point runs in a process of its own (a death test that starts the program
// again), where memory runs out at that point of the first use. A later use
// then answers the environment, or the process ended at once naming out of
// memory; it never waits for good on what the first use left behind.
TEST(SystemEnvOutOfMemoryTest, TheEnvironmentAfterAFirstUseThatRanOutIsThereOrTheProcessEndedNamed) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  constexpr unsigned kEnvHangSeconds = 20;
  // The child exits 3 once the first use met no refusal.
  constexpr int kPastTheFirstUse = 3;
  bool past = false;
  for (std::size_t allowed = 0; !past && allowed < 64; ++allowed) {
    SCOPED_TRACE(allowed);
    const auto there_or_ended = [&past](int status) {
      if (WIFEXITED(status)) {
        past = WEXITSTATUS(status) == kPastTheFirstUse;
        return WEXITSTATUS(status) == 0 || past;
      }
      return WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT;
    };
    EXPECT_EXIT(
        {
          alarm(kEnvHangSeconds);
          bool refused = false;
          {
            const tesk::test::UnreportedLeaks unreported;
            const tesk::test::RefusedAllocations limit(allowed);
            try {
              static_cast<void>(tesk::cache::SystemEnv::Instance());
            } catch (const std::bad_alloc&) {
            }
            refused = limit.AnyRefused();
          }
          const bool there = tesk::cache::SystemEnv::Instance() != nullptr;
          std::fputs(there ? "the environment is there\n" : "no environment\n", stderr);
          std::_Exit(!there ? 1 : refused ? 0 : kPastTheFirstUse);
        },
        there_or_ended,
        "the environment is there\n|leveldb's default environment: out of memory \\(std::bad_alloc\\), ending the "
        "process\n");
  }
  EXPECT_TRUE(past);
}

}  // namespace
