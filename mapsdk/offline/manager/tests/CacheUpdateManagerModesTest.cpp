/*
 * Checks how the manager's modes act on its work: switching between online and offline, and the
 * lasting state after CancelAll. State changes are read mostly from the captured log, where the
 * order of lines matters, and network effects from the requests the loopback service received. One
 * test holds a reply behind a gate, so that the switch to offline surely meets a download in
 * flight.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "mapsdk/offline/jobs/CachePrefetchJob.h"
#include "mapsdk/offline/manager/CacheUpdateManagerJobs.h"
#include "mapsdk/offline/manager/tests/ManagerFixture.h"
#include "tests/support/Gate.h"

namespace tesk::quellan::datastore::manager_test {
namespace {
namespace modes_cases {

class CacheUpdateManagerModesTest : public ManagerFixture {
 protected:
  // Shared by the request counter and the scripted reply, so the request being waited for is the
  // one being held.
  static constexpr char kPackagesBlob[] = "/blob/v1/layers/configuration/data/hm";

  std::size_t PackageRequests() {
    std::size_t count = 0;
    for (const auto& request : service_.Requests()) {
      count += request.path == kPackagesBlob ? 1 : 0;
    }
    return count;
  }
};

// A switch before Initialize is refused with a warning and changes nothing; a switch to the mode
// already set is only logged.
TEST_F(CacheUpdateManagerModesTest, OnlineSwitchOnlyOnAnInitializedManager) {
  Publish(service_, {{1, 0, {}, {}}});
  MakeCatalogs();
  MakeUpdateManager();
  manager_->SetOnline(false);
  // A pattern is needed because the line holds an object address, which differs from run to run.
  EXPECT_TRUE(HasLineMatching(R"(\[WARN\] CacheUpdateManager - SetOnline\(0x[0-9a-f]+\) Not initialized$)"));
  ASSERT_EQ(manager_->Initialize(), Error::kNone);
  // The refused switch left the manager online.
  manager_->SetOnline(true);
  EXPECT_TRUE(logs_.Contains("CacheUpdateManager is already in the online mode"));
  manager_->SetOnline(false);
  manager_->SetOnline(false);
  const int set = LineIndex("CacheUpdateManager is set to the offline mode");
  ASSERT_GE(set, 0);
  // The search starts at the line of the real switch. A missing line gives -1, which also fails
  // the comparison.
  EXPECT_GT(LineIndex("CacheUpdateManager is already in the offline mode", set), set);

  // No catalog was added under 42; releasing it is accepted and reports that nothing was erased.
  manager_->ReleaseCatalog(42);
  EXPECT_TRUE(logs_.Contains("Catalog released, regions erased false, active jobs erased false, catalog_handle=42"));
}

// Going offline pauses the registry's prefetch jobs, as a manual pause;
// going online again resumes nothing.
TEST_F(CacheUpdateManagerModesTest, GoingOfflinePausesPrefetchJobs) {
  MakeCatalogs();
  MakeUpdateManager();
  ASSERT_EQ(manager_->Initialize(), Error::kNone);
  MapRegionsPrefetchRequest request;
  request.region_ids = {1};
  request.layer_groups = {"A"};
  // Made directly in the job registry. It is the first job of this manager, hence job_id=0 in the
  // log line below.
  const std::shared_ptr<CachePrefetchJob> job = manager_->GetJobs()->CreatePrefetchJob(master_, request);
  ASSERT_TRUE(job);
  manager_->SetOnline(false);
  const int paused = LineIndex("Job paused, job_id=0, triggered_manually=true");
  EXPECT_GE(paused, 0);
  manager_->SetOnline(true);
  // Searches only from the pause onwards; -1 means no such line was found.
  EXPECT_EQ(LineIndex("Resuming job", paused), -1);
  job->Cleanup();
}

// Going offline cancels a map-regions download held by the service; the
// callback gets the cancelled download's answer from the delivery task.
TEST_F(CacheUpdateManagerModesTest, GoingOfflineCancelsAHeldDownload) {
  Publish(service_, {{1, 0, {}, {}}});
  MakeCatalogs();
  MakeUpdateManager();
  ASSERT_EQ(manager_->Initialize(), Error::kNone);
  auto hold = std::make_shared<test::Gate>();
  // The 503 stays behind the gate until Open. Were it to reach the manager first, the call would
  // fail for that reason and not through the cancellation.
  service_.ScriptHeld(kPackagesBlob, test::LoopbackAnswer(503), hold);
  Answers<AbstractCacheUpdateManager::MapRegionsResponse> answers;
  ASSERT_TRUE(manager_->GetMapRegions(master_, answers.Callback()).IsSuccessful());
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Waits for the request to arrive at the service. Going offline earlier could stop the download
  // before it was sent, which is another case. After 10 s the loop gives up and the assertion
  // below ends the test.
  while (PackageRequests() == 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(PackageRequests(), 1U);
  manager_->SetOnline(false);
  // The answer must arrive while the reply is still held, so it can only stem from going offline.
  // Opening the gate before this line would let the 503 race with the cancellation.
  const auto answer = answers.Wait();
  hold->Open();
  EXPECT_FALSE(answer.IsSuccessful());
  EXPECT_EQ(answer.GetError(), Error::kRequestCancelled);
  EXPECT_EQ(answers.Count(), 1U);
  EXPECT_TRUE(logs_.Contains("GetMapRegions: call user callback after download, catalog_handle="));
  // Nothing was cached: a later call downloads again.
  manager_->SetOnline(true);
  Answers<AbstractCacheUpdateManager::MapRegionsResponse> again;
  ASSERT_TRUE(manager_->GetMapRegions(master_, again.Callback()).IsSuccessful());
  EXPECT_TRUE(again.Wait().IsSuccessful());
}

// After CancelAll a request is accepted but answered cancelled, with no
// request sent.
TEST_F(CacheUpdateManagerModesTest, RequestsAfterCancelAllAreAnsweredCancelled) {
  Publish(service_, {{1, 0, {}, {}}});
  MakeCatalogs();
  MakeUpdateManager();
  ASSERT_EQ(manager_->Initialize(), Error::kNone);
  // Nothing is running at this point, so the test shows that CancelAll also holds for requests
  // made later.
  manager_->CancelAll();
  const std::size_t requests = service_.Requests().size();
  Answers<AbstractCacheUpdateManager::MapRegionsResponse> answers;
  const auto token = manager_->GetMapRegions(master_, answers.Callback());
  // Unlike a refusal, the token reports success and the cancellation arrives through the callback,
  // so callers must handle it there.
  EXPECT_TRUE(token.IsSuccessful());
  const auto answer = answers.Wait();
  EXPECT_FALSE(answer.IsSuccessful());
  EXPECT_EQ(answer.GetError(), Error::kRequestCancelled);
  Answers<AbstractCacheUpdateManager::EstimatedUpdateSizeResponse> estimate;
  EXPECT_TRUE(manager_->GetEstimatedUpdateSize(master_, {}, estimate.Callback()).IsSuccessful());
  EXPECT_EQ(estimate.Wait().GetError(), Error::kRequestCancelled);
  // Covers both calls above: neither the map regions nor the size estimate reached the service.
  EXPECT_EQ(service_.Requests().size(), requests);
  manager_->CancelAll();  // a second time finds nothing
}

}  // namespace modes_cases
}  // namespace
}  // namespace tesk::quellan::datastore::manager_test
