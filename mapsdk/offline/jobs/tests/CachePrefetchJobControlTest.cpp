/*
 * Checks how a running prefetch job reacts to cancel, pause, resume, errors and going offline. The
 * job's own tasks sit in a manual scheduler until the test runs them with RunQueued or Drive,
 * while the catalogs work on their own threads against loopback services. A test usually scripts
 * an answer that hangs or fails, starts the job, waits for the request to arrive, acts on the job,
 * and then runs its tasks. Request counts, log lines and the recorded answers show whether a step
 * was parked, run again or ended.
 */
#include <gtest/gtest.h>

#include <functional>

#include "mapsdk/offline/jobs/tests/PrefetchJobFixture.h"
#include "tests/support/Gate.h"
#include "tests/support/LogCapture.h"

namespace tesk::quellan::datastore {
namespace {
namespace prefetch_job_control_cases {

using namespace prefetch_job_test;

constexpr char kMapPackagesBlob[] = "/blob/v1/layers/configuration/data/hm";

/// Jobs whose own tasks (error processing, answers, optimisation) run only
/// when the test runs the manual scheduler; the catalogs keep their threads.
class CachePrefetchJobControlTest : public PrefetchJobFixture {
 protected:
  // Only the copy gets the manual scheduler; settings_ stays as it was. Jobs have to be made with
  // &job_settings_, or their tasks run out of the test's control.
  CachePrefetchJobControlTest() {
    job_settings_ = settings_;
    job_settings_.task_scheduler = manual_;
  }

  // Tasks left in the queue run first, then each job is cleaned up, and the second RunAll runs
  // what Cleanup itself may have queued; nothing else would run it.
  ~CachePrefetchJobControlTest() override {
    manual_->RunAll();
    for (const auto& job : jobs_) {
      job->Cleanup();
    }
    manual_->RunAll();
  }

  /// Starts a job held in its time-point stage: the base catalog's version
  /// list never answers.
  std::shared_ptr<CachePrefetchJob> StartHeld(JobAnswers& answers, bool with_status = true) {
    // One hanging answer is scripted, for one request: when a resumed job asks again, it gets an
    // ordinary answer and can succeed.
    service_.Script(kVersionsPath, {test::LoopbackAnswer(200).Hang()});
    return Start(answers, with_status, "/versions");
  }

  std::shared_ptr<CachePrefetchJob> Start(JobAnswers& answers, bool with_status, const std::string& wait_path) {
    // Earlier jobs in the same test may have asked for this path already, so the wait is for one
    // request more than before, not for the first.
    const std::size_t seen = CountPaths(service_, wait_path);
    auto job = MakeJob(Request(), &job_settings_);
    job->PrefetchTask(answers.Finish(), with_status ? answers.Status() : CachePrefetchJob::StatusCallback(), journal_,
                      Linked());
    EXPECT_TRUE(WaitForPath(service_, wait_path, seen + 1));
    return job;
  }

  /// Waits until the job queued a task, then runs every task.
  void RunQueued() {
    // The task comes from a catalog's thread at a time of its own, so the queue may still be empty
    // here. The wait is bounded to 10 seconds, so a job that queues nothing fails the test instead
    // of hanging it.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (manual_->Pending() == 0 && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_GT(manual_->Pending(), 0U) << "the job queued nothing";
    manual_->RunAll();
  }

  /// Runs the job's tasks until it answers.
  CachePrefetchJob::Response Drive(JobAnswers& answers) {
    // One RunAll is not enough: a task may start catalog work whose answer queues the next task
    // later. Hence the repeated runs, for up to 20 seconds.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (answers.Count() == 0 && std::chrono::steady_clock::now() < until) {
      manual_->RunAll();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return answers.Wait();
  }

  static std::size_t Matching(const test::LogCapture& log, const std::string& text) {
    std::size_t count = 0;
    for (const std::string& line : log.Lines()) {
      count += line.find(text) != std::string::npos ? 1 : 0;
    }
    return count;
  }

  std::shared_ptr<test::ManualTaskScheduler> manual_ = std::make_shared<test::ManualTaskScheduler>();
  DataStoreServerSettings job_settings_;
};

// Kind 0 answers kRequestCancelled. Kind 1 answers kNone and still isn't a success, so a caller
// can't tell the outcome from the error alone. With 0 and then 1, the answer is that of kind 1.
TEST_F(CachePrefetchJobControlTest, CancelKindsDecideTheAnswer) {
  struct Case {
    std::vector<std::uint8_t> cancels;
    bool success;
    Error error;
  };
  for (const Case& c : {Case{{0}, false, Error::kRequestCancelled}, Case{{1}, false, Error::kNone},
                        Case{{0, 1}, false, Error::kNone}}) {
    JobAnswers answers;
    auto job = StartHeld(answers);
    test::LogCapture log;
    for (const std::uint8_t kind : c.cancels) {
      job->Cancel(kind);
    }
    const auto answer = Drive(answers);
    EXPECT_EQ(answer.IsSuccessful(), c.success);
    EXPECT_EQ(answer.GetError(), c.error) << ErrorToString(answer.GetError());
    EXPECT_TRUE(answer.GetResult().statuses.empty());
    EXPECT_EQ(Matching(log, "Prefetch job finished, job_id=" + std::to_string(job->GetJobId()) +
                                ", error=" + ErrorToString(c.error)),
              1U);
    EXPECT_EQ(answers.Count(), 1U);
    job->Cleanup();
  }
}

// Each kind of pause is kept by itself, and a resume clears only its own. The log shows the state
// before the resume, automatic digit first: 11 with both set, then 10 once the manual one is
// cleared. The third Pause repeats a kind already set, so only 2 lines appear.
TEST_F(CachePrefetchJobControlTest, BothPauseKindsMustBeResumed) {
  JobAnswers answers;
  auto job = StartHeld(answers);
  test::LogCapture log;
  job->Pause(true, false, Error::kNone);
  job->Pause(false, false, Error::kNone);
  job->Pause(true, false, Error::kNone);  // already set: nothing
  EXPECT_EQ(Matching(log, "Job paused, job_id=0, triggered_manually="), 2U);
  RunQueued();  // the cancelled time points park the job at their step
  const std::size_t asked = CountPaths(service_, "/versions");

  job->Resume(true);
  EXPECT_EQ(Matching(log, "Resuming job, job_id=0, triggered_manually=true, base_handle_=" + std::to_string(base_) + ", pause_status_=11"), 1U);
  // Gives a job that wrongly runs on time to show itself by a new request or an answer.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(CountPaths(service_, "/versions"), asked);
  EXPECT_EQ(answers.Count(), 0U);

  job->Resume(false);
  EXPECT_EQ(Matching(log, "pause_status_=10"), 1U);
  const auto answer = Drive(answers);
  EXPECT_TRUE(answer.IsSuccessful()) << ErrorToString(answer.GetError());
  EXPECT_EQ(CountPaths(service_, "/versions"), asked + 1);
}

// Resuming an automatic pause while offline turns it into a manual one and tells the caller so
// with a paused kOffline status. The state then reads 01, where the automatic digit is 0, so a
// second automatic resume finds nothing of its own to clear.
TEST_F(CachePrefetchJobControlTest, AutomaticPauseResumedWhileOfflineWaitsForTheCaller) {
  JobAnswers answers;
  auto job = StartHeld(answers);
  job->Pause(false, false, Error::kNone);
  RunQueued();
  manager_->SetOnline(false);
  test::LogCapture log;
  const std::size_t reported = answers.Statuses().size();
  job->Resume(false);
  EXPECT_EQ(Matching(log, "KESTROM is set to offline, cannot resume job, job_id=0, base_handle_=" + std::to_string(base_)), 1U);
  const auto statuses = answers.Statuses();
  ASSERT_EQ(statuses.size(), reported + 1);
  EXPECT_EQ(statuses.back().error, Error::kOffline);
  EXPECT_TRUE(statuses.back().paused);

  // Now only the caller's resume counts: an automatic one changes nothing.
  manager_->SetOnline(true);
  job->Resume(false);
  EXPECT_EQ(Matching(log, "Resuming job"), 0U);
  // The resumed step stays in flight until the cancel reaches it.
  service_.Script(kVersionsPath, {test::LoopbackAnswer(200).Hang()});
  const std::size_t asked = CountPaths(service_, "/versions");
  job->Resume(true);
  EXPECT_EQ(Matching(log, "Resuming job, job_id=0, triggered_manually=true, base_handle_=" + std::to_string(base_) + ", pause_status_=01"), 1U);
  ASSERT_TRUE(WaitForPath(service_, "/versions", asked + 1));
  job->Cancel(0);
  EXPECT_EQ(Drive(answers).GetError(), Error::kRequestCancelled);
}

// The caller cancels the job just after its last step answered, while the
// job reports that step's progress (held there by the status callback): the
// job ends cancelled, not as a success.
TEST_F(CachePrefetchJobControlTest, ACancelThatMeetsAnAnsweredStepEndsTheJobCancelled) {
  JobAnswers answers;
  test::Gate last_progress;
  test::Gate release;
  auto record = answers.Status();
  auto job = MakeJob(Request(), &job_settings_);
  job->PrefetchTask(
      answers.Finish(),
      [&](MapRegionPrefetchStatus status) {
        record(status);
        // A total of 0 is ruled out because 0 of 0 processed would pass as complete. Once
        // last_progress is open, later reports pass straight through.
        if (status.region_id == 1 && status.total > 0 && status.processed == status.total &&
            !last_progress.IsOpen()) {
          last_progress.Open();
          EXPECT_TRUE(release.Wait());
        }
      },
      journal_, Linked());
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The report has to come from a thread other than this one: were it made inside RunAll, the
  // callback would wait for a release that only this thread opens, further down.
  while (!last_progress.Wait(std::chrono::milliseconds(2)) && std::chrono::steady_clock::now() < until) {
    manual_->RunAll();
  }
  ASSERT_TRUE(last_progress.IsOpen()) << "the region was never reported complete";
  // Cancel has to come before release opens; otherwise the job could go on and finish as a
  // success.
  job->Cancel(0);
  release.Open();
  const auto answer = Drive(answers);
  EXPECT_FALSE(answer.IsSuccessful());
  EXPECT_EQ(answer.GetError(), Error::kRequestCancelled) << ErrorToString(answer.GetError());
  EXPECT_EQ(answers.Count(), 1U);
}

// The status callback decides: without one the 503 ends the job with kServiceUnavailable, with one
// the job pauses and gives no answer. Resuming then asks for the versions a second time, asked +
// 2, and succeeds, as the 503 was scripted for one request.
TEST_F(CachePrefetchJobControlTest, RetryableErrorPausesAJobWithStatusCallback) {
  for (const bool with_status : {false, true}) {
    service_.Script(kVersionsPath, {test::LoopbackAnswer(503, "busy")});
    JobAnswers answers;
    test::LogCapture log;
    const std::size_t asked = CountPaths(service_, "/versions");
    auto job = MakeJob(Request(), &job_settings_);
    job->PrefetchTask(answers.Finish(), with_status ? answers.Status() : CachePrefetchJob::StatusCallback(),
                      journal_, Linked());
    ASSERT_TRUE(WaitForPath(service_, "/versions", asked + 1));
    RunQueued();
    if (!with_status) {
      const auto answer = Drive(answers);
      EXPECT_EQ(answer.GetError(), Error::kServiceUnavailable);
      EXPECT_EQ(Matching(log, ") Error occurred, job_id=" + std::to_string(job->GetJobId()) +
                                  ", error=[kServiceUnavailable"),
                1U);
      continue;
    }
    EXPECT_EQ(Matching(log, "Retryable error occurred, pausing prefetch job, job_id=" +
                                std::to_string(job->GetJobId()) + ", error=kServiceUnavailable, base_handle_=" + std::to_string(base_)),
              1U);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(answers.Count(), 0U);
    EXPECT_EQ(CountPaths(service_, "/versions"), asked + 1);
    job->Resume(true);
    const auto answer = Drive(answers);
    EXPECT_TRUE(answer.IsSuccessful()) << ErrorToString(answer.GetError());
    EXPECT_EQ(CountPaths(service_, "/versions"), asked + 2);
    job->Cleanup();
  }
}

// Pause's second argument asks for the cache optimisation, which is a queued task here. It
// therefore stays in progress until RunQueued, and the Cancel and Resume before it are sure to
// meet it. Both are dropped, not remembered: the job ends only on the second Cancel.
TEST_F(CachePrefetchJobControlTest, OptimisingPauseRefusesCancelAndResume) {
  JobAnswers answers;
  auto job = StartHeld(answers);
  test::LogCapture log;
  job->Pause(true, true, Error::kNone);
  job->Cancel(0);
  job->Resume(true);
  EXPECT_EQ(Matching(log, "Cache optimization still in progress, cancel is ignored, job_id=0, base_handle_=" + std::to_string(base_)), 1U);
  EXPECT_EQ(Matching(log, "Cache optimization still in progress, resume is ignored, job_id=0, base_handle_=" + std::to_string(base_)), 1U);
  RunQueued();
  EXPECT_EQ(Matching(log, "Cache optimization on pause started, job_id=0, base_handle_=" + std::to_string(base_)), 1U);
  EXPECT_EQ(Matching(log, "Cache optimization on pause finished, job_id=0, base_handle_=" + std::to_string(base_)), 1U);
  EXPECT_TRUE(answers.Statuses().back().paused);
  EXPECT_EQ(answers.Count(), 0U);
  job->Cancel(0);
  EXPECT_EQ(Drive(answers).GetError(), Error::kRequestCancelled);
}

// The hanging request is cancelled by the pause, and that cancel must not be taken for the job's
// end: there is no answer until the resume, which loads the data again.
TEST_F(CachePrefetchJobControlTest, PauseWhileRegionDataLoadsParksTheJob) {
  // Held in step 1: the base catalog's map packages never arrive.
  service_.Script(kMapPackagesBlob, {test::LoopbackAnswer(200).Hang()});
  JobAnswers answers;
  auto job = Start(answers, true, "/data/hm");
  job->Pause(true, false, Error::kNone);
  RunQueued();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(answers.Count(), 0U);
  job->Resume(true);
  const auto answer = Drive(answers);
  EXPECT_TRUE(answer.IsSuccessful()) << ErrorToString(answer.GetError());
}

TEST_F(CachePrefetchJobControlTest, CancelWhileRegionDataLoadsAnswersCancelled) {
  // Answered as cancelled, not as a failed precondition, so the manager
  // undoes the job.
  service_.Script(kMapPackagesBlob, {test::LoopbackAnswer(200).Hang()});
  JobAnswers cancelled;
  auto other = Start(cancelled, true, "/data/hm");
  other->Cancel(0);
  EXPECT_EQ(Drive(cancelled).GetError(), Error::kRequestCancelled);
}

TEST_F(CachePrefetchJobControlTest, OfflineCatalogsParkTheJobInsteadOfRerunningIt) {
  // Paused in the tile stage: the linked catalog's first bundle never arrives.
  const std::string bundle = "/data/b" + TileKey(0, 2, 4).ToTileId();
  other_.Script("/blob/v1/layers/A" + bundle, {test::LoopbackAnswer(200).Hang()});
  JobAnswers answers;
  auto job = MakeJob(Request(), &job_settings_);
  job->PrefetchTask(answers.Finish(), answers.Status(), journal_, Linked());
  ASSERT_TRUE(WaitForPath(other_, bundle, 1));
  job->Pause(true, false, Error::kNone);
  RunQueued();

  // The job's catalogs now refuse every bundle with kOffline.
  helper_->SetOnline(false);
  test::LogCapture log;
  job->Resume(true);
  std::size_t ran = 0;
  // Runs one task at a time with a limit, because RunAll might never return if each rerun queued
  // another. A parked job empties the queue well before 50.
  while (ran < 50 && manual_->RunOne()) {
    ++ran;
  }
  EXPECT_LT(ran, 50U);  // each rerun would queue the next one
  EXPECT_EQ(Matching(log, "Ignoring offline error, job_id=0, base_handle_=" + std::to_string(base_)), 1U);
  EXPECT_EQ(Matching(log, "Job paused, job_id=0, triggered_manually=true, base_handle_=" + std::to_string(base_) +
                              ", error=kOffline"),
            1U);
  EXPECT_EQ(answers.Count(), 0U);

  helper_->SetOnline(true);
  job->Resume(true);
  const auto answer = Drive(answers);
  EXPECT_TRUE(answer.IsSuccessful()) << ErrorToString(answer.GetError());
}

// With no callback there is no caller to be told of the end and call Cleanup, so the job has to
// see to it itself, or the cache would stay locked.
TEST_F(CachePrefetchJobControlTest, FinishWithoutCompletionCallbackCleansUpInATask) {
  auto job = MakeJob(Request(), &job_settings_);
  job->PrefetchTask(nullptr, nullptr, journal_, {});
  // Not inside the finish: the cache lock is given back by a queued task.
  EXPECT_TRUE(helper_->IsLocked());
  RunQueued();
  EXPECT_FALSE(helper_->IsLocked());
}

}  // namespace prefetch_job_control_cases
}  // namespace
}  // namespace tesk::quellan::datastore
