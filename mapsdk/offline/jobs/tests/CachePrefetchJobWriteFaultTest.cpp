#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "mapsdk/offline/jobs/tests/PrefetchJobFixture.h"
#include "platform/cache/KeyGenerator.h"
#include "tests/support/FaultInjectingEnv.h"
#include "tests/support/ProtectedStoreReader.h"

namespace tesk::quellan::datastore {
namespace {
namespace prefetch_write_fault_cases {

using namespace prefetch_job_test;
using Operation = test::FaultInjectingEnv::Operation;

/// Prefetches of leaf 3 (one bundle in each of the two catalogs) whose
/// protected cache runs over a fault-injecting environment. The caches open
/// with checksums verified, as the programs open them, so that a damaged
/// write-ahead log fails the next open instead of losing records unseen.
class CachePrefetchJobWriteFaultTest : public PrefetchJobFixture {
 protected:
  // The jobs and the manager go before the environment beneath their caches.
  ~CachePrefetchJobWriteFaultTest() override { EndRun(); }

  /// Ends the run of the program: its jobs, journal, helper and manager go.
  void EndRun() {
    for (const auto& job : jobs_) {
      job->Cleanup();
    }
    jobs_.clear();
    journal_.reset();
    helper_.reset();
    manager_.reset();
  }

  /// The next run of the program over the cache folders below `folder`: a
  /// new catalog manager, cache helper and journal.
  void NextRun(const std::string& folder) {
    EndRun();
    protected_env_ = &env_;
    settings_.cache_settings.open_options = cache::kVerifyChecksums;
    manager_ = MakeManager(folder);
    base_ = Add(*manager_, kCatalog, 7);
    linked_ = Add(*manager_, kOther, 7);
    helper_ = manager_->GetCacheHelper();
    journal_ = std::make_shared<MapRegionsCommonJournal>(*manager_, *helper_);
  }

  /// Runs a prefetch of leaf 3 to its answer, then lets the job go.
  CachePrefetchJob::Response PrefetchLeaf3() {
    auto job = MakeJob(Request({3}));
    JobAnswers answers;
    // Counted as the job answers: appends after it are no longer the
    // prefetch's.
    job->PrefetchTask(
        [this, finish = answers.Finish()](CachePrefetchJob::Response response) {
          appends_at_answer_ = env_.Count(Operation::kAppend, ".log");
          finish(std::move(response));
        },
        answers.Status(), journal_, Linked());
    const CachePrefetchJob::Response answer = answers.Wait();
    job->Cleanup();
    return answer;
  }

  std::string ProtectedFolder(const std::string& folder) { return temp_.Join(folder + "/protected"); }

  /// Every record of leaf 3's bundle, in both catalogs, and the region
  /// installed in both, as the folder holds them once the run let go.
  void ExpectLeaf3Whole(const std::string& folder) {
    const test::ProtectedStoreReader reader(ProtectedFolder(folder));
    const auto journal = reader.ReadJournal();
    ASSERT_TRUE(journal.IsSuccessful()) << ErrorToString(journal.GetError());
    const std::string bundle = Leaf3Bundles()[0].ToTileId();
    for (const CatalogHandle handle : {base_, linked_}) {
      const std::string vkn = Vkn(handle);
      EXPECT_EQ(JournalAlgorithmsQuery(journal.GetResult(), vkn).GetInstalledRegions(),
                std::vector<std::uint64_t>{3})
          << vkn;
      EXPECT_TRUE(reader.HasKey(cache::KeyGenerator::CreateDataHandleKey(vkn, "A", "b" + bundle))) << vkn;
    }
    EXPECT_FALSE(std::filesystem::exists(ProtectedFolder(folder) + "/CORRUPTION_LOCK"));
  }

  test::FaultInjectingEnv env_;
  /// Appends to the write-ahead log seen when the last prefetch answered.
  int appends_at_answer_ = 0;
};

// A write to the protected folder's log that the system refuses, at any
// record of the prefetch, fails it: it answers an error, and a catalog's
// region is installed, in the journal in use as in the stored one, only
// where its bundle is stored; the next run over the same folder opens it
// clean (checksums verified) and installs the region whole.
TEST_F(CachePrefetchJobWriteFaultTest, ARefusedProtectedWriteFailsThePrefetchAndTheNextRunInstallsTheRegion) {
  NextRun("clean");
  const int before = env_.Count(Operation::kAppend, ".log");
  const auto clean = PrefetchLeaf3();
  ASSERT_TRUE(clean.IsSuccessful()) << ErrorToString(clean.GetError());
  ExpectLeaf3Whole("clean");
  const int appends = appends_at_answer_ - before;
  ASSERT_GT(appends, 0);

  // A record is its header's append and then its bytes': failing each
  // header tears each record, the header half written.
  for (int nth = 1; nth <= appends; nth += 2) {
    const std::string folder = "run" + std::to_string(nth);
    SCOPED_TRACE(folder + " of " + std::to_string(appends));
    NextRun(folder);
    const int start = env_.Count(Operation::kAppend, ".log");
    env_.FailNth(Operation::kAppend, ".log", nth, true);
    const auto faulted = PrefetchLeaf3();
    env_.Heal();
    // The records written before the answer vary a little from run to run:
    // a fault that came after it was not the prefetch's.
    if (appends_at_answer_ - start >= nth) {
      ASSERT_FALSE(faulted.IsSuccessful());
      EXPECT_EQ(faulted.GetError(), Error::kCacheIO) << ErrorToString(faulted.GetError());
    }
    const test::ProtectedStoreReader reader(ProtectedFolder(folder));
    const auto stored = reader.ReadJournal();
    for (const CatalogHandle handle : {base_, linked_}) {
      const std::string vkn = Vkn(handle);
      const std::vector<std::uint64_t> installed = Installed(vkn);
      EXPECT_EQ(stored.IsSuccessful() ? JournalAlgorithmsQuery(stored.GetResult(), vkn).GetInstalledRegions()
                                      : std::vector<std::uint64_t>{},
                installed)
          << vkn;
      if (!installed.empty()) {
        EXPECT_EQ(installed, std::vector<std::uint64_t>{3}) << vkn;
        EXPECT_TRUE(reader.HasKey(cache::KeyGenerator::CreateDataHandleKey(
            vkn, "A", "b" + Leaf3Bundles()[0].ToTileId())))
            << vkn;
      }
    }

    NextRun(folder);
    const auto again = PrefetchLeaf3();
    ASSERT_TRUE(again.IsSuccessful()) << ErrorToString(again.GetError());
    ExpectLeaf3Whole(folder);
  }
}

}  // namespace prefetch_write_fault_cases
}  // namespace
}  // namespace tesk::quellan::datastore
