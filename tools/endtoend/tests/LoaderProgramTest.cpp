#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/ChildProgram.h"
#include "tests/support/TempDirectory.h"

namespace tesk::endtoend {
namespace {

namespace loader_program {

std::string ReadAll(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Runs the loader in `folder` with only `environment`, standard output and
// error into `output_path`; the exit code, or -1.
int RunLoader(std::vector<std::string> arguments, std::vector<std::string> environment, const std::string& folder,
              const std::string& output_path) {
  arguments.insert(arguments.begin(), TESK_TOOL_LOADER);
  test::ChildProgram program;
  program.arguments = std::move(arguments);
  program.environment = std::move(environment);
  program.folder = folder;
  program.output_path = output_path;
  return test::RunChild(program);
}

}  // namespace loader_program

// The program as a user first meets it, before any platform answers.
TEST(LoaderProgramTest, RefusedInputAndAMissingPlatformEndTheRunWithTheirCodes) {
  struct Case {
    std::vector<std::string> arguments;
    int exit_code;
    std::string says;
  };
  const Case cases[] = {
      {{"a/b", "point:121.5,25.1"}, 2, "Invalid layer group: a/b"},
      {{"isa", "point:121.5,25.1", "filter:OR(local_id=1;local_id=2)"}, 2,
       "Invalid filter: 'OR(local_id=1' (the parentheses do not balance"},
      {{"rendering"}, 2, "Missing area after the layer group: rendering\nUsage: "},
      {{"isa", "point:0x79,25.1"}, 2, "Invalid area: point:0x79,25.1 (not a number: '0x79')\nUsage: "},
      {{"isa", "tile:389114729"}, 1, "No platform is configured"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.back());
    test::TempDirectory folder;
    // No platform setting and an empty profile.
    const std::vector<std::string> environment = {"HOME=" + folder.Path()};
    const std::string output = folder.Join("output.txt");
    EXPECT_EQ(loader_program::RunLoader(c.arguments, environment, folder.Path(), output), c.exit_code);
    const std::string text = loader_program::ReadAll(output);
    EXPECT_NE(text.find(c.says), std::string::npos) << text;
    if (c.exit_code == 2) {
      // Refused before anything is made: no lock, cache or output.
      std::vector<std::string> left;
      for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) {
        left.push_back(entry.path().filename().string());
      }
      EXPECT_EQ(left, std::vector<std::string>{"output.txt"});
    }
  }
}

}  // namespace
}  // namespace tesk::endtoend
