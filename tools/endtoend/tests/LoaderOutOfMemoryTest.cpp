#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/authentication/AccessKeyCredentials.h"
#include "tests/support/RefusedAllocationRun.h"
#include "tests/support/TempDirectory.h"
#include "tools/localplatform/CredentialsFile.h"
#include "tools/localplatform/LocalPlatformService.h"

namespace tesk::endtoend {
namespace {
namespace loader_out_of_memory {

namespace fs = std::filesystem;

constexpr const char* kSampleTile = "tile:389114729";
// The sample's four tiles.
constexpr const char* kSampleBox = "bbox:121.50,25.10,121.53,25.13";
// Long enough for a sanitized run on a loaded machine; a hang outlives it.
constexpr auto kRunLimit = std::chrono::seconds(20);
constexpr int kPoints = 16;
constexpr int kRunsAtOnce = 4;
// A shortage that passes, from points among a box run's last allocations:
// after its last tile, in the summary and the teardown.
constexpr long kBurst = 1000;
constexpr int kTailPoints = 8;
constexpr long kTailStep = 25;

std::string ReadAll(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

/// One run at its memory limit and the clean run after it in its folder.
struct SweepRun {
  long refused_from = 0;
  test::RefusedAllocationOutcome limited;
  int again_exit_code = -1;
  std::string again_output;
  std::string again_geojson;
};

}  // namespace loader_out_of_memory

using loader_out_of_memory::SweepRun;

// The loader as a user runs it, against the local platform service over the
// sample catalog, one tile, each run in a work folder of its own.
class LoaderOutOfMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    const std::string key_path = temp_.Join("service.properties");
    ASSERT_TRUE(localplatform::WriteRandomCredentials(key_path, "", error)) << error;
    const auto key = authentication::AccessKeyCredentials::ReadFromFile(key_path);
    ASSERT_TRUE(key.has_value());
    localplatform::LocalPlatformSettings settings(*key);
    settings.catalog_folder = TESK_SAMPLE_CATALOG_DIR;
    settings.port = 0;
    service_ = std::make_unique<localplatform::LocalPlatformService>(std::move(settings));
    profile_ = temp_.Join("profile");
    fs::create_directories(profile_ + "/.varnok");
    std::ofstream(profile_ + "/.varnok/credentials.properties")
        << "varnok.access.key.id = " << key->key_id << "\nvarnok.access.key.secret = " << key->secret
        << "\nvarnok.token.endpoint.url = " << service_->TokenEndpointUrl() << "\n";
  }

  test::ChildProgram Loader(const std::string& folder,
                           const char* area = loader_out_of_memory::kSampleTile) const {
    fs::create_directories(folder);
    test::ChildProgram program;
    program.arguments = {TESK_TOOL_LOADER, "isa", area};
    program.environment = std::vector<std::string>{"HOME=" + profile_, "VARNOK_DIRECT_ENDPOINT=" + service_->Origin()};
    program.folder = folder;
    program.output_path = folder + "/output.txt";
    return program;
  }

  SweepRun RunAt(long refused_from) const {
    SweepRun run;
    run.refused_from = refused_from;
    const std::string folder = temp_.Join("work-" + std::to_string(refused_from));
    run.limited = test::RunRefusingAllocations(Loader(folder), TESK_TOOL_TESK_REFUSE_ALLOCATION, refused_from,
                                               loader_out_of_memory::kRunLimit);
    test::ChildProgram again = Loader(folder);
    again.output_path = folder + "/again.txt";
    run.again_exit_code = test::RunChild(again);
    run.again_output = loader_out_of_memory::ReadAll(again.output_path);
    run.again_geojson = loader_out_of_memory::ReadAll(folder + "/geodata/isa.geojson");
    return run;
  }

  test::TempDirectory temp_;
  std::unique_ptr<localplatform::LocalPlatformService> service_;
  std::string profile_;
};

// Memory runs out at points spread over the whole tile load: each run ends
// answered within seconds (the tile, or exit 1 naming out of memory; an
// abort only after a line that names it), and the next run in the folder is
// a clean run that writes the tile's file.
TEST_F(LoaderOutOfMemoryTest, ARunOutOfMemoryAtAnyPointEndsAnsweredAndTheNextRunIsClean) {
  const std::string clean_folder = temp_.Join("clean");
  const std::string count_path = temp_.Join("clean-count");
  const test::RefusedAllocationOutcome clean = test::RunRefusingAllocations(
      Loader(clean_folder), TESK_TOOL_TESK_REFUSE_ALLOCATION, 0, loader_out_of_memory::kRunLimit, count_path);
  ASSERT_EQ(clean.exit_code, 0) << clean.log;
  const long calls = test::ReadAllocationCount(count_path);
  ASSERT_GT(calls, 0);
  const std::string geojson = loader_out_of_memory::ReadAll(clean_folder + "/geodata/isa.geojson");
  ASSERT_FALSE(geojson.empty());

  const std::vector<long> points = test::SweepPoints(calls, loader_out_of_memory::kPoints);
  const std::vector<SweepRun> runs =
      test::RunAtPoints(points, loader_out_of_memory::kRunsAtOnce, [this](long k) { return RunAt(k); });
  std::cout << "loader out of memory: " << calls << " allocations in a clean run" << std::endl;
  for (const SweepRun& run : runs) {
    SCOPED_TRACE("refused from allocation " + std::to_string(run.refused_from) + " of " + std::to_string(calls));
    std::cout << "  refused from " << run.refused_from << ": exit " << run.limited.exit_code
              << (run.limited.timed_out ? " (hung)" : "") << std::endl;
    EXPECT_EQ(test::UnansweredEnd(run.limited), "") << run.limited.log;
    EXPECT_EQ(run.again_exit_code, 0) << run.again_output;
    EXPECT_TRUE(run.again_geojson == geojson) << "the clean run's file differs from the first clean run's";
  }
}

// Memory runs short after a box run's last tile, and comes back: what
// follows the tiles (the routing total, the engine's teardown) runs out
// and says so, and the exit code stays that of the tiles loaded, 0. Should
// a point fall inside the last tile (a run's count varies a little), that
// tile fails and the three before it still make the exit code 0.
TEST_F(LoaderOutOfMemoryTest, AShortageAfterABoxRunsLastTileLeavesExitZero) {
  const std::string count_path = temp_.Join("box-count");
  const test::RefusedAllocationOutcome clean =
      test::RunRefusingAllocations(Loader(temp_.Join("box-clean"), loader_out_of_memory::kSampleBox),
                                   TESK_TOOL_TESK_REFUSE_ALLOCATION, 0, loader_out_of_memory::kRunLimit, count_path);
  ASSERT_EQ(clean.exit_code, 0) << clean.log;
  const long calls = test::ReadAllocationCount(count_path);
  ASSERT_GT(calls, loader_out_of_memory::kTailPoints * loader_out_of_memory::kTailStep);
  std::vector<long> points;
  for (int i = 1; i <= loader_out_of_memory::kTailPoints; ++i) {
    points.push_back(calls - i * loader_out_of_memory::kTailStep);
  }
  const std::vector<test::RefusedAllocationOutcome> runs =
      test::RunAtPoints(points, loader_out_of_memory::kRunsAtOnce, [this](long k) {
        return test::RunRefusingAllocations(
            Loader(temp_.Join("box-" + std::to_string(k)), loader_out_of_memory::kSampleBox),
            TESK_TOOL_TESK_REFUSE_ALLOCATION, k, loader_out_of_memory::kRunLimit, "", loader_out_of_memory::kBurst);
      });
  for (std::size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE("refused from allocation " + std::to_string(points[i]) + " of " + std::to_string(calls));
    EXPECT_EQ(runs[i].exit_code, 0) << runs[i].log;
    EXPECT_EQ(runs[i].log.find("the run ends"), std::string::npos) << runs[i].log;
  }
}

}  // namespace
}  // namespace tesk::endtoend
