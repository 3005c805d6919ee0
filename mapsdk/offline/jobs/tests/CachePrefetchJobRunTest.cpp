/*
 * Runs whole prefetch jobs for a base catalog and a linked one, served by two loopback services,
 * and checks what a job leaves behind: its answer, status calls, installed regions, stored
 * versions, requests and log lines. A JobAnswers collects both callbacks of one PrefetchTask call.
 * The work goes on in the background, so a test waits for the answer before it checks the outcome.
 * Cleanup gives back the cache lock, and tests that start a second job call it on the first one
 * beforehand. Where silence is expected, a test watches for 50 ms.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "mapsdk/catalog/UpdateRepository.h"
#include "mapsdk/offline/jobs/tests/PrefetchJobFixture.h"
#include "mapsdk/offline/jobs/tests/RefusingScheduler.h"
#include "tests/support/Gate.h"
#include "tests/support/LogCapture.h"

namespace tesk::quellan::datastore {
namespace {
namespace prefetch_job_run_cases {

using namespace prefetch_job_test;

// Members of this class are destroyed before those of the base fixture, whose jobs_ still holds
// the jobs. A test that points a job at refusing_settings_ therefore has to empty jobs_ before it
// ends.
class CachePrefetchJobRunTest : public PrefetchJobFixture {
 protected:
  // Settings of a job of a test's own, alive as long as the job.
  DataStoreServerSettings refusing_settings_;
};

TEST_F(CachePrefetchJobRunTest, ParentRegionOfTwoCatalogsIsInstalledEverywhere) {
  auto job = MakeJob();
  JobAnswers answers;
  job->PrefetchTask(answers.Finish(), answers.Status(), journal_, Linked());
  const auto answer = answers.Wait();
  ASSERT_TRUE(answer.IsSuccessful()) << ErrorToString(answer.GetError());
  EXPECT_EQ(answer.GetError(), Error::kNone);
  // Three bundles per catalog, two catalogs.
  ASSERT_EQ(answer.GetResult().statuses.size(), 1U);
  // The default request names parent region 1, so the answer holds one status for it and none for
  // leaves 2 and 3. Leaf 2 has two bundles and leaf 3 has one: 3 for a catalog, 6 for both.
  const MapRegionPrefetchStatus& region = answer.GetResult().statuses[0];
  EXPECT_EQ(region.region_id, 1U);
  EXPECT_EQ(region.total, 6U);
  EXPECT_EQ(region.processed, 6U);
  EXPECT_EQ(region.error, Error::kNone);
  EXPECT_FALSE(region.paused);

  for (const CatalogHandle handle : {base_, linked_}) {
    // The journal lists the leaves under their own ids too, although the request named just the
    // parent.
    EXPECT_EQ(Installed(Vkn(handle)), (std::vector<std::uint64_t>{1, 2, 3})) << Vkn(handle);
    const auto version = UpdateRepository<AbstractCacheHelper>(helper_.get()).GetVersion(Vkn(handle),
                                                                                          VersionKind::kOffline);
    EXPECT_EQ(version, std::optional<std::int64_t>(7)) << Vkn(handle);
  }
  // Every bundle of both catalogs was fetched once, as a partition.
  for (test::LoopbackDataService* service : {&service_, &other_}) {
    for (const auto& list : {Leaf2Bundles(), Leaf3Bundles()}) {
      for (const TileKey& tile : list) {
        EXPECT_EQ(CountPaths(*service, "/data/b" + tile.ToTileId()), 1U) << tile.ToTileId();
      }
    }
  }
  // Progress went to the status callback, ending complete.
  const auto statuses = answers.Statuses();
  // Calling back() on an empty list is undefined, so the test stops here if no status came.
  ASSERT_FALSE(statuses.empty());
  EXPECT_EQ(statuses.back().processed, 6U);
  EXPECT_EQ(answers.Count(), 1U);
}

// The caller's scheduler cannot take the task that gives the prefetch's
// answer (out of memory): the prefetch is answered all the same, once, with
// its own result (its regions were installed), and its cleanup returns.
TEST_F(CachePrefetchJobRunTest, AnAnswerThatCannotBeQueuedIsStillTheJobsOwn) {
  // Shared, because the condition below keeps its own copy inside the scheduler, and
  // refusing_settings_ holds that scheduler after this function has returned.
  auto log = std::make_shared<test::LogCapture>();
  DataStoreServerSettings& settings = refusing_settings_;
  settings = settings_;
  // The condition turns true once the job has logged its finish. Tasks queued earlier, such as the
  // downloads, do not meet it, so the regions can be installed before the answer is refused.
  settings.task_scheduler = std::make_shared<job_test::RefusingScheduler>(
      settings_.task_scheduler, [log] { return log->Contains("Prefetch job finished"); });
  auto job = MakeJob(Request(), &settings);
  JobAnswers answers;
  job->PrefetchTask(answers.Finish(), answers.Status(), journal_, Linked());
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Polls for at most 20 seconds, so that an answer that never comes fails the assertion below
  // with its own message.
  while (answers.Count() == 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(answers.Count(), 1U) << "the prefetch was never answered";
  const auto answer = answers.Wait();
  EXPECT_TRUE(answer.IsSuccessful()) << ErrorToString(answer.GetError()) << " " << answer.GetReason();
  EXPECT_EQ(Installed(Vkn(base_)), (std::vector<std::uint64_t>{1, 2, 3}));
  EXPECT_TRUE(log->Contains("The answer of a prefetch job could not be queued")) << "the cause is logged";
  EXPECT_TRUE(log->Contains("out of memory (std::bad_alloc)"));
  test::ReturnsWithin([&] { job->Cleanup(); }, "the cleanup of a prefetch whose answer could not be queued");
  // Counted again because Cleanup must not deliver the answer a second time.
  EXPECT_EQ(answers.Count(), 1U);
  jobs_.clear();  // the job goes before the settings it points to
}

TEST_F(CachePrefetchJobRunTest, BundleDamagedOnItsWayLeavesTheRegionUninstalledUntilAnIntactDownload) {
  const std::string damaged_path = "/blob/v1/layers/A/data/b" + Leaf3Bundles()[0].ToTileId();
  // The status is 200, so the transfer itself succeeds and the damage shows only when the bytes
  // are compared with the metadata. One answer is scripted, for the first request; the second job
  // then receives the intact bundle.
  service_.Script(damaged_path, {test::LoopbackAnswer(200, "bundlE")});
  test::LogCapture log;
  auto job = MakeJob(Request({3}));
  JobAnswers answers;
  job->PrefetchTask(answers.Finish(), answers.Status(), journal_, Linked());
  const auto answer = answers.Wait();
  EXPECT_EQ(answer.GetError(), Error::kInvalidData);
  EXPECT_TRUE(log.Contains("Downloaded data does not match its metadata"));
  EXPECT_TRUE(Installed(Vkn(base_)).empty());
  job->Cleanup();

  auto again = MakeJob(Request({3}));
  JobAnswers second;
  again->PrefetchTask(second.Finish(), second.Status(), journal_, Linked());
  const auto intact = second.Wait();
  ASSERT_TRUE(intact.IsSuccessful()) << ErrorToString(intact.GetError());
  // Parent 1 is not listed: its other leaf, 2, was not requested.
  EXPECT_EQ(Installed(Vkn(base_)), (std::vector<std::uint64_t>{3}));
  // One request from each job: the first did not fetch the damaged bundle again by itself, and the
  // second did not find it in the cache.
  EXPECT_EQ(CountPaths(service_, damaged_path), 2U);
}

TEST_F(CachePrefetchJobRunTest, SecondTaskCallsNoCallback) {
  auto job = MakeJob();
  JobAnswers first;
  job->PrefetchTask(first.Finish(), first.Status(), journal_, Linked());
  ASSERT_TRUE(first.Wait().IsSuccessful());
  JobAnswers second;
  job->PrefetchTask(second.Finish(), second.Status(), journal_, Linked());
  // A callback that must not come can only be watched for, so this gives a stray one time to
  // arrive.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(second.Count(), 0U);
  EXPECT_TRUE(second.Statuses().empty());
}

TEST_F(CachePrefetchJobRunTest, EmptyLinkedCatalogsAreRefusedBeforeAnyReference) {
  auto job = MakeJob();
  JobAnswers answers;
  test::LogCapture log;
  job->PrefetchTask(answers.Finish(), answers.Status(), journal_, {});
  const auto answer = answers.Wait();
  EXPECT_FALSE(answer.IsSuccessful());
  EXPECT_EQ(answer.GetError(), Error::kInvalidArgument);
  EXPECT_TRUE(log.Contains("Invalid linked catalogs configuration, aborting prefetch job, job_id=0, base_handle_="));
  EXPECT_TRUE(helper_->IsLocked());  // the lock came first; Cleanup gives it back
  job->Cleanup();
  EXPECT_FALSE(helper_->IsLocked());
  // No reference was taken: one removal takes the catalog away.
  EXPECT_TRUE(manager_->RemoveReference(linked_).IsSuccessful());
  EXPECT_EQ(manager_->GetCatalog(linked_), nullptr);
}

TEST_F(CachePrefetchJobRunTest, FailedCatalogCreationGivesTheReferencesBack) {
  // A handle the manager does not know: the references of the others are
  // given back, so one removal still takes the base catalog away.
  auto job = MakeJob();
  JobAnswers answers;
  auto linked = Linked();
  // The first entry stays valid, so the job meets a known catalog as well as the unknown handle.
  linked[1].handle = 9999;
  job->PrefetchTask(answers.Finish(), answers.Status(), journal_, linked);
  const auto answer = answers.Wait();
  EXPECT_FALSE(answer.IsSuccessful());
  job->Cleanup();
  EXPECT_TRUE(manager_->RemoveReference(base_).IsSuccessful());
  EXPECT_EQ(manager_->GetCatalog(base_), nullptr);
}

TEST_F(CachePrefetchJobRunTest, JournalHoldingTheCatalogsIsNotWrittenAgain) {
  auto job = MakeJob();
  JobAnswers answers;
  job->PrefetchTask(answers.Finish(), answers.Status(), journal_, Linked());
  ASSERT_TRUE(answers.Wait().IsSuccessful());
  job->Cleanup();
  const auto catalogs = journal_->Read([](const journal::CommonJournal& journal) { return journal.catalogs; });
  // Two catalogs make one entry, with the other recorded as its dependency.
  ASSERT_EQ(catalogs.size(), 1U);
  ASSERT_EQ(catalogs[0].dependencies.size(), 1U);
  EXPECT_EQ(catalogs[0].metadata_type, CatalogMetadataType::kPartitions);

  // A second job finds both recorded and changes nothing.
  auto again = MakeJob();
  JobAnswers second;
  test::LogCapture log;
  again->PrefetchTask(second.Finish(), second.Status(), journal_, Linked());
  ASSERT_TRUE(second.Wait().IsSuccessful());
  // The lambda returns by value, so catalogs is a copy from before the second job and this
  // compares the two states.
  EXPECT_EQ(journal_->Read([](const journal::CommonJournal& journal) { return journal.catalogs; }), catalogs);
}

TEST_F(CachePrefetchJobRunTest, SharedVknIsWrittenOnce) {
  auto job = MakeJob();
  JobAnswers answers;
  // A second handle of the base catalog's VKN, at another version.
  service_.SetVersionsBody(R"({"versions":[{"version":7,"timestamp":5},{"version":8,"timestamp":6}]})");
  const CatalogHandle again = Add(*manager_, kCatalog, 8, At(8));
  auto linked = Linked();
  linked[1] = {Vkn(again), 8, again};
  test::LogCapture log;
  job->PrefetchTask(answers.Finish(), answers.Status(), journal_, linked);
  const auto answer = answers.Wait();
  ASSERT_TRUE(answer.IsSuccessful()) << ErrorToString(answer.GetError());
  std::size_t written = 0;
  for (const std::string& line : log.Lines()) {
    // The comparison adds 1 for a matching line and 0 for any other. Both entries share the VKN,
    // so a version written once per entry instead of once per VKN would give 2.
    written += line.find("Version is set, job_id=0, catalog=" + Vkn(base_) + ", version=7") != std::string::npos;
  }
  EXPECT_EQ(written, 1U);
}

TEST_F(CachePrefetchJobRunTest, JobStartedPausedSendsNothingAndCancelFinishesIt) {
  auto job = MakeJob();
  job->Pause(false, false, Error::kNone);
  // A baseline, since the services may have been asked for something before the job starts.
  const std::size_t before = service_.Requests().size() + other_.Requests().size();
  JobAnswers answers;
  job->PrefetchTask(answers.Finish(), answers.Status(), journal_, Linked());
  // Read without waiting: the paused status has to be reported before PrefetchTask returns.
  const auto statuses = answers.Statuses();
  ASSERT_EQ(statuses.size(), 1U);
  EXPECT_TRUE(statuses[0].paused);
  EXPECT_EQ(statuses[0].region_id, 1U);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(service_.Requests().size() + other_.Requests().size(), before);
  EXPECT_EQ(answers.Count(), 0U);

  // No request is under way that could end with an error, so the cancellation itself has to bring
  // the answer.
  job->Cancel(0);
  const auto answer = answers.Wait();
  EXPECT_FALSE(answer.IsSuccessful());
  EXPECT_EQ(answer.GetError(), Error::kRequestCancelled);
}

TEST_F(CachePrefetchJobRunTest, LeafWithoutBundlesIsInstalledToo) {
  // Region 4 under parent 1 has a data tile that no bundle covers.
  for (test::LoopbackDataService* service : {&service_, &other_}) {
    proto::Configuration record;
    auto* packages = record.mutable_map_packages();
    packages->add_layer_groups("A");
    packages->add_regions()->set_id(1);
    auto* leaf2 = packages->add_regions();
    leaf2->set_id(2);
    leaf2->set_parent_id(1);
    leaf2->add_data_tiles(TileKey(0, 0, 4).ToQuadKey64());
    auto* empty = packages->add_regions();
    empty->set_id(4);
    empty->set_parent_id(1);
    // This tile lies apart from leaf 2's tile at the same level, so region 4 has data tiles but
    // nothing to download.
    empty->add_data_tiles(TileKey(9, 9, 4).ToQuadKey64());
    catalog_test::PublishPartition(*service, "configuration", "map_packages", "hm", record.SerializeAsString());
  }
  auto job = MakeJob();
  JobAnswers answers;
  job->PrefetchTask(answers.Finish(), answers.Status(), journal_, Linked());
  ASSERT_TRUE(answers.Wait().IsSuccessful());
  for (const CatalogHandle handle : {base_, linked_}) {
    // Region 3 is absent because the record published above does not name it. Region 4 has to
    // appear although no bundle was fetched for it.
    EXPECT_EQ(Installed(Vkn(handle)), (std::vector<std::uint64_t>{1, 2, 4})) << Vkn(handle);
  }
}

}  // namespace prefetch_job_run_cases
}  // namespace
}  // namespace tesk::quellan::datastore
