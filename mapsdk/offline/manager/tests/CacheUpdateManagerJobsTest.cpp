#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "mapsdk/catalog/CacheHelper.h"
#include "mapsdk/catalog/tests/CatalogManagerFixture.h"
#include "mapsdk/offline/jobs/CachePrefetchCancellationJob.h"
#include "mapsdk/offline/jobs/CachePrefetchJob.h"
#include "mapsdk/offline/jobs/CacheRemovalJob.h"
#include "mapsdk/offline/journal/MapRegionsCommonJournal.h"
#include "mapsdk/offline/journal/VirtualRegionsHelper.h"
#include "mapsdk/offline/manager/CacheUpdateManagerJobs.h"
#include "tests/support/LogCapture.h"

namespace tesk::quellan::datastore {
namespace {
namespace registry_cases {

using catalog_manager_test::CatalogManagerFixture;

/// A registry over a real catalog manager. Jobs are made, never started:
/// their pauses and resumes only record, and show in their log lines.
class CacheUpdateManagerJobsTest : public CatalogManagerFixture {
 protected:
  CacheUpdateManagerJobsTest()
      : manager_(MakeManager()),
        jobs_(manager_.get(), &settings_, manager_->GetCacheHelper(), std::make_shared<VirtualRegionsHelper>()) {}

  static MapRegionsPrefetchRequest Prefetch(std::vector<std::uint64_t> regions = {1}) {
    MapRegionsPrefetchRequest request;
    request.region_ids = std::move(regions);
    request.layer_groups = {"A"};
    return request;
  }

  std::shared_ptr<MapRegionsCommonJournal> Journal() {
    return std::make_shared<MapRegionsCommonJournal>(*manager_, *manager_->GetCacheHelper());
  }

  ActiveJobType TypeOf(CatalogHandle handle) const {
    const auto state = jobs_.FindJobState(handle);
    return state ? state->active_type : ActiveJobType::kNone;
  }

  /// Log lines that contain `text`.
  static std::size_t Count(const test::LogCapture& log, const std::string& text) {
    const auto lines = log.Lines();
    return static_cast<std::size_t>(std::count_if(
        lines.begin(), lines.end(), [&text](const std::string& line) { return line.find(text) != std::string::npos; }));
  }

  std::unique_ptr<CatalogManager> manager_;
  CacheUpdateManagerJobs jobs_;
};

TEST_F(CacheUpdateManagerJobsTest, PrefetchCancellationPausesTheOthersUntilTheLastUndoEnds) {
  auto a = jobs_.CreatePrefetchJob(1, Prefetch());
  auto b = jobs_.CreatePrefetchJob(1, Prefetch());
  auto removal = jobs_.CreateRemovalJob(2, Journal());
  ASSERT_TRUE(a && b && removal);
  EXPECT_EQ(a->GetJobId(), 0u);
  EXPECT_EQ(b->GetJobId(), 1u);
  EXPECT_EQ(removal->GetJobId(), 2u);
  EXPECT_EQ(jobs_.FindJobState(1), (CatalogJobState{2, 0, ActiveJobType::kPrefetch}));

  test::LogCapture log;
  a->Cancel(0);
  auto first_undo = jobs_.CancelPrefetchJob(1, a);
  ASSERT_TRUE(first_undo);
  EXPECT_TRUE(
      log.Contains("[INFO] CacheUpdateManagerJobs - Prefetch job cancelled, pausing all parallel prefetch "
                   "jobs, catalog_handle=1"));
  EXPECT_EQ(Count(log, "Job paused, job_id=1, triggered_manually=false"), 1u);
  EXPECT_EQ(Count(log, "Job paused, job_id=0"), 0u);

  // A prefetch made while the undo runs starts paused.
  auto c = jobs_.CreatePrefetchJob(1, Prefetch({4}));
  ASSERT_TRUE(c);
  EXPECT_EQ(Count(log, "Job paused, job_id=3, triggered_manually=false"), 1u);

  // A second cancellation gets its own undo and pauses nothing more.
  b->Cancel(0);
  auto second_undo = jobs_.CancelPrefetchJob(1, b);
  ASSERT_TRUE(second_undo);
  EXPECT_NE(first_undo, second_undo);
  EXPECT_EQ(Count(log, "Prefetch job cancelled"), 1u);
  EXPECT_EQ(Count(log, "Job paused"), 2u);
  EXPECT_EQ(jobs_.FindJobState(1), (CatalogJobState{3, 2, ActiveJobType::kPrefetchCancellation}));
  EXPECT_EQ(jobs_.GetPrefetchRegionIds(1), std::vector<std::uint64_t>{4});

  jobs_.ResumePrefetchJobs(1);
  EXPECT_EQ(Count(log, "Resume all prefetch jobs"), 0u);
  EXPECT_EQ(Count(log, "Resuming job"), 0u);
  jobs_.ResumePrefetchJobs(1);
  EXPECT_TRUE(log.Contains("[INFO] CacheUpdateManagerJobs - Resume all prefetch jobs, catalog_handle=1"));
  EXPECT_EQ(Count(log, "Resuming job, job_id=3, triggered_manually=false"), 1u);
  EXPECT_EQ(jobs_.FindJobState(1), (CatalogJobState{3, 0, ActiveJobType::kPrefetch}));

  for (const auto& job : {a, b, c}) {
    jobs_.RemovePrefetchJob(1, job);
  }
  EXPECT_EQ(jobs_.FindJobState(1), (CatalogJobState{0, 0, ActiveJobType::kNone}));
  jobs_.FinishRemovalJob(2);
  EXPECT_EQ(TypeOf(2), ActiveJobType::kNone);
}

TEST_F(CacheUpdateManagerJobsTest, CancellingAJobThatWasNotCancelledChangesNothing) {
  auto a = jobs_.CreatePrefetchJob(1, Prefetch({3, 1}));
  auto b = jobs_.CreatePrefetchJob(1, Prefetch({1, 2}));
  test::LogCapture log;
  EXPECT_FALSE(jobs_.CancelPrefetchJob(1, a));
  EXPECT_EQ(jobs_.FindJobState(1), (CatalogJobState{2, 0, ActiveJobType::kPrefetch}));
  EXPECT_EQ(jobs_.GetPrefetchRegionIds(1), (std::vector<std::uint64_t>{1, 2, 3}));
  EXPECT_TRUE(log.Lines().empty());
  // A prefetch that ends otherwise only leaves.
  jobs_.RemovePrefetchJob(1, a);
  EXPECT_EQ(jobs_.GetPrefetchRegionIds(1), (std::vector<std::uint64_t>{1, 2}));
  EXPECT_TRUE(jobs_.GetPrefetchRegionIds(7).empty());
}

TEST_F(CacheUpdateManagerJobsTest, RemovalsAndPrefetchesKeepEachOtherOff) {
  auto removal = jobs_.CreateRemovalJob(1, Journal());
  auto second_removal = jobs_.CreateRemovalJob(1, Journal());
  ASSERT_TRUE(removal && second_removal);
  EXPECT_FALSE(jobs_.CreatePrefetchJob(1, Prefetch()));
  // The refused request took no id.
  auto elsewhere = jobs_.CreatePrefetchJob(2, Prefetch());
  ASSERT_TRUE(elsewhere);
  EXPECT_EQ(elsewhere->GetJobId(), 2u);
  EXPECT_FALSE(jobs_.CreateRemovalJob(2, Journal()));
  jobs_.FinishRemovalJob(1);
  EXPECT_FALSE(jobs_.CreatePrefetchJob(1, Prefetch()));
  jobs_.FinishRemovalJob(1);
  EXPECT_TRUE(jobs_.CreatePrefetchJob(1, Prefetch()));
}

TEST_F(CacheUpdateManagerJobsTest, ClearWaitsForEveryCatalogAndMarksOnlyKnownOnes) {
  auto prefetch = jobs_.CreatePrefetchJob(3, Prefetch());
  auto removal = jobs_.CreateRemovalJob(1, Journal());
  jobs_.FinishRemovalJob(1);
  {
    test::LogCapture log;
    EXPECT_EQ(jobs_.CheckNoActiveJob(), Error::kNotReady);
    EXPECT_TRUE(
        log.Contains("[WARN] CacheUpdateManagerJobs - Could not clear protected cache, there is an active job, "
                     "catalog_handle=3"));
    EXPECT_EQ(TypeOf(1), ActiveJobType::kNone);
  }
  jobs_.RemovePrefetchJob(3, prefetch);

  EXPECT_EQ(jobs_.CheckNoActiveJob(), Error::kNone);
  EXPECT_EQ(TypeOf(1), ActiveJobType::kClearCache);
  EXPECT_EQ(TypeOf(3), ActiveJobType::kClearCache);
  EXPECT_FALSE(jobs_.CreatePrefetchJob(1, Prefetch()));
  EXPECT_FALSE(jobs_.CreateRemovalJob(3, Journal()));
  // A catalog first seen during the clear starts from nothing.
  auto newcomer = jobs_.CreateRemovalJob(5, Journal());
  EXPECT_TRUE(newcomer);
  jobs_.EndClearCache();
  EXPECT_EQ(TypeOf(1), ActiveJobType::kNone);
  EXPECT_EQ(TypeOf(3), ActiveJobType::kNone);
  EXPECT_EQ(TypeOf(5), ActiveJobType::kRemoval);
  EXPECT_TRUE(jobs_.CreatePrefetchJob(1, Prefetch()));
}

TEST_F(CacheUpdateManagerJobsTest, EraseCatalogForgetsOnlyCatalogsThatHadPrefetches) {
  auto removal = jobs_.CreateRemovalJob(2, Journal());
  EXPECT_FALSE(jobs_.EraseCatalog(2));
  EXPECT_EQ(TypeOf(2), ActiveJobType::kRemoval);

  auto prefetch = jobs_.CreatePrefetchJob(1, Prefetch());
  jobs_.RemovePrefetchJob(1, prefetch);
  EXPECT_TRUE(jobs_.EraseCatalog(1));
  EXPECT_FALSE(jobs_.FindJobState(1));
  EXPECT_FALSE(jobs_.EraseCatalog(1));
}

}  // namespace registry_cases
}  // namespace
}  // namespace tesk::quellan::datastore
