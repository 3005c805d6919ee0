#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/authentication/AccessKeyCredentials.h"
#include "tests/support/ProtectedStoreReader.h"
#include "tests/support/RefusedAllocationRun.h"
#include "tests/support/TempDirectory.h"
#include "tests/support/WatchedChild.h"
#include "tools/localplatform/CredentialsFile.h"
#include "tools/localplatform/LocalPlatformService.h"
#include "tools/offline_example/tests/ExampleEnvironment.h"
#include "tools/offline_example/tests/ExampleStory.h"

namespace tesk::offline_example {
namespace {
namespace offline_example_out_of_memory {

// Long enough for a sanitized run on a loaded machine; a hang outlives it.
constexpr auto kRunLimit = std::chrono::seconds(30);
constexpr int kPoints = 12;
// A shortage that passes: the calls refused from each of its points on.
constexpr long kBurst = 1000;
constexpr int kBurstPoints = 12;
constexpr int kRunsAtOnce = 4;

/// What a run leaves for the next: its story and the protected-key list.
struct Finished {
  int exit_code = -1;
  std::string printed;
  std::string story;
  std::string protected_keys;
};

/// One run at its memory limit (or through a shortage that passes) and the
/// clean run after it in its folder.
struct SweepRun {
  long refused_from = 0;
  long refused_for = 0;
  test::RefusedAllocationOutcome limited;
  Finished again;
};

}  // namespace offline_example_out_of_memory

using offline_example_out_of_memory::Finished;
using offline_example_out_of_memory::SweepRun;

// The sample served in this process, with a profile holding its key.
class OfflineExampleOutOfMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string key_path = temp_.Join("service-credentials.properties");
    std::string error;
    ASSERT_TRUE(localplatform::WriteRandomCredentials(key_path, "", error)) << error;
    const auto key = authentication::AccessKeyCredentials::ReadFromFile(key_path);
    ASSERT_TRUE(key.has_value());
    localplatform::LocalPlatformSettings settings(*key);
    settings.catalog_folder = TESK_SAMPLE_CATALOG_DIR;
    settings.port = 0;
    service_ = std::make_unique<localplatform::LocalPlatformService>(std::move(settings));
    environment_ = ExampleEnvironment(temp_.Join("profile"), *key, service_->TokenEndpointUrl());
    environment_.push_back("VARNOK_DIRECT_ENDPOINT=" + service_->Origin());
  }

  test::ChildProgram Example(const std::string& folder, const std::string& printed_path) const {
    test::ChildProgram program;
    program.arguments = {TESK_TOOL_OFFLINE_EXAMPLE, folder};
    program.environment = environment_;
    program.output_path = printed_path;
    return program;
  }

  // A run without the shim, and what it leaves.
  Finished RunClean(const std::string& folder, const std::string& printed_path) const {
    Finished finished;
    std::string log;
    const test::WatchedOutcome ended = test::RunWatchedChild(
        Example(folder, printed_path),
        [&log](const std::string& line) {
          log += line + "\n";
          return false;
        },
        offline_example_out_of_memory::kRunLimit);
    finished.exit_code = ended.exit_code;
    finished.printed = ReadFile(printed_path) + (ended.exit_code == 0 ? "" : "--- its log:\n" + log);
    finished.story = Story(finished.printed);
    test::ProtectedStoreReader(folder + "/ProtectCache").IndexKeys(&finished.protected_keys);
    return finished;
  }

  // `refused_for` 0 refuses every call from `refused_from` on.
  SweepRun RunAt(long refused_from, long refused_for = 0) const {
    SweepRun run;
    run.refused_from = refused_from;
    run.refused_for = refused_for;
    const std::string name = "run-" + std::to_string(refused_from) + "-" + std::to_string(refused_for);
    const std::string folder = temp_.Join(name);
    run.limited = test::RunRefusingAllocations(Example(folder, temp_.Join(name + "-printed.txt")),
                                               TESK_TOOL_TESK_REFUSE_ALLOCATION, refused_from,
                                               offline_example_out_of_memory::kRunLimit, "", refused_for);
    run.again = RunClean(folder, temp_.Join(name + "-again.txt"));
    return run;
  }

  // The calls of a counted run and the story of a clean one.
  void CountAndRunClean(long& calls, Finished& clean) const {
    const std::string count_path = temp_.Join("clean-count");
    const test::RefusedAllocationOutcome counted =
        test::RunRefusingAllocations(Example(temp_.Join("counted"), temp_.Join("counted.txt")),
                                     TESK_TOOL_TESK_REFUSE_ALLOCATION, 0, offline_example_out_of_memory::kRunLimit,
                                     count_path);
    ASSERT_EQ(counted.exit_code, 0) << counted.log;
    calls = test::ReadAllocationCount(count_path);
    ASSERT_GT(calls, 0);
    clean = RunClean(temp_.Join("clean"), temp_.Join("clean.txt"));
    ASSERT_EQ(clean.exit_code, 0) << clean.printed;
    ASSERT_NE(clean.story.find("Update done: version 180\n"), std::string::npos) << clean.story;
  }

  // The first of the example's own lines in `log` that broke off inside its
  // first words ("offline_example" and no more of it); empty when none did.
  static std::string CutLine(const std::string& log) {
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("offline_example", 0) == 0 && line.rfind("offline_example: ", 0) != 0) {
        return line;
      }
    }
    return "";
  }

  // The example's last line when it ran out of memory before any step,
  // which names none; empty when the run did not end with it.
  static std::string EndNamingNoStep(const std::string& log) {
    for (const char* line : {"offline_example: out of memory (std::bad_alloc), the run ends",
                             "offline_example: the run ends: "}) {
      if (log.find(line) != std::string::npos) {
        return line;
      }
    }
    return "";
  }

  // Each run ended answered, naming the step it failed at when one failed,
  // and the next run in its folder was clean.
  static void ExpectAnsweredAndThenClean(const std::vector<SweepRun>& runs, long calls, const Finished& clean) {
    for (const SweepRun& run : runs) {
      SCOPED_TRACE("refused from allocation " + std::to_string(run.refused_from) + " of " + std::to_string(calls) +
                   (run.refused_for == 0 ? std::string() : ", for " + std::to_string(run.refused_for)));
      std::cout << "  refused from " << run.refused_from << ": exit " << run.limited.exit_code
                << (run.limited.timed_out ? " (hung)" : "") << std::endl;
      EXPECT_EQ(test::UnansweredEnd(run.limited), "") << run.limited.log;
      EXPECT_EQ(CutLine(run.limited.log), "") << run.limited.log;
      EXPECT_EQ(EndNamingNoStep(run.limited.log), "") << run.limited.log;
      EXPECT_EQ(run.again.exit_code, 0) << run.again.printed;
      EXPECT_EQ(run.again.story, clean.story);
      EXPECT_EQ(run.again.protected_keys, clean.protected_keys);
    }
  }

  test::TempDirectory temp_;
  std::unique_ptr<localplatform::LocalPlatformService> service_;
  std::vector<std::string> environment_;
};

// Memory runs out at points spread over the example's steps (install, read
// offline, update, removal): each run ends answered within seconds (exit 0,
// or exit 1 naming out of memory; an abort only after a line that names it),
// and the next run in the same folder is a clean run: the clean run's story
// and protected-key list.
TEST_F(OfflineExampleOutOfMemoryTest, ARunOutOfMemoryAtAnyStepEndsAnsweredAndTheNextRunIsClean) {
  long calls = 0;
  Finished clean;
  ASSERT_NO_FATAL_FAILURE(CountAndRunClean(calls, clean));
  const std::vector<long> points = test::SweepPoints(calls, offline_example_out_of_memory::kPoints);
  const std::vector<SweepRun> runs =
      test::RunAtPoints(points, offline_example_out_of_memory::kRunsAtOnce, [this](long k) { return RunAt(k); });
  std::cout << "offline example out of memory: " << calls << " allocations in a clean run" << std::endl;
  ExpectAnsweredAndThenClean(runs, calls, clean);
}

// A shortage that passes, at points spread over the steps: whatever let go
// while memory was short (a step's job, a server) lets nothing out of its
// destructor, and a failed step's line is written whole or says it is lost.
// Each run ends as above, and the next run in its folder is clean.
TEST_F(OfflineExampleOutOfMemoryTest, ARunThroughAShortageThatPassesEndsAnsweredAndTheNextRunIsClean) {
  long calls = 0;
  Finished clean;
  ASSERT_NO_FATAL_FAILURE(CountAndRunClean(calls, clean));
  std::vector<long> points;
  for (int i = 1; i <= offline_example_out_of_memory::kBurstPoints; ++i) {
    points.push_back(calls * i / (offline_example_out_of_memory::kBurstPoints + 1));
  }
  const std::vector<SweepRun> runs = test::RunAtPoints(
      points, offline_example_out_of_memory::kRunsAtOnce,
      [this](long k) { return RunAt(k, offline_example_out_of_memory::kBurst); });
  std::cout << "offline example through a shortage of " << offline_example_out_of_memory::kBurst
            << " calls: " << calls << " allocations in a clean run" << std::endl;
  ExpectAnsweredAndThenClean(runs, calls, clean);
}

}  // namespace
}  // namespace tesk::offline_example
