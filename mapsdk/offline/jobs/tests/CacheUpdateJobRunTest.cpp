#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <regex>
#include <system_error>

#include "mapsdk/offline/jobs/tests/RefusingScheduler.h"
#include "mapsdk/offline/jobs/tests/UpdateJobFixture.h"
#include "tests/support/Gate.h"

namespace tesk::quellan::datastore {
namespace {
namespace update_run_test {

using geo::TileKey;
using update_job_test::UpdateAnswers;

class CacheUpdateJobRunTest : public update_job_test::UpdateJobFixture {
 protected:
  // Settings of a job of a test's own, alive as long as the job.
  DataStoreServerSettings refusing_settings_;
};

TEST_F(CacheUpdateJobRunTest, FirstRegionPolicySwitchesOnceAndClearsAfterEachRegion) {
  Install();
  test::LogCapture log;
  UpdateAnswers answers;
  const auto answer = Run(MakeJob(Request(8, CommitPolicy::kOnFirstRegion)), answers);
  ASSERT_TRUE(answer.IsSuccessful()) << ErrorToString(answer.GetError());
  EXPECT_EQ(answer.GetResult().version, 8);
  EXPECT_EQ(CountLines(log, "Version is set, job_id=0, catalog=" + Vkn() + ", version=8"), 1U);
  EXPECT_EQ(CountLines(log, "Clearing old catalog version data finished, job_id=0"), 3U);
  EXPECT_EQ(OfflineVersion(), 8);
  EXPECT_EQ(JournalVersion(), 8);
  EXPECT_EQ(Installed(), (std::vector<std::uint64_t>{1, 2, 3, 4}));
  // The version line comes before the first clearing.
  const auto lines = log.Lines();
  const auto version_line = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.find("Version is set") != std::string::npos;
  });
  const auto first_clear = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.find("Clearing old catalog version data finished") != std::string::npos;
  });
  EXPECT_LT(version_line - lines.begin(), first_clear - lines.begin());
  EXPECT_EQ(answers.Count(), 1U);
  // Three switch points, one write.
  EXPECT_EQ(helper_->offline_version_writes.load(), 1);
}

TEST_F(CacheUpdateJobRunTest, ClearingProgressLinesKeepTheirFormAndCadence) {
  Install({"A", "B"});
  test::LogCapture log;
  UpdateAnswers answers;
  const auto answer = Run(MakeJob(Request(8, CommitPolicy::kOnFirstRegion)), answers);
  ASSERT_TRUE(answer.IsSuccessful()) << ErrorToString(answer.GetError());
  // The line keeps its blanks as written: after "job_id=" and at the end.
  const std::regex form(R"(Clearing old catalog version progress, job_id= 0, tiles_status = \[(\d+) / (\d+)\], )"
                        R"(partitions_status = \[(\d+) / (\d+)\] $)");
  std::size_t seen = 0;
  for (const std::string& line : log.Lines()) {
    if (line.find("Clearing old catalog version progress") == std::string::npos) {
      continue;
    }
    std::smatch numbers;
    ASSERT_TRUE(std::regex_search(line, numbers, form)) << line;
    ++seen;
    const std::uint64_t tiles_done = std::stoull(numbers[1]);
    const std::uint64_t tiles_total = std::stoull(numbers[2]);
    const std::uint64_t partitions_done = std::stoull(numbers[3]);
    const std::uint64_t partitions_total = std::stoull(numbers[4]);
    EXPECT_LE(tiles_done, tiles_total) << line;
    EXPECT_LE(partitions_done, partitions_total) << line;
    EXPECT_EQ((tiles_done + partitions_done) % CacheUpdateJob::ClearingProgressStep(tiles_total + partitions_total), 0U)
        << line;
  }
  EXPECT_GT(seen, 0U);
}

TEST_F(CacheUpdateJobRunTest, DroppingALayerGroupRemovesItsBundlesOnly) {
  Install({"A", "B"});
  test::LogCapture log;
  UpdateAnswers answers;
  auto job = MakeJob(Request(7, CommitPolicy::kOnComplete, {"A"}));
  const auto answer = Run(job, answers);
  ASSERT_TRUE(answer.IsSuccessful()) << ErrorToString(answer.GetError());
  EXPECT_EQ(answer.GetResult().version, 7);
  EXPECT_TRUE(answer.GetResult().statuses.empty());
  EXPECT_TRUE(log.Contains("Prefetching metadata is not needed, metadata prefetch was skipped, job_id=0, "
                           "target_handle_=" + std::to_string(base_)));
  EXPECT_FALSE(log.Contains("Clearing old catalog version data"));
  ASSERT_EQ(real_helper_->Lock(), Error::kNone);
  auto catalog = real_helper_->CreateCatalog(Vkn(), 7);
  ASSERT_TRUE(catalog);
  for (const TileKey& tile : LeafBundles()) {
    EXPECT_TRUE(catalog->IsPartitionCached("A", tile.ToTileId())) << tile.ToTileId();
    EXPECT_FALSE(catalog->IsPartitionCached("B", tile.ToTileId())) << tile.ToTileId();
  }
  real_helper_->ReleaseCatalog(catalog);
  real_helper_->Release();
  // Every slice is done: no region is left to undo.
  EXPECT_TRUE(job->RemoveUnfinishedRegion());
  EXPECT_TRUE(log.Contains("No unfinished region to remove, job_id=0, base_handle_=" + std::to_string(base_)));
}

// A run killed inside the one-go clearing leaves the keys it protected in
// the stored list. The next run finds them protected, clears all the same,
// and gives them back.
TEST_F(CacheUpdateJobRunTest, OneGoClearingKeepsKeysAKilledRunLeftProtected) {
  Install();
  const std::vector<std::string> keys = CacheUpdateJob::MakeProtectedKeys(Vkn(), 8);
  ASSERT_EQ(real_helper_->Lock(), Error::kNone);
  ASSERT_TRUE(real_helper_->GetCache()->Protect(keys));
  real_helper_->Release();

  UpdateAnswers answers;
  const auto answer = Run(MakeJob(Request(8, CommitPolicy::kOnComplete)), answers);
  ASSERT_TRUE(answer.IsSuccessful()) << ErrorToString(answer.GetError());
  EXPECT_EQ(OfflineVersion(), 8);
  ASSERT_EQ(real_helper_->Lock(), Error::kNone);
  for (const std::string& key : keys) {
    EXPECT_FALSE(real_helper_->GetCache()->IsProtected(key)) << key;
  }
  real_helper_->Release();
}

// The one-go clearing of the old version throws once, as a compaction does
// when the system refuses the database its thread: the update is answered once,
// with kUnknown and an error line naming the cause, and the job's cleanup
// (which waits for the job's tasks) returns.
TEST_F(CacheUpdateJobRunTest, AClearingStepThatThrowsAnswersTheUpdateWithAnError) {
  Install();
  test::LogCapture log;
  auto raised = std::make_shared<std::atomic<bool>>(false);
  helper_->raise_at_get_cache = [raised] {
    if (!raised->exchange(true)) {
      throw std::system_error(EAGAIN, std::generic_category());
    }
  };
  UpdateAnswers answers;
  const auto job = MakeJob(Request(8, CommitPolicy::kOnComplete));
  const auto answer = Run(job, answers);
  ASSERT_FALSE(answer.IsSuccessful());
  EXPECT_EQ(answer.GetError(), Error::kUnknown) << ErrorToString(answer.GetError());
  EXPECT_EQ(CountLines(log, "std::system_error: Resource temporarily unavailable"), 1U);
  test::ReturnsWithin([&] { job->Cleanup(); }, "the cleanup of an update whose step threw");
  EXPECT_EQ(answers.Count(), 1U);
  helper_->raise_at_get_cache = nullptr;
}

// The caller's scheduler cannot take the task that gives the update's answer
// (out of memory): the update is answered all the same, once, with its own
// result, and its cleanup returns.
TEST_F(CacheUpdateJobRunTest, AnAnswerThatCannotBeQueuedIsStillTheJobsOwn) {
  Install();
  auto log = std::make_shared<test::LogCapture>();
  DataStoreServerSettings& settings = refusing_settings_;
  settings = settings_;
  settings.task_scheduler = std::make_shared<job_test::RefusingScheduler>(
      settings_.task_scheduler, [log] { return log->Contains("Update job finished"); });
  UpdateAnswers answers;
  const auto job = MakeJob(Request(8, CommitPolicy::kOnComplete), std::nullopt, &settings);
  job->UpdateTask(answers.Finish(), {}, journal_);
  ASSERT_TRUE(WaitUntil([&answers] { return answers.Count() > 0; })) << "the update was never answered";
  const auto answer = answers.Wait();
  ASSERT_TRUE(answer.IsSuccessful()) << ErrorToString(answer.GetError()) << " " << answer.GetReason();
  EXPECT_EQ(answer.GetResult().version, 8);
  EXPECT_TRUE(log->Contains("The answer of an update job could not be queued")) << "the cause is logged";
  EXPECT_TRUE(log->Contains("out of memory (std::bad_alloc)"));
  test::ReturnsWithin([&] { job->Cleanup(); }, "the cleanup of an update whose answer could not be queued");
  EXPECT_EQ(answers.Count(), 1U);
  jobs_.clear();  // the job goes before the settings it points to
}

/// The first request for configuration partitions (the region data of the
/// target version) hangs until cancelled.
class CacheUpdateJobRegionDataTest : public update_job_test::UpdateJobFixture {
 protected:
  static constexpr char kConfigurationPartitions[] = "/query/v1/layers/configuration/partitions";

  std::shared_ptr<CacheUpdateJob> StartHeld(UpdateAnswers& answers) {
    Install();
    const std::size_t seen = CountPaths(kConfigurationPartitions);
    service_.Script(kConfigurationPartitions, {test::LoopbackAnswer(200).Hang()});
    auto job = MakeManualJob();
    job->UpdateTask(answers.Finish(), answers.Status(), journal_);
    EXPECT_TRUE(WaitUntil([this, seen] { return CountPaths(kConfigurationPartitions) > seen; }));
    EXPECT_EQ(job->GetStep(), 6);
    return job;
  }

  std::size_t CountPaths(const std::string& path) {
    const auto requests = service_.Requests();
    return static_cast<std::size_t>(std::count_if(requests.begin(), requests.end(),
                                                  [&path](const auto& request) { return request.path == path; }));
  }
};

TEST_F(CacheUpdateJobRegionDataTest, PauseParksTheStepAndResumeRunsItAgain) {
  test::LogCapture log;
  UpdateAnswers answers;
  auto job = StartHeld(answers);
  job->Pause(false, Error::kNone);
  ASSERT_TRUE(DriveUntil([&job] { return job->GetStep() == 5; }));
  EXPECT_EQ(answers.Count(), 0U);
  job->Resume();
  ASSERT_TRUE(DriveUntil([&answers] { return answers.Count() == 1; }));
  EXPECT_TRUE(answers.Wait().IsSuccessful()) << ErrorToString(answers.Wait().GetError());
}

TEST_F(CacheUpdateJobRegionDataTest, CancelAnswersCancelledSoTheManagerRollsBack) {
  UpdateAnswers answers;
  auto job = StartHeld(answers);
  job->Cancel(0);
  ASSERT_TRUE(DriveUntil([&answers] { return answers.Count() == 1; }));
  EXPECT_EQ(answers.Wait().GetError(), Error::kRequestCancelled);
  EXPECT_TRUE(job->HasStartedUpdating());
}

}  // namespace update_run_test
}  // namespace
}  // namespace tesk::quellan::datastore
