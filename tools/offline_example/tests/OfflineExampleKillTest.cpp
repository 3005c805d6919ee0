#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/authentication/AccessKeyCredentials.h"
#include "tests/support/ProtectedStoreReader.h"
#include "tests/support/TempDirectory.h"
#include "tests/support/WatchedChild.h"
#include "tools/localplatform/CredentialsFile.h"
#include "tools/localplatform/LocalPlatformService.h"
#include "tools/offline_example/tests/ExampleEnvironment.h"
#include "tools/offline_example/tests/ExampleStory.h"

namespace tesk::offline_example {
namespace {
namespace offline_example_kill {

namespace fs = std::filesystem;

constexpr const char* kCatalog = "vkn:varnok:data::tesk-varnok:ulvo";
constexpr auto kRunLimit = std::chrono::minutes(5);

// The offline jobs' tags: their steps are what changes the folder's state.
const std::set<std::string>& JobTags() {
  static const std::set<std::string> tags = {"CachePrefetchJob", "CachePrefetchBase", "CacheUpdateJob",
                                             "ClearCatalogHelper", "CacheRemovalJob"};
  return tags;
}

// The step an informational log line of an offline job reports: its tag
// and message up to the first value ("12:00:00.123 [INFO] Tag - Message,
// key=value" gives "Tag - Message"); also the manager's answers to the
// example ("CacheUpdateManager - ProcessPrefetchResponse"). Empty for other
// lines: reads, downloads and the cache's own lines leave no state of their
// own, and a kill at each of them would only repeat one of these states.
std::string StepOf(const std::string& line) {
  const std::string level = " [INFO] ";
  const auto at = line.find(level);
  const auto dash = at == std::string::npos ? std::string::npos : line.find(" - ", at);
  if (dash == std::string::npos) {
    return "";
  }
  const std::string tag = line.substr(at + level.size(), dash - at - level.size());
  const std::string message = line.substr(dash + 3);
  if (JobTags().count(tag) == 0 && !(tag == "CacheUpdateManager" && message.rfind("Process", 0) == 0)) {
    return "";
  }
  return tag + " - " + message.substr(0, message.find_first_of(",=:0123456789"));
}

/// How one run of the example ended.
struct Outcome {
  bool killed = false;
  bool timed_out = false;
  int exit_code = -1;
  /// Standard error's lines read before the kill (all of them otherwise).
  std::vector<std::string> log;
  std::string printed;
};

// Runs the example on `folder` with `environment`, standard output into
// `output_path` and standard error read line by line; sends SIGKILL at the
// first line for which `kill_at` holds.
Outcome RunExample(const std::string& folder, const std::vector<std::string>& environment,
                   const std::string& output_path, const std::function<bool(const std::string&)>& kill_at) {
  test::ChildProgram example;
  example.arguments = {TESK_TOOL_OFFLINE_EXAMPLE, folder};
  example.environment = environment;
  example.output_path = output_path;
  Outcome outcome;
  test::WatchedOutcome ended;
  try {
    ended = test::RunWatchedChild(
        example,
        [&](const std::string& line) {
          outcome.log.push_back(line);
          return kill_at && kill_at(line);
        },
        kRunLimit);
  } catch (const std::runtime_error& error) {
    ADD_FAILURE() << error.what();
    return {};
  }
  outcome.killed = ended.killed;
  outcome.timed_out = ended.timed_out;
  outcome.exit_code = ended.exit_code;
  outcome.printed = ReadFile(output_path);
  return outcome;
}

std::string LogTail(const Outcome& outcome) {
  std::string text;
  const std::size_t from = outcome.log.size() > 30 ? outcome.log.size() - 30 : 0;
  for (std::size_t i = from; i < outcome.log.size(); ++i) {
    text += outcome.log[i] + "\n";
  }
  return text;
}

/// What a finished run leaves in its protected cache.
struct FinalState {
  std::string journal;
  bool backup = false;
  std::optional<std::int64_t> offline_version;
  std::vector<std::string> bundles_left;

  bool operator==(const FinalState&) const = default;
};

std::ostream& operator<<(std::ostream& out, const FinalState& state) {
  out << "journal: " << state.journal << ", backup: " << state.backup
      << ", offline version: " << (state.offline_version ? std::to_string(*state.offline_version) : "none")
      << ", bundles left: " << state.bundles_left.size();
  return out;
}

// The cache keys of every bundle of the sample catalog, at every version.
std::vector<std::string> SampleBundleKeys() {
  std::ifstream file(std::string(TESK_SAMPLE_CATALOG_DIR) + "/manifest.json", std::ios::binary);
  const nlohmann::json manifest = nlohmann::json::parse(file);
  std::vector<std::string> keys;
  for (const auto& catalog : manifest.at("catalogs")) {
    if (catalog.at("vkn") != kCatalog) {
      continue;
    }
    for (const auto& [group, versions] : catalog.at("layers").items()) {
      for (const auto& [version, blobs] : versions.items()) {
        for (const auto& blob : blobs) {
          keys.push_back(std::string(kCatalog) + "::" + group + "::" + blob.at("dataHandle").get<std::string>() +
                         "::Data");
        }
      }
    }
  }
  return keys;
}

FinalState ReadFinalState(const std::string& folder, const std::vector<std::string>& bundle_keys) {
  const test::ProtectedStoreReader reader(folder + "/ProtectCache");
  FinalState state;
  const auto journal = reader.ReadJournal();
  if (journal.IsSuccessful()) {
    for (const auto& catalog : journal.GetResult().catalogs) {
      state.journal += catalog.vkn + "@" + std::to_string(catalog.version) + " ";
    }
    state.journal += std::to_string(journal.GetResult().regions.size()) + " regions";
  } else {
    state.journal = "none";
  }
  state.backup = reader.HasBackup();
  state.offline_version = reader.ReadOfflineVersion(kCatalog);
  for (const std::string& key : bundle_keys) {
    if (reader.HasKey(key)) {
      state.bundles_left.push_back(key);
    }
  }
  return state;
}

// The sample served in this process, so that it outlives the kills, with a
// profile holding its key for the example.
class OfflineExampleKillTest : public ::testing::Test {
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

  Outcome Run(const std::string& folder, const std::function<bool(const std::string&)>& kill_at = nullptr) {
    return RunExample(folder, environment_, temp_.Join("printed.txt"), kill_at);
  }

  test::TempDirectory temp_;
  std::unique_ptr<localplatform::LocalPlatformService> service_;
  std::vector<std::string> environment_;
};

// The example killed with SIGKILL at each step it logs (the first line of
// each), then run again in the same folder: that run exits 0, prints the
// uninterrupted run's story and leaves the same protected cache behind.
TEST_F(OfflineExampleKillTest, ARunKilledAtAnyStepIsFinishedByTheNextRunInTheSameFolder) {
  const std::vector<std::string> bundle_keys = SampleBundleKeys();
  ASSERT_FALSE(bundle_keys.empty());
  const std::string clean_folder = temp_.Join("clean");
  const Outcome clean = Run(clean_folder);
  ASSERT_EQ(clean.exit_code, 0) << clean.printed << LogTail(clean);
  const std::string story = Story(clean.printed);
  ASSERT_NE(story.find("Update done: version 180\n"), std::string::npos) << story;
  const FinalState final_state = ReadFinalState(clean_folder, bundle_keys);
  EXPECT_TRUE(final_state.bundles_left.empty()) << final_state;

  std::vector<std::string> steps;
  std::set<std::string> seen;
  for (const std::string& line : clean.log) {
    const std::string step = StepOf(line);
    if (!step.empty() && seen.insert(step).second) {
      steps.push_back(step);
    }
  }
  std::cout << "offline example kill test: " << steps.size() << " steps in " << clean.log.size() << " log lines"
            << std::endl;
  // The states the kills leave include an installed region and an update
  // left pending.
  std::size_t kept = 0;
  std::size_t resumed = 0;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const std::string& step = steps[i];
    SCOPED_TRACE("killed at step " + std::to_string(i) + ": \"" + step + "\"");
    const std::string folder = temp_.Join("run" + std::to_string(i));
    const Outcome killed = Run(folder, [&step](const std::string& line) { return StepOf(line) == step; });
    ASSERT_FALSE(killed.timed_out) << LogTail(killed);
    if (!killed.killed) {
      // The step did not come up this time; the run must have ended well.
      EXPECT_EQ(killed.exit_code, 0) << LogTail(killed);
    }
    const Outcome again = Run(folder);
    const bool kept_region = again.printed.find("was installed already") != std::string::npos;
    const bool resumed_update = std::any_of(again.log.begin(), again.log.end(), [](const std::string& line) {
      return line.rfind("offline_example: resuming the update", 0) == 0;
    });
    kept += kept_region ? 1 : 0;
    resumed += resumed_update ? 1 : 0;
    std::cout << "  killed at \"" << step << "\"" << (killed.killed ? "" : " (not reached)") << ", run again"
              << (resumed_update ? ", resuming the update" : "") << (kept_region ? ", keeping the region" : "")
              << std::endl;
    EXPECT_EQ(again.exit_code, 0) << again.printed << LogTail(again);
    EXPECT_EQ(Story(again.printed), story);
    EXPECT_EQ(ReadFinalState(folder, bundle_keys), final_state);
    if (::testing::Test::HasFailure()) {
      std::cout << "the killed run's last lines:\n" << LogTail(killed) << std::endl;
      break;
    }
    fs::remove_all(folder);
  }
  EXPECT_GT(kept, 0U);
  EXPECT_GT(resumed, 0U);
}

}  // namespace offline_example_kill
}  // namespace
}  // namespace tesk::offline_example
