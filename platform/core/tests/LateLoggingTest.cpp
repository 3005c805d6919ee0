#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/ChildProgram.h"
#include "tests/support/LoopbackAnswer.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/TempDirectory.h"

namespace {

std::string ReadLateLoggerOutput(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The end of a run's output, where a sanitizer's report would be.
std::string LateLoggerTail(const std::string& output) {
  constexpr std::size_t kTail = 4000;
  return output.size() > kTail ? output.substr(output.size() - kTail) : output;
}

// A thread that still logs while main returns must find the logger whole:
// a bare detached thread, and each thread that is left to end on its own
// when its owner's last reference is dropped on it (a pool's worker, the
// network's worker, the HTTP session's thread). The process exits cleanly,
// the sanitizers stay silent and nothing hangs (`timeout` ends a hung run
// with 124).
TEST(LateLoggingTest, ThreadLoggingWhileMainReturnsExitsCleanly) {
  tesk::test::LoopbackHttpServer server;
  server.Route("/late", tesk::test::LoopbackAnswer(200, "late"));
  tesk::test::TempDirectory temp;
  // Runs at the same time, to keep the whole short.
  constexpr int kBatch = 5;
  const struct {
    const char* mode;
    int runs;
  } cases[] = {{"thread", 50}, {"pool", 20}, {"network", 20}, {"session", 20}};
  for (const auto& [mode, runs] : cases) {
    for (int first = 0; first < runs; first += kBatch) {
      std::vector<std::pair<pid_t, std::string>> children;
      for (int run = first; run < first + kBatch; ++run) {
        tesk::test::ChildProgram program;
        program.arguments = {"timeout", "60", TESK_TOOL_LATE_LOGGER, mode, server.Url("/late")};
        program.output_path = temp.Join("late" + std::to_string(run - first) + ".out");
        children.emplace_back(tesk::test::StartChild(program), program.output_path);
      }
      for (std::size_t i = 0; i < children.size(); ++i) {
        const auto& [pid, path] = children[i];
        const int code = pid > 0 ? tesk::test::WaitForChild(pid) : -1;
        const std::string output = ReadLateLoggerOutput(path);
        const std::string tail = LateLoggerTail(output);
        const std::string run = std::string(mode) + " run " + std::to_string(first + static_cast<int>(i)) + ":\n";
        EXPECT_EQ(code, 0) << run << tail;
        EXPECT_NE(output.find("logging\n"), std::string::npos) << run << tail;
        EXPECT_EQ(output.find("Sanitizer"), std::string::npos) << run << tail;
        EXPECT_EQ(output.find("runtime error"), std::string::npos) << run << tail;
      }
      ASSERT_FALSE(::testing::Test::HasFailure()) << mode;
    }
  }
}

}  // namespace
