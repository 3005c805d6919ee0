#include "tests/support/RefusedTeardown.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "tests/support/RefusedAllocations.h"

namespace tesk::test {

namespace refused_teardown {

// The run a terminate belongs to, written before the refusal starts: the
// handler may neither allocate nor format.
char g_run[160] = "";

[[noreturn]] void NameTheRunAndEnd() {
  static const char kOpening[] = "A teardown ended the program at ";
  (void)!write(STDERR_FILENO, kOpening, sizeof(kOpening) - 1);
  (void)!write(STDERR_FILENO, g_run, std::strlen(g_run));
  (void)!write(STDERR_FILENO, "\n", 1);
  std::abort();
}

// No run of a teardown should need more refusals than this; past it the
// teardown allocates without end.
constexpr std::size_t kMostRuns = 100000;

}  // namespace refused_teardown

namespace teardown = refused_teardown;

std::string Describe(const TeardownShortage& shortage) {
  std::string text = "allocation " + std::to_string(shortage.allowed + 1) + " on, ";
  text += shortage.refused == 0 ? std::string("for good") : std::to_string(shortage.refused) + " calls";
  return text;
}

bool RunRefusingTeardown(const TeardownShortage& shortage, const std::function<void()>& teardown) {
  const std::string run = Describe(shortage);
  std::snprintf(teardown::g_run, sizeof(teardown::g_run), "%s", run.c_str());
  const std::terminate_handler previous = std::set_terminate(teardown::NameTheRunAndEnd);
  bool refused = false;
  bool threw = false;
  {
    const RefusedAllocations limit = shortage.refused == 0 ? RefusedAllocations(shortage.allowed)
                                                           : RefusedAllocations(shortage.allowed, shortage.refused);
    try {
      teardown();
    } catch (...) {
      threw = true;
    }
    refused = limit.AnyRefused();
  }
  std::set_terminate(previous);
  EXPECT_FALSE(threw) << "the teardown let an exception out, " << run;
  return refused;
}

void ForEachTeardownShortage(const std::function<bool(const TeardownShortage&)>& run, std::size_t passing) {
  for (const std::size_t refused : {std::size_t{0}, passing}) {
    for (std::size_t allowed = 0;; ++allowed) {
      const TeardownShortage shortage{allowed, refused};
      SCOPED_TRACE(Describe(shortage));
      if (!run(shortage)) {
        break;
      }
      // The first run that fails is the one to read; the later ones would
      // repeat it.
      if (::testing::Test::HasFailure()) {
        return;
      }
      if (allowed == teardown::kMostRuns) {
        ADD_FAILURE() << "the teardown still allocates after " << Describe(shortage);
        return;
      }
    }
  }
}

}  // namespace tesk::test
