/*
 * Drives a cache update job through pause, resume, cancel, retry and cleanup, and checks its
 * answer, log lines, step number and what stays in cache and journal. Many cases bring the job to
 * a known point while its tasks wait in the manual scheduler, call a control method there, then
 * let the queued tasks run. Subclasses of the job open protected operations or override a virtual
 * one, so that a cancel or a journal change lands at an exact moment. The last two tests check
 * static helpers and need no fixture.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "mapsdk/offline/jobs/tests/UpdateJobFixture.h"

namespace tesk::quellan::datastore {
namespace {
namespace update_control_test {

using update_job_test::UpdateAnswers;

/// Opens the job's protected operations that the lifetime cases drive.
class ExposedUpdateJob : public CacheUpdateJob {
 public:
  using CacheUpdateJob::CacheUpdateJob;
  using CacheUpdateJob::OnRequestError;
  using CacheUpdateJob::ProcessRequestError;

  /// A request that answers only when cancelled, and then finishes the job
  /// on the cancelling thread.
  void AddRequestFinishingOnCancel() {
    // The request is tied to the job's own cancellation context, so cancelling the job is what
    // makes it answer. The answer goes straight into Finish(), which therefore runs while the
    // cancel is still on the stack.
    GetPendingContexts().Add<Response>(
        GetCancellationContext(),
        [](client::CancellationContext context, std::function<void(Response)> done) {
          // Both lambdas share one callback through this pointer, so copying a lambda does not
          // copy the callback.
          auto answer = std::make_shared<std::function<void(Response)>>(std::move(done));
          context.ExecuteOrCancelled([answer] {
            return client::CancellationToken([answer] {
              // Answering drops this token: keep what the answer needs.
              const auto keep = answer;
              (*keep)(Response(Error::kRequestCancelled));
            });
          });
        },
        [this](Response answer) { Finish(std::move(answer)); });
  }
};

/// The update's own tasks (clearing, error processing, answers, the pause
/// optimisation) run only when the test runs the manual scheduler.
class CacheUpdateJobControlTest : public update_job_test::UpdateJobFixture {
 protected:
  /// Starts a job and waits until its first clearing task is queued.
  std::shared_ptr<CacheUpdateJob> StartUntilClearing(UpdateAnswers& answers, CommitPolicy policy) {
    // Version 8 is the target, against the installed version 7. The helper itself runs no manual
    // task, so on return the first clearing task is still queued and the caller's next call comes
    // before any clearing.
    auto job = MakeManualJob(Request(8, policy));
    job->UpdateTask(answers.Finish(), answers.Status(), journal_);
    // The step is set before its clearing task is queued: wait for both.
    EXPECT_TRUE(WaitUntil([this, &job] { return job->GetStep() == 16 && manual_->Pending() > 0; }));
    return job;
  }

  // The log prints the handle as a plain number, so the expected lines are built from the same
  // text.
  std::string Handle() const { return std::to_string(base_); }
};

// The clearing task is still queued when Pause() arrives, so the job only notes the request. Once
// that task has run, the pause takes hold at step 13, and a real Resume() carries the update to a
// successful answer.
TEST_F(CacheUpdateJobControlTest, PauseWhileClearingIsPostponedUntilTheClearingEnds) {
  Install();
  test::LogCapture log;
  UpdateAnswers answers;
  auto job = StartUntilClearing(answers, CommitPolicy::kOnFirstRegion);
  job->Pause(false, Error::kNone);
  EXPECT_TRUE(log.Contains("Pause request is postponed, job_id=0, base_handle_=" + Handle()));
  EXPECT_FALSE(log.Contains("Update job paused"));
  job->Resume();  // not paused yet: the postponed pause stays
  EXPECT_FALSE(log.Contains("Resuming the job"));
  // Exactly one task runs here, the clearing, and its end applies the postponed pause. The
  // "paused" line that was absent above must now be present.
  ASSERT_TRUE(manual_->RunOne());
  EXPECT_TRUE(log.Contains("Update job paused, job_id=0, base_handle_=" + Handle()));
  EXPECT_EQ(job->GetStep(), 13);  // two regions still to download, parked
  // The step is read again after 50 ms, because a job that was not really parked would have moved
  // on from 13 by then.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(job->GetStep(), 13);
  job->Resume();
  EXPECT_TRUE(log.Contains("Resuming the job, job_id=0, base_handle_=" + Handle()));
  ASSERT_TRUE(DriveUntil([&answers] { return answers.Count() == 1; }));
  EXPECT_TRUE(answers.Wait().IsSuccessful());
}

// Pause(true, ...) comes before UpdateTask(), so the optimisation is still waiting in the manual
// scheduler when Cancel() and Resume() are called. Both are dropped, not postponed: after RunAll()
// the job is paused and not cancelled, and a second Resume() is needed to go on.
TEST_F(CacheUpdateJobControlTest, OptimisingPauseRefusesCancelAndResumeUntilItEnds) {
  Install();
  test::LogCapture log;
  UpdateAnswers answers;
  auto job = MakeManualJob();
  job->Pause(true, Error::kNone);
  job->UpdateTask(answers.Finish(), answers.Status(), journal_);
  job->Cancel(0);
  job->Resume();
  EXPECT_TRUE(log.Contains("Cache optimization still in progress, cancel is ignored, base_handle_=" + Handle()));
  EXPECT_TRUE(log.Contains("Cache optimization still in progress, resume is ignored, base_handle_=" + Handle()));
  EXPECT_FALSE(job->IsCancelled());
  manual_->RunAll();
  EXPECT_TRUE(log.Contains("Cache optimization on pause finished, base_handle_=" + Handle()));
  const auto statuses = answers.Statuses();
  // Calling back() on an empty vector is undefined, so the test must stop here if no status was
  // reported.
  ASSERT_FALSE(statuses.empty());
  // The last status is the one that counts: the job reports itself paused, with kNone as the error
  // given to Pause().
  EXPECT_TRUE(statuses.back().paused);
  EXPECT_EQ(statuses.back().error, Error::kNone);
  EXPECT_EQ(job->GetStep(), 5);  // parked where the job starts without a patch catalog
  job->Resume();
  ASSERT_TRUE(DriveUntil([&answers] { return answers.Count() == 1; }));
  EXPECT_TRUE(answers.Wait().IsSuccessful());
}

// Under kOnFirstRegion the version is already switched when clearing starts, while other regions
// are still to come. A cancel here ends the job with an answer that is not successful yet carries
// kNone, so a caller must look at IsSuccessful() and not at the error alone.
TEST_F(CacheUpdateJobControlTest, CancelThenStopAnswersOnceWithoutErrorAndLeavesTheUnfinishedRegion) {
  Install();
  test::LogCapture log;
  UpdateAnswers answers;
  auto job = StartUntilClearing(answers, CommitPolicy::kOnFirstRegion);
  EXPECT_TRUE(job->IsVersionSet());
  job->Cancel(0);
  // The second cancel must add neither a log line nor an answer: the user-cancel line is counted
  // once, and the answers are counted again after RunAll() has drained the queue.
  job->Cancel(1);
  ASSERT_TRUE(DriveUntil([&answers] { return answers.Count() == 1; }));
  const auto answer = answers.Wait();
  EXPECT_FALSE(answer.IsSuccessful());
  EXPECT_EQ(answer.GetError(), Error::kNone);
  EXPECT_EQ(CountLines(log, "Map update cancelled by user, job_id=0, base_handle=" + Handle()), 1U);
  EXPECT_TRUE(log.Contains("Update job finished, job_id=0, error=kNone, base_handle_=" + Handle()));
  manual_->RunAll();
  EXPECT_EQ(answers.Count(), 1U);
  // The cancellation job's share: the region whose download had not begun
  // loses its data at the target version but keeps its journal entry.
  EXPECT_TRUE(job->RemoveUnfinishedRegion());
  EXPECT_TRUE(log.Contains("Successfully removed unfinished region, region_id="));
  const std::string vkn = Vkn();
  const auto ids = journal_->Read([&vkn](const journal::CommonJournal& journal) {
    return JournalAlgorithmsQuery(journal, vkn).GetRegionIds();
  });
  // Four is the full set of regions, ids 1 to 4 in the resumed-update case, so the region that
  // lost its data is still listed.
  EXPECT_EQ(ids.size(), 4U);
}

/// Runs a hook inside the removal of the unfinished region, before its
/// data goes.
class HookedUnfinishedRemovalJob : public CacheUpdateJob {
 public:
  using CacheUpdateJob::CacheUpdateJob;

  // May stay empty, in which case the override below only forwards to the base class.
  std::function<void()> during_removal;

 protected:
  // The indexes and the remaining regions come in as arguments, so the job has gathered them by
  // now, while the region's data is still in place. A journal change made by the hook falls
  // exactly between the two.
  RemoveRegionsHelper::IdsResponse RemoveUnfinishedRegionData(RemoveRegionsHelper& helper, const IndexMap& indexes,
                                                              UlvoCatalog& target, std::uint64_t region_id,
                                                              const std::vector<std::uint64_t>& remaining,
                                                              CatalogMetadataType metadata_type) override {
    if (during_removal) {
      during_removal();
    }
    return CacheUpdateJob::RemoveUnfinishedRegionData(helper, indexes, target, region_id, remaining,
                                                      metadata_type);
  }
};

// Another writer takes a catalog out of the journal while the unfinished
// region is removed: that catalog's cached keys and offline version go when
// the removal ends; the updated catalog keeps its entries and data.
TEST_F(CacheUpdateJobControlTest, UnfinishedRegionRemovalClearsACatalogThatLeftMeanwhile) {
  Install();
  // Only the prefix in front of "::" ties this key to the other catalog, so it disappears only if
  // that catalog's keys are cleared by prefix.
  const std::string other_key = std::string(kOther) + "::leftover";
  // The other catalog at version 7 and region 90, which uses it, go in together. The hook later
  // takes both out again, so that neither entry refers to the catalog any more.
  ASSERT_EQ(journal_->Modify([](journal::CommonJournal& journal) {
    journal.catalogs.push_back(journal::CatalogEntry{kOther, 7, CatalogMetadataType::kPartitions, {}});
    journal::RegionEntry region;
    region.id = 90;
    region.catalogs = {journal::RegionCatalogEntry{kOther, 1, {"A"}, {}, RegionStatus::kInstalled}};
    journal.regions.push_back(region);
    return true;
  }),
            Error::kNone);
  // This lock is held until Release() at the end of the test, because the direct writes here and
  // the checks after the removal all go through this helper.
  ASSERT_EQ(real_helper_->Lock(), Error::kNone);
  UpdateRepository<AbstractCacheHelper> repository(real_helper_.get());
  ASSERT_EQ(repository.PutVersion(kOther, 7, VersionKind::kOffline), Error::kNone);
  // A single byte is enough, as only the presence of the key is checked later.
  ASSERT_TRUE(real_helper_->Put(other_key, std::make_shared<std::vector<std::uint8_t>>(1, 49)));

  UpdateAnswers answers;
  auto job = std::make_shared<HookedUnfinishedRemovalJob>(0, manager_.get(), base_, Request(8),
                                                          std::nullopt, &manual_settings_, helper_);
  jobs_.push_back(job);
  job->UpdateTask(answers.Finish(), answers.Status(), journal_);
  ASSERT_TRUE(WaitUntil([&job, this] { return job->GetStep() == 16 && manual_->Pending() > 0; }));
  // Cancelling while the first clearing is queued leaves a region unfinished, which gives
  // RemoveUnfinishedRegion() something to do.
  job->Cancel(0);
  ASSERT_TRUE(DriveUntil([&answers] { return answers.Count() == 1; }));
  manual_->RunAll();

  bool hooked = false;
  // The hook is set after the update has answered and the scheduler is drained, so it cannot fire
  // during the update. It holds a reference to the local flag, so the removal has to be called
  // before this test body ends.
  job->during_removal = [this, &hooked] {
    hooked = true;
    EXPECT_EQ(journal_->Modify([](journal::CommonJournal& journal) {
      std::erase_if(journal.catalogs, [](const journal::CatalogEntry& entry) { return entry.vkn == kOther; });
      std::erase_if(journal.regions, [](const journal::RegionEntry& region) { return region.id == 90; });
      return true;
    }),
              Error::kNone);
  };
  test::LogCapture log;
  EXPECT_TRUE(job->RemoveUnfinishedRegion());
  // Without this check the test could pass although the journal change never happened during the
  // removal.
  EXPECT_TRUE(hooked);
  EXPECT_TRUE(log.Contains("Successfully removed unfinished region, region_id="));
  EXPECT_FALSE(real_helper_->Contains(other_key));
  EXPECT_FALSE(repository.GetVersion(kOther, VersionKind::kOffline));
  // The updated catalog must come through untouched: journal and cache both still say version 8.
  EXPECT_EQ(JournalVersion(), 8);
  EXPECT_EQ(OfflineVersion(), 8);
  real_helper_->Release();
}

// Under kOnComplete the version switches only after the last download, so at the first clearing
// there is nothing left to give up. The cancel sets IsCancelled(), but the job clears on and
// answers with success, unlike the kOnFirstRegion case above.
TEST_F(CacheUpdateJobControlTest, CancelAfterTheSwitchUnderOnCompleteRunsToTheEnd) {
  Install();
  test::LogCapture log;
  UpdateAnswers answers;
  auto job = StartUntilClearing(answers, CommitPolicy::kOnComplete);
  EXPECT_TRUE(job->IsVersionSet());
  job->Cancel(0);
  EXPECT_TRUE(job->IsCancelled());
  EXPECT_FALSE(log.Contains("Map update cancelled by user"));
  ASSERT_TRUE(DriveUntil([&answers] { return answers.Count() == 1; }));
  EXPECT_TRUE(answers.Wait().IsSuccessful());
}

/// A cancel that arrives just before the version switch, as one racing the
/// last slice's completion would.
class CancelledAtTheSwitchJob : public CacheUpdateJob {
 public:
  using CacheUpdateJob::CacheUpdateJob;

 protected:
  // The cancel and the switch run one after the other on the same thread, so the outcome does not
  // depend on timing. The base SetVersion() then has to notice the cancel by itself.
  VersionResponse SetVersion() override {
    Cancel(0);
    return CacheUpdateJob::SetVersion();
  }
};

class CacheUpdateJobSwitchTest : public CacheUpdateJobControlTest,
                                 public ::testing::WithParamInterface<CommitPolicy> {};

// The offline version is read before the job starts and compared after it answers, so the test
// holds for whatever version is installed. The job uses settings_ and not the manual ones, so its
// tasks need no driving and waiting for the answer is enough.
TEST_P(CacheUpdateJobSwitchTest, ACancelJustBeforeTheSwitchKeepsTheBaseVersion) {
  Install();
  const auto before = OfflineVersion();
  UpdateAnswers answers;
  auto job = std::make_shared<CancelledAtTheSwitchJob>(0, manager_.get(), base_, Request(8, GetParam()), std::nullopt,
                                                       &settings_, helper_);
  job->UpdateTask(answers.Finish(), answers.Status(), journal_);
  EXPECT_EQ(answers.Wait().GetError(), Error::kRequestCancelled);
  EXPECT_FALSE(job->IsVersionSet());
  EXPECT_EQ(OfflineVersion(), before);
  job->Cleanup();
}

// The two policies reach SetVersion() at different moments, after the last region or after the
// first, and a late cancel must stop the switch in both.
INSTANTIATE_TEST_SUITE_P(Policies, CacheUpdateJobSwitchTest,
                         ::testing::Values(CommitPolicy::kOnComplete, CommitPolicy::kOnFirstRegion));

/// A 503 on the version list (the release time point of step 9).
class CacheUpdateJobRetryTest : public CacheUpdateJobControlTest, public ::testing::WithParamInterface<bool> {};

// The same 503 has two outcomes. With a status callback there is someone to tell, so the job
// pauses at step 9 without answering and succeeds after Resume(). Without one, nobody would learn
// of the pause, so the job ends with kServiceUnavailable.
TEST_P(CacheUpdateJobRetryTest, RetryableErrorPausesOnlyWithAStatusCallback) {
  const bool with_status = GetParam();
  {
    Install();
    // Only one answer is scripted: the first request for the version list fails, and the one made
    // after Resume() gets through.
    service_.Script(kVersionsPath, {test::LoopbackAnswer(503, "busy")});
    test::LogCapture log;
    UpdateAnswers answers;
    auto job = MakeManualJob();
    const std::string id = std::to_string(job->GetJobId());
    // A default-built callback is how a caller says that it wants no status.
    job->UpdateTask(answers.Finish(), with_status ? answers.Status() : CacheUpdateJob::StatusCallback(), journal_);
    if (with_status) {
      ASSERT_TRUE(DriveUntil([&log] { return log.Contains("Update job paused"); }));
      EXPECT_TRUE(log.Contains("Retryable error occurred, pausing the update job, job_id=" + id +
                               ", error=kServiceUnavailable, base_handle_=" + Handle()));
      // The log line alone does not show where the job rests. Waiting for step 9 makes sure that
      // Resume() starts from the step that failed.
      ASSERT_TRUE(DriveUntil([&job] { return job->GetStep() == 9; }));
      EXPECT_EQ(answers.Count(), 0U);
      job->Resume();
      ASSERT_TRUE(DriveUntil([&answers] { return answers.Count() == 1; }));
      EXPECT_TRUE(answers.Wait().IsSuccessful());
    } else {
      ASSERT_TRUE(DriveUntil([&answers] { return answers.Count() == 1; }));
      EXPECT_EQ(answers.Wait().GetError(), Error::kServiceUnavailable);
      // The object's address differs from run to run, so any hexadecimal number is accepted. The
      // bracket part allows further text after the error name: "[kServiceUnavailable, busy]" would
      // match too. The id and the handle are digits and need no escaping.
      const std::regex line(R"(ProcessRequestError\(0x[0-9a-f]+\) Error occurred, job_id=)" + id +
                            R"(, error=\[kServiceUnavailable[^\]]*\], base_handle=)" + Handle() + ", job_status=9");
      const auto lines = log.Lines();
      EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                              [&line](const std::string& text) { return std::regex_search(text, line); }));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(StatusCallback, CacheUpdateJobRetryTest, ::testing::Bool());

// The first job is cut off while its clearing is queued, with all regions downloaded. The second
// one is built from the update record in the journal backup and must finish the work: version 8,
// all four regions installed.
TEST_F(CacheUpdateJobControlTest, ResumedUpdateWithEverythingDownloadedSwitchesAndClears) {
  Install();
  {
    // Interrupted once the last slice was in and the version switched.
    UpdateAnswers answers;
    auto job = StartUntilClearing(answers, CommitPolicy::kOnComplete);
    // Cleanup() ends the job with kRequestCancelled but leaves the journal backup in the cache,
    // where the next job finds its parameters.
    job->Cleanup();
    ASSERT_TRUE(DriveUntil([&answers] { return answers.Count() == 1; }));
    EXPECT_EQ(answers.Wait().GetError(), Error::kRequestCancelled);
    EXPECT_TRUE(job->HasStartedUpdating());
  }
  const auto backup = UpdateRepository<AbstractCacheHelper>(real_helper_.get()).GetJournalBackup();
  ASSERT_TRUE(backup.IsSuccessful());
  const journal::UpdateRecord& record = backup.GetResult().update;
  EXPECT_EQ(record.target_version, 8);
  test::LogCapture log;
  UpdateAnswers answers;
  // The pending parameters are copied from the record, which makes this job a continuation of the
  // interrupted update and not a fresh one.
  auto job = MakeJob(Request(8, CommitPolicy::kOnComplete),
                     PendingUpdateParameters{record.catalog_vkn, record.base_version, record.target_version,
                                             record.layer_groups, record.commit_policy});
  const auto answer = Run(job, answers);
  ASSERT_TRUE(answer.IsSuccessful()) << ErrorToString(answer.GetError());
  EXPECT_EQ(answer.GetResult().version, 8);
  EXPECT_FALSE(log.Contains("No tiles to prefetch"));
  // The capture began after the first job had ended, so this single line belongs to the second job
  // and shows that the clearing is started exactly once.
  EXPECT_EQ(CountLines(log, "Started clearing old catalog data, job_id=" + std::to_string(job->GetJobId())), 1U);
  EXPECT_FALSE(job->HasCreatedJournalBackup());
  EXPECT_EQ(OfflineVersion(), 8);
  EXPECT_EQ(Installed(), (std::vector<std::uint64_t>{1, 2, 3, 4}));
}

// The refused write makes the version switch fail after the downloads. Version 7 then stays the
// one in use and still needs its data, so neither of the clearing lines may appear.
TEST_F(CacheUpdateJobControlTest, FailedVersionWriteEndsTheJobBeforeAnyClearing) {
  Install();
  helper_->refuse_offline_version = true;
  test::LogCapture log;
  UpdateAnswers answers;
  auto job = MakeJob(Request(8, CommitPolicy::kOnComplete));
  const auto answer = Run(job, answers);
  EXPECT_FALSE(answer.IsSuccessful());
  EXPECT_NE(answer.GetError(), Error::kNone);
  EXPECT_TRUE(log.Contains("Failed to set version, job_id=0, error="));
  EXPECT_FALSE(log.Contains("Clearing old catalog version data"));
  EXPECT_FALSE(log.Contains("Started clearing old catalog data"));
  // Nothing was switched: the manager must not take the update for set.
  EXPECT_FALSE(job->IsVersionSet());
  EXPECT_EQ(OfflineVersion(), 7);
  // One write means that the job gave up at the first refusal and did not try again.
  EXPECT_EQ(helper_->offline_version_writes.load(), 1);
}

// The optimisation and the error processing are both queued when the job is cleaned up and the
// test drops its pointer. When they run afterwards, the first reports itself cancelled and the
// second stays silent.
TEST_F(CacheUpdateJobControlTest, CleanupLeavesQueuedTasksHarmless) {
  Install();
  test::LogCapture log;
  auto job = std::make_shared<ExposedUpdateJob>(0, manager_.get(), base_, Request(), std::nullopt, &manual_settings_,
                                                helper_);
  job->Pause(true, Error::kNone);
  job->OnRequestError(client::ApiError(client::ErrorCode::kServiceUnavailable, "busy", false), 9);
  // Makes sure both tasks really are queued; otherwise RunAll() would have nothing to prove.
  EXPECT_EQ(manual_->Pending(), 2U);
  job->Cleanup();
  job.reset();
  manual_->RunAll();
  EXPECT_TRUE(log.Contains("Cache optimization on pause cancelled"));
  EXPECT_FALSE(log.Contains("Error occurred"));
  EXPECT_FALSE(log.Contains("Cache optimization on pause started"));
}

// UpdateTask() is never called, so Finish() has no callback to answer. It also runs inside
// Cancel(), within the very request being cancelled: if it waited there for that request to end,
// Cancel() would never return. The cleanup is therefore left to a queued task.
TEST_F(CacheUpdateJobControlTest, FinishWithoutCallbackInsideACancelledRequestReturns) {
  test::LogCapture log;
  auto job = std::make_shared<ExposedUpdateJob>(0, manager_.get(), base_, Request(), std::nullopt, &manual_settings_,
                                                helper_);
  EXPECT_EQ(job->TakeClearCatalogHelper(), nullptr);
  job->AddRequestFinishingOnCancel();
  job->Cancel(0);  // the request answers here, on this thread, and finishes the job
  EXPECT_TRUE(log.Contains("Update job finished, job_id=0, error=kRequestCancelled"));
  manual_->RunAll();  // the deferred cleanup
  job.reset();
}

// An offline error is no failure of the update: the job logs that it ignores it, pauses and keeps
// step 9 for later. No request is sent, as the error is handed in directly.
TEST_F(CacheUpdateJobControlTest, OfflineErrorParksTheStepInsteadOfRunningItAgain) {
  test::LogCapture log;
  auto job = std::make_shared<ExposedUpdateJob>(0, manager_.get(), base_, Request(), std::nullopt, &manual_settings_,
                                                helper_);
  job->ProcessRequestError(Error::kOffline, false, 9, client::ApiError(client::ErrorCode::kOffline, "Offline"));
  EXPECT_TRUE(log.Contains("Ignoring offline error, job_id=0, base_handle_=" + Handle()));
  EXPECT_TRUE(log.Contains("Update job paused, job_id=0, base_handle_=" + Handle()));
  EXPECT_FALSE(log.Contains("Error occurred"));
  EXPECT_EQ(job->GetStep(), 9);
  // Parked: a cancel ends it through the parked token.
  job->Cancel(0);
  EXPECT_TRUE(log.Contains("Update job finished, job_id=0, error=kRequestCancelled"));
  manual_->RunAll();
  job->Cleanup();
}

// Each key is the catalog prefix, "::" and a fixed name; only the last one also carries the second
// argument, here 180. Vectors compare element by element, so the order is checked too.
TEST(CacheUpdateJobKeysTest, ProtectedKeysOfTheCatalogPrefix) {
  EXPECT_EQ(CacheUpdateJob::MakeProtectedKeys("vkn:a", 180),
            (std::vector<std::string>{"vkn:a::installedRegions", "vkn:a::offlineVersion", "vkn:a::previousVersion",
                                      "vkn:a::internal::protected::politicalView",
                                      "vkn:a::internal::protected::installedRegions",
                                      "vkn:a::internal::protected::backup::installedRegions",
                                      "vkn:a::releaseTimestamp::180"}));
}

// The pairs agree with a fifth of the total, held between 5 and 10: 40 gives 8, 120 would give 24
// and is cut to 10, and 8 would give 1 and is raised to 5.
TEST(CacheUpdateJobKeysTest, ClearingProgressIsLoggedEveryFiveToTenItems) {
  const std::vector<std::pair<std::uint64_t, std::uint64_t>> cases = {{120, 10}, {8, 5}, {1000, 10}, {15, 5}, {40, 8}};
  for (const auto& [total, step] : cases) {
    // The total is printed on failure, as the loop would otherwise not tell which pair was wrong.
    EXPECT_EQ(CacheUpdateJob::ClearingProgressStep(total), step) << total;
  }
}

}  // namespace update_control_test
}  // namespace
}  // namespace tesk::quellan::datastore
