/*
 * Checks the registry that decides which prefetch, removal, update, cancellation and clear jobs
 * may hold a catalog at the same time. Each test asks the registry for jobs, reports their ends
 * back to it, and compares the per-catalog state, the job ids and the log lines. The first fixture
 * uses plain handle numbers; the second adds three real catalogs, because an update is checked
 * against catalogs and their links. The last test refuses memory at one allocation after another
 * to show that a failed creation leaves the state unchanged.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "mapsdk/catalog/CacheHelper.h"
#include "mapsdk/catalog/tests/CatalogManagerFixture.h"
#include "mapsdk/offline/jobs/CachePrefetchCancellationJob.h"
#include "mapsdk/offline/jobs/CachePrefetchJob.h"
#include "mapsdk/offline/jobs/CacheRemovalJob.h"
#include "mapsdk/offline/jobs/CacheUpdateCancellationJob.h"
#include "mapsdk/offline/jobs/CacheUpdateJob.h"
#include "mapsdk/offline/journal/MapRegionsCommonJournal.h"
#include "mapsdk/offline/journal/VirtualRegionsHelper.h"
#include "mapsdk/offline/manager/CacheUpdateManagerJobs.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RefusedAllocations.h"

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

  // The region list is taken by value and moved into the request, so a test can pass a braced
  // list; the tests that look at region ids pass their own.
  static MapRegionsPrefetchRequest Prefetch(std::vector<std::uint64_t> regions = {1}) {
    MapRegionsPrefetchRequest request;
    request.region_ids = std::move(regions);
    request.layer_groups = {"A"};
    return request;
  }

  // Each call makes a new journal object over the same cache helper, so removal jobs in one test
  // do not share an instance.
  std::shared_ptr<MapRegionsCommonJournal> Journal() {
    return std::make_shared<MapRegionsCommonJournal>(*manager_, *manager_->GetCacheHelper());
  }

  // A catalog without a state entry and an idle one both read as kNone here. A test that has to
  // tell them apart calls FindJobState itself, as the EraseCatalog test does.
  ActiveJobType TypeOf(CatalogHandle handle) const {
    const auto state = jobs_.FindJobState(handle);
    return state ? state->active_type : ActiveJobType::kNone;
  }

  /// Log lines that contain `text`.
  static std::size_t Count(const test::LogCapture& log, const std::string& text) {
    // A local copy, so that begin and end belong to one container even if a storage worker logs in
    // the meantime.
    const auto lines = log.Lines();
    return static_cast<std::size_t>(std::count_if(
        lines.begin(), lines.end(), [&text](const std::string& line) { return line.find(text) != std::string::npos; }));
  }

  // Declared before jobs_, which is built from its raw pointer and cache helper. Members are
  // destroyed in reverse order, so the registry also goes before the manager it points to.
  std::unique_ptr<CatalogManager> manager_;
  CacheUpdateManagerJobs jobs_;
};

// Follows one catalog through two overlapping cancellations. Its state goes from {2, 0} to {3, 2}
// to {3, 0} to {0, 0}: the first number counts recorded prefetches, cancelled ones included, and
// the second counts running undos.
TEST_F(CacheUpdateManagerJobsTest, PrefetchCancellationPausesTheOthersUntilTheLastUndoEnds) {
  auto a = jobs_.CreatePrefetchJob(1, Prefetch());
  auto b = jobs_.CreatePrefetchJob(1, Prefetch());
  auto removal = jobs_.CreateRemovalJob(2, Journal());
  ASSERT_TRUE(a && b && removal);
  EXPECT_EQ(a->GetJobId(), 0u);
  EXPECT_EQ(b->GetJobId(), 1u);
  EXPECT_EQ(removal->GetJobId(), 2u);
  EXPECT_EQ(jobs_.FindJobState(1), (CatalogJobState{2, 0, ActiveJobType::kPrefetch}));

  // Capturing starts after the jobs are made, so the counts below cover only what the
  // cancellations cause.
  test::LogCapture log;
  // The job has to be cancelled before the registry is asked for its undo; for a job not cancelled
  // CancelPrefetchJob returns nothing.
  a->Cancel(0);
  auto first_undo = jobs_.CancelPrefetchJob(1, a);
  ASSERT_TRUE(first_undo);
  EXPECT_TRUE(
      log.Contains("[INFO] CacheUpdateManagerJobs - Prefetch job cancelled, pausing all parallel prefetch "
                   "jobs, catalog_handle=1"));
  EXPECT_EQ(Count(log, "Job paused, job_id=1, triggered_manually=false"), 1u);
  // The cancelled job itself is not paused, only its neighbour with id 1.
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
  // Two pauses in total: job 1 at the first cancellation and job 3 at its creation. The second
  // cancellation finds an undo already running and adds none.
  EXPECT_EQ(Count(log, "Job paused"), 2u);
  EXPECT_EQ(jobs_.FindJobState(1), (CatalogJobState{3, 2, ActiveJobType::kPrefetchCancellation}));
  // Jobs 0 and 1 are cancelled, so their region 1 no longer counts; only the region of job 3 is
  // left.
  EXPECT_EQ(jobs_.GetPrefetchRegionIds(1), std::vector<std::uint64_t>{4});

  // One call for each undo that ended. The first takes the running undos from 2 to 1 and resumes
  // nothing; the second reaches 0, logs the line and lets job 3 go on.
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
  // The entry stays with zero counts once the last job has left; it is not dropped.
  EXPECT_EQ(jobs_.FindJobState(1), (CatalogJobState{0, 0, ActiveJobType::kNone}));
  jobs_.FinishRemovalJob(2);
  EXPECT_EQ(TypeOf(2), ActiveJobType::kNone);
}

// Asking for an undo too early must have no effect: no count moves, no neighbour is paused and the
// regions stay listed.
TEST_F(CacheUpdateManagerJobsTest, CancellingAJobThatWasNotCancelledChangesNothing) {
  auto a = jobs_.CreatePrefetchJob(1, Prefetch({3, 1}));
  auto b = jobs_.CreatePrefetchJob(1, Prefetch({1, 2}));
  test::LogCapture log;
  EXPECT_FALSE(jobs_.CancelPrefetchJob(1, a));
  EXPECT_EQ(jobs_.FindJobState(1), (CatalogJobState{2, 0, ActiveJobType::kPrefetch}));
  // The lists {3, 1} and {1, 2} are merged into sorted ids without duplicates, so region 1 appears
  // once.
  EXPECT_EQ(jobs_.GetPrefetchRegionIds(1), (std::vector<std::uint64_t>{1, 2, 3}));
  // The storages opened for the registry may still log from their own
  // workers (the size estimate); nothing else may say anything.
  for (const std::string& line : log.Lines()) {
    EXPECT_NE(line.find(" OnDiskStorage::"), std::string::npos) << line;
  }
  // A prefetch that ends otherwise only leaves.
  jobs_.RemovePrefetchJob(1, a);
  // Region 3 leaves with its only job, while region 1 stays because the other prefetch still asks
  // for it.
  EXPECT_EQ(jobs_.GetPrefetchRegionIds(1), (std::vector<std::uint64_t>{1, 2}));
  EXPECT_TRUE(jobs_.GetPrefetchRegionIds(7).empty());
}

// Removals may run side by side on one catalog, but a prefetch and a removal exclude each other in
// both directions.
TEST_F(CacheUpdateManagerJobsTest, RemovalsAndPrefetchesKeepEachOtherOff) {
  auto removal = jobs_.CreateRemovalJob(1, Journal());
  auto second_removal = jobs_.CreateRemovalJob(1, Journal());
  ASSERT_TRUE(removal && second_removal);
  EXPECT_FALSE(jobs_.CreatePrefetchJob(1, Prefetch()));
  // The refused request took no id.
  auto elsewhere = jobs_.CreatePrefetchJob(2, Prefetch());
  ASSERT_TRUE(elsewhere);
  // The removals took ids 0 and 1. Had the refused prefetch used one up, this job would have id 3.
  EXPECT_EQ(elsewhere->GetJobId(), 2u);
  EXPECT_FALSE(jobs_.CreateRemovalJob(2, Journal()));
  jobs_.FinishRemovalJob(1);
  // One of the two removals is still running, so the first FinishRemovalJob does not free the
  // catalog; the second one does.
  EXPECT_FALSE(jobs_.CreatePrefetchJob(1, Prefetch()));
  jobs_.FinishRemovalJob(1);
  EXPECT_TRUE(jobs_.CreatePrefetchJob(1, Prefetch()));
}

TEST_F(CacheUpdateManagerJobsTest, ClearWaitsForEveryCatalogAndMarksOnlyKnownOnes) {
  auto prefetch = jobs_.CreatePrefetchJob(3, Prefetch());
  auto removal = jobs_.CreateRemovalJob(1, Journal());
  // Catalog 1 stays known to the registry but idle, which makes it one of the catalogs the clear
  // has to mark later.
  jobs_.FinishRemovalJob(1);
  {
    test::LogCapture log;
    EXPECT_EQ(jobs_.CheckNoActiveJob(), Error::kNotReady);
    EXPECT_TRUE(
        log.Contains("[WARN] CacheUpdateManagerJobs - Could not clear protected cache, there is an active job, "
                     "catalog_handle=3"));
    // The refusal must not leave a partial mark: idle catalog 1 stays kNone although busy catalog
    // 3 is what stopped the clear.
    EXPECT_EQ(TypeOf(1), ActiveJobType::kNone);
  }
  jobs_.RemovePrefetchJob(3, prefetch);

  // A successful check also takes hold of the known catalogs, so it has to be paired with
  // EndClearCache; until then they refuse new prefetches and removals.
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
  // Ending the clear releases only what the clear held. Catalog 5 got its removal meanwhile and
  // must keep it.
  EXPECT_EQ(TypeOf(5), ActiveJobType::kRemoval);
  EXPECT_TRUE(jobs_.CreatePrefetchJob(1, Prefetch()));
}

TEST_F(CacheUpdateManagerJobsTest, EraseCatalogForgetsOnlyCatalogsThatHadPrefetches) {
  auto removal = jobs_.CreateRemovalJob(2, Journal());
  // Catalog 2 had a removal but no prefetch, so nothing is erased and its running removal stays
  // recorded.
  EXPECT_FALSE(jobs_.EraseCatalog(2));
  EXPECT_EQ(TypeOf(2), ActiveJobType::kRemoval);

  auto prefetch = jobs_.CreatePrefetchJob(1, Prefetch());
  jobs_.RemovePrefetchJob(1, prefetch);
  EXPECT_TRUE(jobs_.EraseCatalog(1));
  // Here the entry itself is gone, unlike after RemovePrefetchJob, and erasing the same catalog
  // again answers false.
  EXPECT_FALSE(jobs_.FindJobState(1));
  EXPECT_FALSE(jobs_.EraseCatalog(1));
}

/// Three real catalogs at version 7 on the loopback service: roads, its
/// linked catalog rails (roads is the master), and ferries, unrelated.
class CacheUpdateManagerJobsUpdateTest : public CacheUpdateManagerJobsTest {
 protected:
  static constexpr char kFerries[] = "vkn:local:data::acct:ferries";

  // Both catalogs get their own resource answers before they are added.
  CacheUpdateManagerJobsUpdateTest() {
    for (const char* vkn : {kOther, kFerries}) {
      service_.Lookup().SetResourceAnswer(vkn, test::LoopbackLookupService::ListAnswer({
                                                   {"metadata", "v1", service_.ServiceUrl("metadata"), {}},
                                                   {"query", "v1", service_.ServiceUrl("query"), {}},
                                                   {"blob", "v1", service_.ServiceUrl("blob"), {}},
                                               }));
    }
    service_.SetVersionsBody(R"({"versions":[{"version":7,"timestamp":5}]})");
    roads_ = Add(*manager_, kCatalog, 7);
    rails_ = Add(*manager_, kOther, 7);
    ferries_ = Add(*manager_, kFerries, 7);
    // An EXPECT, because the fatal ASSERT macros return from the function and cannot be used in a
    // constructor.
    EXPECT_TRUE(manager_->GetLinkedCatalogsStorage()->AddLinks({{Vkn(roads_), Vkn(rails_)}}));
    // Handles that name no catalog of the manager.
    unknown_ = std::max({roads_, rails_, ferries_}) + 100;
  }

  std::string Vkn(CatalogHandle handle) { return manager_->GetCatalog(handle)->GetVkn().ToString(); }

  // The defaults, target 8 and groups a and b, are the ones the pending record in the resume test
  // holds, so a row there changes one thing at a time.
  static MapRegionsUpdateRequest Update(std::optional<std::int64_t> target = 8,
                                        std::vector<std::string> groups = {"a", "b"}) {
    MapRegionsUpdateRequest request;
    request.target_version = target;
    request.layer_groups = std::move(groups);
    return request;
  }

  // No pending record is passed, so the update counts as a new one and the comparison with a
  // stored record is skipped.
  CacheUpdateManagerJobs::UpdateJobResponse CreateUpdate(CatalogHandle handle) {
    return jobs_.CreateUpdateJob(handle, Update(), std::nullopt);
  }

  static std::string Handle(CatalogHandle handle) { return std::to_string(handle); }

  CatalogHandle roads_ = 0;
  CatalogHandle rails_ = 0;
  CatalogHandle ferries_ = 0;
  CatalogHandle unknown_ = 0;
};

// Prefetches, removals and updates draw from one sequence even on different catalogs: 0 and 1,
// then 2, then 3.
TEST_F(CacheUpdateManagerJobsUpdateTest, EveryJobKindTakesTheNextIdOfOneCounter) {
  auto a = jobs_.CreatePrefetchJob(unknown_, Prefetch());
  auto b = jobs_.CreatePrefetchJob(unknown_, Prefetch());
  auto removal = jobs_.CreateRemovalJob(unknown_ + 1, Journal());
  const auto update = CreateUpdate(ferries_);
  ASSERT_TRUE(a && b && removal && update.IsSuccessful());
  EXPECT_EQ(a->GetJobId(), 0u);
  EXPECT_EQ(b->GetJobId(), 1u);
  EXPECT_EQ(removal->GetJobId(), 2u);
  EXPECT_EQ(update.GetResult()->GetJobId(), 3u);
  EXPECT_EQ(TypeOf(ferries_), ActiveJobType::kUpdate);
  // Cancellation jobs take no id.
  a->Cancel(0);
  EXPECT_TRUE(jobs_.CancelPrefetchJob(unknown_, a));
  EXPECT_TRUE(jobs_.CreateUpdateCancellationJob(ferries_, update.GetResult()));
  EXPECT_EQ(jobs_.CreatePrefetchJob(unknown_, Prefetch())->GetJobId(), 4u);
}

TEST_F(CacheUpdateManagerJobsUpdateTest, UpdateConflictsAreNamedWithTheFirstBusyCatalog) {
  using Registry = CacheUpdateManagerJobs;
  // A row sets up the competing job through arrange, then asks for an update of one catalog and
  // expects an error and a warning naming the catalog in the way.
  struct Case {
    const char* name;
    std::function<void(Registry&)> arrange;
    CatalogHandle updated;
    Error error;
    std::string line;
  };
  // The returned function copies the handle, since it runs long after this lambda has returned.
  const auto prefetch_on = [this](CatalogHandle handle) {
    return [this, handle](Registry& jobs) { ASSERT_TRUE(jobs.CreatePrefetchJob(handle, Prefetch())); };
  };
  const Case cases[] = {
      {"unknown catalog", [](Registry&) {}, unknown_, Error::kUnknownCatalogHandle,
       "Creation of update job failed - couldn't find catalog for catalog_handle=" + Handle(unknown_)},
      {"update elsewhere, the first in handle order named",
       [this](Registry& jobs) {
         ASSERT_TRUE(jobs.CreateUpdateJob(roads_, Update(), std::nullopt).IsSuccessful());
         // The second update must already fail here, as one active update blocks the others
         // whatever their catalog. That leaves roads as the only holder for the ferries request to
         // name.
         const auto other = jobs.CreateUpdateJob(rails_, Update(), std::nullopt);
         ASSERT_FALSE(other.IsSuccessful());
       },
       ferries_, Error::kParallelRequest,
       "Creation of update job for catalog_handle=" + Handle(ferries_) +
           " failed - there is another active update in progress for catalog_handle=" + Handle(roads_)},
      {"prefetch on the catalog's master", prefetch_on(roads_), rails_, Error::kParallelRequest,
       "Creation of update job for catalog_handle=" + Handle(rails_) +
           " failed - there is active prefetch in progress for catalog_handle=" + Handle(roads_) + " or linked"},
      {"prefetch on the catalog itself", prefetch_on(ferries_), ferries_, Error::kParallelRequest,
       "Creation of update job for catalog_handle=" + Handle(ferries_) +
           " failed - there is active prefetch in progress for catalog_handle=" + Handle(ferries_) + " or linked"},
      {"removal on the catalog itself",
       [this](Registry& jobs) { ASSERT_TRUE(jobs.CreateRemovalJob(roads_, Journal())); }, roads_, Error::kNotReady,
       "Creation of update job failed - couldn't change active job, catalog_handle=" + Handle(roads_)},
  };
  for (const Case& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    // A registry of its own for each row, so that a job arranged for one conflict cannot cause the
    // next. The catalog manager and its links are shared.
    Registry jobs(manager_.get(), &settings_, manager_->GetCacheHelper(), std::make_shared<VirtualRegionsHelper>());
    test_case.arrange(jobs);
    // The whole optional is compared afterwards, so for a catalog without an entry a refused
    // update must not create one either.
    const auto before = jobs.FindJobState(test_case.updated);
    test::LogCapture log;
    const auto answer = jobs.CreateUpdateJob(test_case.updated, Update(), std::nullopt);
    EXPECT_FALSE(answer.IsSuccessful());
    EXPECT_EQ(answer.GetError(), test_case.error);
    EXPECT_TRUE(log.Contains("[WARN] CacheUpdateManagerJobs - " + test_case.line));
    EXPECT_EQ(jobs.FindJobState(test_case.updated), before);
  }
}

// Linkage blocks in one direction only: a prefetch on the master holds up an update of the linked
// catalog, as in the table above, but a prefetch on the linked catalog does not hold up its
// master.
TEST_F(CacheUpdateManagerJobsUpdateTest, PrefetchOnALinkedCatalogOrAnUnknownOneDoesNotBlockAnUpdate) {
  ASSERT_TRUE(jobs_.CreatePrefetchJob(rails_, Prefetch()));
  ASSERT_TRUE(jobs_.CreatePrefetchJob(unknown_, Prefetch()));
  test::LogCapture log;
  const auto update = CreateUpdate(roads_);
  ASSERT_TRUE(update.IsSuccessful()) << ErrorToString(update.GetError());
  // A prefetch on a handle the manager cannot resolve is logged and passed over, so it cannot
  // block updates of other catalogs.
  EXPECT_TRUE(log.Contains("Linkage check failed - couldn't find catalog for catalog_handle=" + Handle(unknown_)));
  EXPECT_FALSE(log.Contains("Update request validation"));
}

TEST_F(CacheUpdateManagerJobsUpdateTest, RunningUpdateUndoHoldsItsCatalogAndBlocksEveryUpdate) {
  const auto update = CreateUpdate(roads_);
  ASSERT_TRUE(update.IsSuccessful());
  // The update belongs to roads, so an undo requested under the handle of ferries is refused.
  EXPECT_FALSE(jobs_.CreateUpdateCancellationJob(ferries_, update.GetResult()));
  auto undo = jobs_.CreateUpdateCancellationJob(roads_, update.GetResult());
  ASSERT_TRUE(undo);
  EXPECT_EQ(TypeOf(roads_), ActiveJobType::kUpdateCancellation);
  // An update gets one undo; asking again while it runs yields nothing.
  EXPECT_FALSE(jobs_.CreateUpdateCancellationJob(roads_, update.GetResult()));
  // Its journal revert would wipe what a prefetch or removal records now.
  EXPECT_FALSE(jobs_.CreatePrefetchJob(roads_, Prefetch()));
  EXPECT_FALSE(jobs_.CreateRemovalJob(roads_, Journal()));
  EXPECT_EQ(jobs_.CheckNoActiveJob(), Error::kNotReady);
  // Ferries is not linked to roads, yet its update has to wait too: a running undo counts as an
  // active update for the whole registry.
  EXPECT_EQ(CreateUpdate(ferries_).GetError(), Error::kParallelRequest);

  // An end of the update itself arriving while the undo runs changes
  // nothing; the undo's end releases the catalog.
  jobs_.RemoveUpdateJob(roads_, update.GetResult(), false);
  EXPECT_EQ(TypeOf(roads_), ActiveJobType::kUpdateCancellation);
  // The last argument tells the two ends apart: true reports the end of the undo, and only that
  // frees the catalog here.
  jobs_.RemoveUpdateJob(roads_, update.GetResult(), true);
  EXPECT_EQ(TypeOf(roads_), ActiveJobType::kNone);
  EXPECT_TRUE(CreateUpdate(ferries_).IsSuccessful());
}

// Ends are matched by job and not just by catalog. Otherwise a late report about the first update
// would release roads while the newer update still runs.
TEST_F(CacheUpdateManagerJobsUpdateTest, LateEndOfAnUndoneUpdateLeavesANewerUpdateAlone) {
  const auto first = CreateUpdate(roads_);
  ASSERT_TRUE(first.IsSuccessful());
  ASSERT_TRUE(jobs_.CreateUpdateCancellationJob(roads_, first.GetResult()));
  jobs_.RemoveUpdateJob(roads_, first.GetResult(), true);
  EXPECT_EQ(TypeOf(roads_), ActiveJobType::kNone);

  const auto newer = CreateUpdate(roads_);
  ASSERT_TRUE(newer.IsSuccessful());
  // Both kinds of end are sent for the old job, and neither may touch the newer one.
  jobs_.RemoveUpdateJob(roads_, first.GetResult(), false);
  jobs_.RemoveUpdateJob(roads_, first.GetResult(), true);
  EXPECT_EQ(TypeOf(roads_), ActiveJobType::kUpdate);
  // Still recorded: going offline pauses it, a parallel update is refused,
  // and it can be undone and ended.
  test::LogCapture log;
  jobs_.PauseAll(true);
  EXPECT_EQ(Count(log, "Update job paused, job_id=" + std::to_string(newer.GetResult()->GetJobId())), 1u);
  // If the registry had kept only the state and lost the job, the pause above would reach nothing
  // and this update would be let through.
  EXPECT_EQ(CreateUpdate(ferries_).GetError(), Error::kParallelRequest);
  ASSERT_TRUE(jobs_.CreateUpdateCancellationJob(roads_, newer.GetResult()));
  jobs_.RemoveUpdateJob(roads_, newer.GetResult(), true);
  EXPECT_EQ(TypeOf(roads_), ActiveJobType::kNone);
  EXPECT_TRUE(CreateUpdate(ferries_).IsSuccessful());
  // A catalog that only had updates keeps its state entry.
  EXPECT_FALSE(jobs_.EraseCatalog(ferries_));
  // The refused erase must not disturb the update created in the line before it.
  EXPECT_EQ(TypeOf(ferries_), ActiveJobType::kUpdate);
}

// A resumed update has to repeat the stored one exactly in catalog, base version, target version
// and layer groups. Each row breaks one of these and expects a warning that names it.
TEST_F(CacheUpdateManagerJobsUpdateTest, ResumedUpdateIsCheckedAgainstThePendingRecord) {
  struct Case {
    const char* name;
    MapRegionsUpdateRequest request;
    PendingUpdateParameters pending;
    std::string line;
  };
  const std::string vkn = Vkn(roads_);
  const PendingUpdateParameters match{vkn, 7, 8, {"a", "b"}, CommitPolicy::kOnComplete};
  // Works on a copy of the matching record, so each row differs from it only in the field it
  // changes.
  const auto with = [&match](auto change) {
    PendingUpdateParameters pending = match;
    change(pending);
    return pending;
  };
  // The request carries no base version; the 7 in the expected text is the version roads was added
  // with. Groups are compared as lists, so [b, a] does not match [a, b].
  const Case cases[] = {
      {"no target", Update(std::nullopt), match, "Request validation failed: target version is missing"},
      {"other catalog", Update(), with([](auto& p) { p.catalog_vkn = "vkn:local:data::acct:other"; }),
       "Request validation failed: VKN mismatch, requested=" + vkn + ", expected=vkn:local:data::acct:other"},
      {"base version", Update(), with([](auto& p) { p.base_version = 6; }),
       "Request validation failed: base version mismatch, requested=7, expected=6"},
      {"target version", Update(9), match,
       "Request validation failed: target version mismatch, requested=9, expected=8"},
      {"layer groups in another order", Update(8, {"b", "a"}), match,
       "Request validation failed: layer groups mismatch, requested=[b, a], expected=[a, b]"},
  };
  for (const Case& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    test::LogCapture log;
    const auto answer = jobs_.CreateUpdateJob(roads_, test_case.request, test_case.pending);
    EXPECT_FALSE(answer.IsSuccessful());
    EXPECT_EQ(answer.GetError(), Error::kPreconditionFailed);
    EXPECT_TRUE(log.Contains("[WARN] CacheUpdateManagerJobs - " + test_case.line));
    // Exactly one line: the check stops at the first mismatch, and no completion message follows.
    EXPECT_EQ(log.Lines().size(), 1u);
    EXPECT_EQ(TypeOf(roads_), ActiveJobType::kNone);
  }
  test::LogCapture log;
  // The commit policy is not compared.
  const auto answer = jobs_.CreateUpdateJob(roads_, Update(), with([](auto& p) { p.commit_policy = {}; }));
  ASSERT_TRUE(answer.IsSuccessful());
  EXPECT_TRUE(log.Contains("[INFO] CacheUpdateManagerJobs - Update request validation completed"));
  // The refused requests above went to this same registry, and id 0 shows that none of them used
  // one up.
  EXPECT_EQ(answer.GetResult()->GetJobId(), 0u);
}

// Ids are 0 to 3 in the order of creation, with 1 cancelled. The pause has to reach 0 and 2 on two
// different catalogs as well as the update, 3.
TEST_F(CacheUpdateManagerJobsUpdateTest, PauseAllPausesEveryJobNotCancelled) {
  auto running = jobs_.CreatePrefetchJob(unknown_, Prefetch());
  auto cancelled = jobs_.CreatePrefetchJob(unknown_, Prefetch());
  auto elsewhere = jobs_.CreatePrefetchJob(unknown_ + 1, Prefetch());
  cancelled->Cancel(0);
  const auto update = CreateUpdate(roads_);
  ASSERT_TRUE(running && elsewhere && update.IsSuccessful());
  test::LogCapture log;
  jobs_.PauseAll(true);
  EXPECT_EQ(Count(log, "Job paused, job_id=0, triggered_manually=true"), 1u);
  EXPECT_EQ(Count(log, "Job paused, job_id=2, triggered_manually=true"), 1u);
  EXPECT_EQ(Count(log, "Job paused"), 2u);
  EXPECT_EQ(Count(log, "Update job paused, job_id=3"), 1u);
  // Pausing acts on the jobs alone; the catalogs stay held by the same kinds of work.
  EXPECT_EQ(TypeOf(unknown_), ActiveJobType::kPrefetch);
  EXPECT_EQ(TypeOf(roads_), ActiveJobType::kUpdate);

  // A cancelled update is left alone.
  ASSERT_TRUE(jobs_.CreateUpdateCancellationJob(roads_, update.GetResult()));
  // The first update has to be ended completely before ferries can get one, since only one update
  // may be active.
  jobs_.RemoveUpdateJob(roads_, update.GetResult(), true);
  const auto next = CreateUpdate(ferries_);
  ASSERT_TRUE(next.IsSuccessful());
  next.GetResult()->Cancel(0);
  jobs_.PauseAll(true);
  // The same capture is still open, so the single line is the one from the first PauseAll and the
  // cancelled update added none.
  EXPECT_EQ(Count(log, "Update job paused"), 1u);
}

// A job admitted to its catalog that cannot be made or recorded (out of
// memory at any one allocation) leaves the catalog's state as it was: a
// catalog held by a job that never runs would refuse every later job. (An
// update's creation reads the cache database, which ends the process when
// memory runs out, so it is not swept here.)
TEST_F(CacheUpdateManagerJobsUpdateTest, AJobThatCannotBeMadeLeavesItsCatalogAsItWas) {
  struct Case {
    const char* name;
    std::function<bool()> create;  // whether a job was made
    CatalogHandle handle;
  };
  // Captured by reference and filled only after the table is built, so the cancellation row sees
  // the real update when it runs.
  std::shared_ptr<CacheUpdateJob> updating;
  // Made once outside the sweep, so that refused allocations hit the creation of the removal job
  // and not that of its journal.
  const std::shared_ptr<MapRegionsCommonJournal> journal = Journal();
  const std::vector<Case> cases = {
      {"prefetch", [this] { return jobs_.CreatePrefetchJob(unknown_, Prefetch()) != nullptr; }, unknown_},
      {"removal", [this, &journal] { return jobs_.CreateRemovalJob(unknown_ + 1, journal) != nullptr; }, unknown_ + 1},
      {"update cancellation",
       [this, &updating] { return jobs_.CreateUpdateCancellationJob(roads_, updating) != nullptr; }, roads_},
  };
  const auto made = CreateUpdate(roads_);
  ASSERT_TRUE(made.IsSuccessful());
  updating = made.GetResult();
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    bool refused = true;
    // Each pass lets one more allocation through than the last: with allowed = 0 the first one
    // fails, with allowed = 1 the second, until a pass creates the job.
    for (std::size_t allowed = 0; refused; ++allowed) {
      SCOPED_TRACE("refused from allocation " + std::to_string(allowed));
      // Read anew in each pass and before memory is refused, because the lookup and the checks may
      // allocate themselves.
      const std::optional<CatalogJobState> before = jobs_.FindJobState(row.handle);
      bool threw = false;
      bool created = false;
      {
        // The inner braces end the refusals before the state is compared and any failure message
        // is built.
        const test::RefusedAllocations no_memory(allowed, test::RefusedAllocations::Refusal::kOnlyTheNext);
        try {
          created = row.create();
        } catch (const std::bad_alloc&) {
          threw = true;
        }
        // Has to be read while the refusing object still exists; it decides whether another pass
        // is needed.
        refused = no_memory.AnyRefused();
      }
      if (threw) {
        const std::optional<CatalogJobState> after = jobs_.FindJobState(row.handle);
        // An entry that the failed attempt added but left idle counts as unchanged: a missing
        // entry and a default one compare equal here.
        EXPECT_EQ(after.value_or(CatalogJobState{}), before.value_or(CatalogJobState{}));
      } else {
        // Without an exception the job must exist. The sweep stops at that point, because the job
        // now holds its catalog and another pass would no longer start from the same state.
        ASSERT_TRUE(created);
        break;  // admitted and made: the next kinds start from here
      }
    }
  }
}

}  // namespace registry_cases
}  // namespace
}  // namespace tesk::quellan::datastore
