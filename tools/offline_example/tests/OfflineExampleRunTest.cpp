#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/ChildProgram.h"
#include "tests/support/TempDirectory.h"

namespace tesk::offline_example {
namespace {
namespace offline_example_run {

std::string ReadText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Runs `arguments` with standard output and error into `output_path`; the
// exit code, or -1.
int RunScript(std::vector<std::string> arguments, const std::string& output_path) {
  test::ChildProgram program;
  program.arguments = std::move(arguments);
  program.output_path = output_path;
  return test::RunChild(program);
}

}  // namespace offline_example_run

// The README's offline command against this build, in a fresh scratch
// folder: the whole story succeeds, over loopback only.
TEST(OfflineExampleRunTest, InstallsReadsOfflineUpdatesAndRemovesTheSampleRegionOverLoopback) {
  test::TempDirectory temp;
  const std::string output = temp.Join("run.txt");
  const int exit_code = offline_example_run::RunScript(
      {"bash", TESK_SOURCE_DIR "/scripts/run-offline-example.sh", "--build", TESK_BUILD_DIR, "--scratch",
       temp.Join("scratch")},
      output);
  const std::string printed = offline_example_run::ReadText(output);
  const std::string log = offline_example_run::ReadText(temp.Join("scratch/offline-example.log"));
  ASSERT_EQ(exit_code, 0) << printed << "\n--- example log:\n" << log;

  EXPECT_TRUE(std::regex_search(printed, std::regex("\n  region 1: Installed, groups isa rendering\n"))) << printed;
  std::smatch offline;
  ASSERT_TRUE(std::regex_search(printed, offline, std::regex("Tile [0-9]+ read offline, layers:([^\n]*)\n")))
      << printed;
  for (const char* layer : {"Road", "RoadAttribute", "RoadGeometry", "RoadName"}) {
    EXPECT_TRUE(std::regex_search(offline[1].str(), std::regex(std::string(" ") + layer + "( |$)")))
        << layer << " in" << offline[1];
  }
  // The service publishes 180 beside the installed 179.
  EXPECT_TRUE(std::regex_search(printed, std::regex("\nUpdate done: version 180\n"))) << printed;
  // The removal answers the region, and nothing stays installed.
  EXPECT_TRUE(std::regex_search(printed, std::regex("Removed regions: 1\nInstalled regions: none\n"))) << printed;

  std::size_t sends = 0;
  const std::regex send("Send request, url=([^,]*),");
  for (auto line = std::sregex_iterator(log.begin(), log.end(), send); line != std::sregex_iterator(); ++line) {
    ++sends;
    EXPECT_EQ((*line)[1].str().rfind("http://127.0.0.1:", 0), 0u) << (*line)[0];
  }
  EXPECT_GT(sends, 0u);
}

// An empty cache folder names none, with or without a version: the example
// says so and exits 2 before it opens anything, as the loader refuses an
// empty area, rather than putting its caches at the file system's root.
TEST(OfflineExampleRunTest, AnEmptyCacheFolderIsRefusedBeforeAnythingIsOpened) {
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{""}, std::vector<std::string>{"", "180"}}) {
    SCOPED_TRACE(std::to_string(arguments.size()) + " arguments");
    test::TempDirectory temp;
    test::ChildProgram program;
    program.arguments = {TESK_TOOL_OFFLINE_EXAMPLE};
    program.arguments.insert(program.arguments.end(), arguments.begin(), arguments.end());
    // No platform either: the refusal comes before the setting is read.
    program.environment = std::vector<std::string>{"HOME=" + temp.Join("home")};
    program.folder = temp.Path();
    program.output_path = temp.Join("run.txt");
    EXPECT_EQ(test::RunChild(program), 2);
    const std::string printed = offline_example_run::ReadText(temp.Join("run.txt"));
    EXPECT_NE(printed.find("offline_example: the cache folder is empty; name a folder\nUsage: "), std::string::npos)
        << printed;
  }
}

}  // namespace
}  // namespace tesk::offline_example
