/*
 * Prepares a crash suite once, then repeats killed driver runs on copies of the prepared folders.
 * SetUpSuite starts a local platform service, fills the folders and measures an uninterrupted run,
 * whose line count bounds the kill points. RunKilled draws a point for each run from the suite's
 * seed; RunOnce copies the folders, lets the driver run up to that point and passes what is left
 * to the recovery checks. All of them share the one Suite behind TheSuite, which must be marked
 * ready before a run and is dropped at tear-down.
 */
#include "tools/offlinecrash/tests/OfflineCrashFixture.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <utility>

#include "platform/authentication/AccessKeyCredentials.h"
#include "platform/core/client/TeskClientSettingsFactory.h"
#include "platform/core/thread/ThreadPoolTaskScheduler.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDirectory.h"
#include "tools/localplatform/CredentialsFile.h"
#include "tools/localplatform/LocalPlatformService.h"
#include "tools/offlinecrash/tests/CrashSuiteState.h"
#include "tools/offlinecrash/tests/DriverProcess.h"
#include "tools/offlinecrash/tests/SampleOracle.h"
#include "tools/samplecatalog/SampleCatalog.h"
#include "tools/samplecatalog/SampleServerSession.h"

namespace tesk::offlinecrash::crash_test {

namespace datastore = quellan::datastore;
namespace fs = std::filesystem;

namespace {
namespace fixture_detail {

// Longer than the driver's own waits, which are at most two of 60 seconds each, so a stuck driver
// normally has time to report its timeout and exit by itself.
constexpr auto kDriverLimit = std::chrono::seconds(180);
// A broken build would fail every run alike; a few are enough to read.
constexpr int kFailingRunsShown = 3;

// `work` is a parameter of its own because it can differ from `suite.work`: the set-up of an
// update suite first runs a prefetch.
std::vector<std::string> DriverArguments(const OfflineCrashFixture::Suite& suite, const fs::path& folders,
                                         OfflineCrashFixture::Work work) {
  std::vector<std::string> arguments = {"--mutable",     (folders / "mutable").string(),
                                        "--protected",   (folders / "protected").string(),
                                        "--lookup",      suite.endpoints.lookup_url,
                                        "--catalogs",    suite.endpoints.catalogs_url,
                                        "--credentials", suite.temp.Join("credentials.properties"),
                                        "--token-url",   suite.endpoints.token_url};
  switch (work) {
    case OfflineCrashFixture::Work::kPrefetch:
      arguments.push_back("--prefetch");
      break;
    case OfflineCrashFixture::Work::kUpdateOnComplete:
      arguments.push_back("--update");
      break;
    case OfflineCrashFixture::Work::kUpdateOnFirstRegion:
      arguments.push_back("--update");
      arguments.push_back("--commit-on-first-region");
      break;
  }
  return arguments;
}

void CopyFolders(const fs::path& from, const fs::path& to) {
  // Files of an earlier run must not mix with the copy, and fs::copy fails on a file that already
  // exists.
  fs::remove_all(to);
  fs::copy(from, to, fs::copy_options::recursive);
}

// The cache keys of every bundle of the sample catalog's layer groups, at
// every version.
std::vector<std::string> SampleBundleKeys() {
  std::ifstream file(std::string(TESK_SAMPLE_CATALOG_DIR) + "/manifest.json", std::ios::binary);
  const nlohmann::json manifest = nlohmann::json::parse(file);
  std::vector<std::string> keys;
  for (const auto& catalog : manifest.at("catalogs")) {
    if (catalog.at("vkn") != suite_state::kVkn) {
      continue;
    }
    for (const auto& [group, names] : SampleOracle::Get().Groups()) {
      for (const auto& [version, blobs] : catalog.at("layers").at(group).items()) {
        for (const auto& blob : blobs) {
          // The key has to be spelled exactly as the cache spells it. A misspelt key is never
          // found, and the check after a removal would take that for a removed bundle.
          keys.push_back(std::string(suite_state::kVkn) + "::" + group +
                         "::" + blob.at("dataHandle").get<std::string>() + "::Data");
        }
      }
    }
  }
  return keys;
}

// "<run>:<line>" from TESK_OFFLINE_CRASH_REPLAY.
std::optional<std::pair<std::size_t, std::size_t>> Replay() {
  const char* text = std::getenv("TESK_OFFLINE_CRASH_REPLAY");
  if (text == nullptr || *text == '\0') {
    return std::nullopt;
  }
  std::size_t run = 0;
  std::size_t line = 0;
  char colon = 0;
  std::istringstream in(text);
  if (!(in >> run >> colon >> line) || colon != ':') {
    ADD_FAILURE() << "TESK_OFFLINE_CRASH_REPLAY is \"" << text << "\", not \"<run>:<line>\"";
    return std::nullopt;
  }
  return std::make_pair(run, line);
}

std::uint64_t SuiteSeed() {
  const char* text = std::getenv("TESK_OFFLINE_CRASH_SEED");
  if (text != nullptr && *text != '\0') {
    return std::strtoull(text, nullptr, 10);
  }
  // Each draw of random_device gives 32 bits; the first fills the upper half of the seed and the
  // second the lower.
  return (static_cast<std::uint64_t>(std::random_device{}()) << 32) ^ std::random_device{}();
}

}  // namespace fixture_detail
}  // namespace

// Returns the pointer itself by reference, so that the set-up can put a new suite in place and the
// tear-down can reset it.
std::unique_ptr<OfflineCrashFixture::Suite>& suite_state::TheSuite() {
  static std::unique_ptr<OfflineCrashFixture::Suite> suite;
  return suite;
}

void OfflineCrashFixture::SetUpSuite(Work work) {
  auto& suite = suite_state::TheSuite();
  suite = std::make_unique<Suite>();
  suite->work = work;
  test::LogCapture quiet;

  const std::string credentials_path = suite->temp.Join("credentials.properties");
  std::string error;
  ASSERT_TRUE(localplatform::WriteRandomCredentials(credentials_path, "", error)) << error;
  const auto credentials = authentication::AccessKeyCredentials::ReadFromFile(credentials_path);
  ASSERT_TRUE(credentials.has_value());
  localplatform::LocalPlatformSettings settings(*credentials);
  settings.catalog_folder = TESK_SAMPLE_CATALOG_DIR;
  settings.port = 0;
  // Versions above the base stay hidden at first, so the prefetch that prepares an update suite
  // installs 179.
  settings.hide_above = suite_state::kBaseVersion;
  suite->service = std::make_unique<localplatform::LocalPlatformService>(std::move(settings));
  suite->endpoints.lookup_url = suite->service->LookupUrl();
  suite->endpoints.catalogs_url = suite->service->CatalogEndpointUrl();
  suite->endpoints.token_url = suite->service->TokenEndpointUrl();
  suite->endpoints.key_id = credentials->key_id;
  suite->endpoints.secret = credentials->secret;
  suite->endpoints.network = client::TeskClientSettingsFactory::CreateDefaultNetworkRequestHandler(32);
  suite->endpoints.scheduler = std::make_shared<thread::ThreadPoolTaskScheduler>(4);
  suite->bundle_keys = fixture_detail::SampleBundleKeys();
  ASSERT_FALSE(suite->bundle_keys.empty());

  // A fresh storage fills its disk reserve once; the runs copy the result.
  suite->prepared = fs::path(suite->temp.Path()) / "prepared";
  {
    // The session ends with this block, before the driver opens the same folders or they are
    // copied.
    SampleServerSession session(suite->endpoints, SampleServerSession::CacheFolders::Below(suite->prepared));
    ASSERT_EQ(session.Start(), datastore::Error::kNone);
  }
  if (work != Work::kPrefetch) {
    const auto installed =
        RunDriver(TESK_TOOL_OFFLINECRASH, fixture_detail::DriverArguments(*suite, suite->prepared, Work::kPrefetch), 0,
                  fixture_detail::kDriverLimit);
    ASSERT_EQ(installed.exit_code, 0) << TailText(installed);
    // Must come after the prefetch: with 180 already on offer, the preparation could install it
    // and leave the update nothing to do.
    suite->service->Publish();
  }

  const fs::path measured = fs::path(suite->temp.Path()) / "measured";
  // Measured on a copy, because the run changes its folders and `prepared` must stay the starting
  // point of every later run.
  fixture_detail::CopyFolders(suite->prepared, measured);
  const auto full = RunDriver(TESK_TOOL_OFFLINECRASH, fixture_detail::DriverArguments(*suite, measured, work), 0,
                              fixture_detail::kDriverLimit);
  ASSERT_EQ(full.exit_code, 0) << TailText(full);
  // With zero lines the range of kill points would be 1 to 0, which uniform_int_distribution does
  // not allow.
  ASSERT_GT(full.lines, 0u);
  fs::remove_all(measured);
  suite->full_lines = full.lines;
  suite->seed = fixture_detail::SuiteSeed();
  // Set last, so an ASSERT_ that returns early leaves it false and RunKilled refuses to start.
  suite->ready = true;
  std::cout << "offline crash suite: seed " << suite->seed << " (TESK_OFFLINE_CRASH_SEED), an uninterrupted run "
            << suite->full_lines << " lines" << std::endl;
}

void OfflineCrashFixture::TearDownTestSuite() { suite_state::TheSuite().reset(); }

void OfflineCrashFixture::RunKilled(std::size_t runs) {
  const auto& suite = suite_state::TheSuite();
  ASSERT_TRUE(suite && suite->ready) << "the suite's set-up failed";
  const auto replay = fixture_detail::Replay();
  std::mt19937_64 generator(suite->seed);
  // Both ends are included: a full run of 200 lines gives points from 1 to 200. Zero is left out
  // because RunDriver takes it as "never kill".
  std::uniform_int_distribution<std::size_t> points(1, suite->full_lines);
  int failing = 0;
  for (std::size_t run = 0; run < runs; ++run) {
    std::size_t point = points(generator);
    if (replay) {
      // A replay keeps its run number instead of starting at 0, because the number decides whether
      // an update may be cancelled.
      if (replay->first != run) {
        continue;
      }
      point = replay->second;
    }
    std::ostringstream tag;
    tag << "seed " << suite->seed << ", run " << run << ", killed after line " << point << " of " << suite->full_lines
        << " (replay: TESK_OFFLINE_CRASH_REPLAY=" << run << ":" << point << ")";
    std::cout << "offline crash run: " << tag.str() << std::endl;
    SCOPED_TRACE(tag.str());
    // The counter goes up only when RunOnce returns false, so the loop ends at the third failing
    // run, and these need not follow each other.
    if (!RunOnce(run, point) && ++failing >= fixture_detail::kFailingRunsShown) {
      break;
    }
  }
}

bool OfflineCrashFixture::RunOnce(std::size_t run, std::size_t point) {
  const auto& suite = *suite_state::TheSuite();
  test::LogCapture logs;
  const fs::path folders = fs::path(suite.temp.Path()) / "run";
  fixture_detail::CopyFolders(suite.prepared, folders);
  const auto outcome = RunDriver(TESK_TOOL_OFFLINECRASH, fixture_detail::DriverArguments(suite, folders, suite.work),
                                 point, fixture_detail::kDriverLimit);
  // Failures of earlier runs stay in the same test result, so only a change of the count tells
  // about this run: 4 parts before and 4 after mean that it passed.
  const int parts_before = ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
  EXPECT_FALSE(outcome.timed_out) << TailText(outcome);
  // The number of log lines can differ from the measured run, so a point near the end may never be
  // reached.
  if (!outcome.killed) {
    // It finished before the point; it must have finished well.
    EXPECT_EQ(outcome.exit_code, 0) << TailText(outcome);
  }
  if (suite.work == Work::kPrefetch) {
    CheckPrefetchRecovery(folders);
  } else {
    // Even runs resume and odd runs may cancel: of 17 runs, 0 to 16, nine resume and eight may
    // cancel.
    CheckUpdateRecovery(folders, run % 2 == 0);
  }
  // Every recorded part of a running test is a failure.
  const bool failed =
      ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count() != parts_before;
  if (failed) {
    std::cout << "the driver's last lines before the kill:\n" << TailText(outcome);
    // TESK_OFFLINE_CRASH_VERBOSE shows every line of the checks.
    const bool verbose = std::getenv("TESK_OFFLINE_CRASH_VERBOSE") != nullptr;
    std::cout << (verbose ? "the log of the checks:\n" : "warnings and errors of the checks:\n");
    for (const std::string& line : logs.Lines()) {
      if (verbose || line.find("[WARN]") != std::string::npos || line.find("[ERROR]") != std::string::npos) {
        std::cout << line << "\n";
      }
    }
  }
  // The folders go after a failure too; the replay variable named in the trace repeats the run
  // from the prepared state.
  fs::remove_all(folders);
  return !failed;
}

}  // namespace tesk::offlinecrash::crash_test
