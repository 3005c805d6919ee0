#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "mapsdk/offline/jobs/tests/PrefetchJobFixture.h"
#include "platform/core/thread/TaskScheduler.h"
#include "tests/support/LogCapture.h"

namespace tesk::quellan::datastore {
namespace {
namespace prefetch_job_unqueued_cases {

using namespace prefetch_job_test;

/// How the catalogs' scheduler fails the one task it is told to.
enum class Refusal {
  kNone,
  /// EnqueueTask throws std::bad_alloc, as a queue that cannot grow does.
  kThrows,
  /// The task is destroyed unrun, as by a scheduler that is closing: its
  /// request is answered cancelled, though nobody cancelled it.
  kDrops,
};

/// Runs tasks on `inner`, failing the next one as `next` says, once.
class FailingOnceScheduler : public thread::TaskScheduler {
 public:
  explicit FailingOnceScheduler(std::shared_ptr<thread::TaskScheduler> inner) : inner_(std::move(inner)) {}

  void FailNext(Refusal refusal) { next_ = refusal; }

  using thread::TaskScheduler::EnqueueTask;
  void EnqueueTask(CallFuncType&& task, std::uint32_t priority) override {
    switch (next_.exchange(Refusal::kNone)) {
      case Refusal::kThrows:
        throw std::bad_alloc();
      case Refusal::kDrops:
        return;
      case Refusal::kNone:
        inner_->EnqueueTask(std::move(task), priority);
        return;
    }
  }

 private:
  std::shared_ptr<thread::TaskScheduler> inner_;
  std::atomic<Refusal> next_{Refusal::kNone};
};

/// The fixture's catalogs, made again over that scheduler; the job's own
/// tasks run on the plain pool.
class CachePrefetchJobUnqueuedTest : public PrefetchJobFixture {
 protected:
  CachePrefetchJobUnqueuedTest() {
    journal_.reset();
    helper_.reset();
    manager_.reset();
    settings_.task_scheduler = failing_;
    manager_ = MakeManager();
    base_ = Add(*manager_, kCatalog, 7);
    linked_ = Add(*manager_, kOther, 7);
    helper_ = manager_->GetCacheHelper();
    journal_ = std::make_shared<MapRegionsCommonJournal>(*manager_, *helper_);
    job_settings_ = settings_;
    job_settings_.task_scheduler = scheduler_;
  }

  std::shared_ptr<FailingOnceScheduler> failing_ = std::make_shared<FailingOnceScheduler>(scheduler_);
  DataStoreServerSettings job_settings_;
};

// The first step's first request is never run: it could not be queued (out
// of memory), or it was dropped unrun. Nobody paused or cancelled the job,
// so that is no pause: the job fails, once, and the step does not start
// again (on a rerun it would succeed).
TEST_F(CachePrefetchJobUnqueuedTest, AStepWhoseRequestNeverRanFailsTheJobOnce) {
  struct Case {
    Refusal refusal;
    Error error;
    const char* logged;
  };
  for (const Case& c : {Case{Refusal::kThrows, Error::kUnknown,
                             "could not be queued, so it answers an error: out of memory (std::bad_alloc)"},
                        Case{Refusal::kDrops, Error::kRequestCancelled, "Prefetch job finished"}}) {
    SCOPED_TRACE(c.logged);
    test::LogCapture log;
    auto job = MakeJob(Request(), &job_settings_);
    JobAnswers answers;
    failing_->FailNext(c.refusal);
    job->PrefetchTask(answers.Finish(), answers.Status(), journal_, Linked());
    const auto answer = answers.Wait();
    ASSERT_FALSE(answer.IsSuccessful());
    EXPECT_EQ(answer.GetError(), c.error) << ErrorToString(answer.GetError());
    EXPECT_TRUE(log.Contains(c.logged));
    std::size_t step_runs = 0;
    for (const std::string& line : log.Lines()) {
      step_runs += line.find("MapRegionsDataDownloader - Prefetch operation complete") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(step_runs, 1U) << "the step ran again";
    job->Cleanup();
    EXPECT_EQ(answers.Count(), 1U);
  }
}

}  // namespace prefetch_job_unqueued_cases
}  // namespace
}  // namespace tesk::quellan::datastore
