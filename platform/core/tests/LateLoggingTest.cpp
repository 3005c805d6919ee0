#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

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
  for (const char* mode : {"thread", "pool", "network", "session"}) {
    for (int run = 0; run < 50; ++run) {
      tesk::test::ChildProgram program;
      program.arguments = {"timeout", "60", TESK_TOOL_LATE_LOGGER, mode, server.Url("/late")};
      program.output_path = temp.Join("late.out");
      const int code = tesk::test::RunChild(program);
      const std::string output = ReadLateLoggerOutput(program.output_path);
      const std::string tail = LateLoggerTail(output);
      ASSERT_EQ(code, 0) << mode << " run " << run << ":\n" << tail;
      ASSERT_NE(output.find("logging\n"), std::string::npos) << mode << " run " << run << ":\n" << tail;
      ASSERT_EQ(output.find("Sanitizer"), std::string::npos) << mode << " run " << run << ":\n" << tail;
      ASSERT_EQ(output.find("runtime error"), std::string::npos) << mode << " run " << run << ":\n" << tail;
    }
  }
}

}  // namespace
