#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/ChildProgram.h"
#include "tests/support/TempDirectory.h"
#include "tools/offline_example/tests/ExampleEnvironment.h"

namespace tesk::offline_example {
namespace {
namespace offline_example_refused_thread {

std::string ReadText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// This process's environment for the example, with its `nth` thread
// refused by the preloaded shim. A sanitized example wants its runtime
// first among the preloaded libraries; the shim in front of it is allowed.
std::vector<std::string> RefusingEnvironment(const std::string& profile, int nth) {
  std::vector<std::string> environment = ExampleEnvironment(profile, {"key", "secret"}, "http://127.0.0.1:1/token");
  std::string asan_options = "verify_asan_link_order=0";
  for (auto it = environment.begin(); it != environment.end();) {
    if (it->rfind("ASAN_OPTIONS=", 0) == 0) {
      asan_options = it->substr(13) + ":" + asan_options;
      it = environment.erase(it);
    } else if (it->rfind("LD_PRELOAD=", 0) == 0 || it->rfind("TESK_REFUSE_THREAD=", 0) == 0) {
      it = environment.erase(it);
    } else {
      ++it;
    }
  }
  environment.push_back("ASAN_OPTIONS=" + asan_options);
  environment.push_back(std::string("LD_PRELOAD=") + TESK_TOOL_TESK_REFUSE_THREAD);
  environment.push_back("TESK_REFUSE_THREAD=" + std::to_string(nth));
  // Nothing listens there: the run ends before any request.
  environment.push_back("VARNOK_DIRECT_ENDPOINT=http://127.0.0.1:1");
  return environment;
}

}  // namespace offline_example_refused_thread

// The system refuses the example's first thread (a process at its thread
// limit): the example fails with exit 1 and a line that names the system's
// reason, instead of aborting.
TEST(OfflineExampleRefusedThreadTest, ItsFirstThreadRefusedExitsOneNamingTheReason) {
  test::TempDirectory temp;
  test::ChildProgram program;
  program.arguments = {TESK_TOOL_OFFLINE_EXAMPLE, temp.Join("cache")};
  program.environment = offline_example_refused_thread::RefusingEnvironment(temp.Join("profile"), 1);
  program.output_path = temp.Join("output.txt");
  program.errors_only = true;
  const int exit_code = test::RunChild(program);
  const std::string printed = offline_example_refused_thread::ReadText(program.output_path);
  EXPECT_EQ(exit_code, 1) << printed;
  EXPECT_NE(printed.find("offline_example: the server could not start: Resource temporarily unavailable"),
            std::string::npos)
      << printed;
}

}  // namespace
}  // namespace tesk::offline_example
