#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "mapsdk/catalog/UpdateRepository.h"
#include "mapsdk/offline/jobs/CacheRemovalJob.h"
#include "mapsdk/offline/jobs/tests/PrefetchJobFixture.h"
#include "tests/support/LogCapture.h"

namespace tesk::quellan::datastore {
namespace {
namespace removal_job_cases {

using namespace prefetch_job_test;

/// Counts the journal's stores.
class CountingJournal : public MapRegionsCommonJournal {
 public:
  using MapRegionsCommonJournal::MapRegionsCommonJournal;

  Error PutJournal(const journal::CommonJournal& journal) override {
    if (++puts >= fail_from) {
      return Error::kUnknown;
    }
    return MapRegionsCommonJournal::PutJournal(journal);
  }

  std::atomic<int> puts{0};
  /// The first store that fails, counted from 1.
  std::atomic<int> fail_from{1000};
};

/// Region 1 with leaves 2 and 3 installed for the base catalog and its
/// linked catalog by a real prefetch over the loopback services.
class CacheRemovalJobTest : public PrefetchJobFixture {
 protected:
  CacheRemovalJobTest() {
    counting_ = std::make_shared<CountingJournal>(*manager_, *helper_);
    journal_ = counting_;
    auto prefetch = MakeJob();
    JobAnswers answers;
    prefetch->PrefetchTask(answers.Finish(), answers.Status(), journal_, Linked());
    EXPECT_TRUE(answers.Wait().IsSuccessful());
    prefetch->Cleanup();
    jobs_.clear();
    counting_->puts = 0;
  }

  ~CacheRemovalJobTest() override {
    if (removal_) {
      removal_->Cleanup();
    }
  }

  CacheRemovalJob::Response Remove(std::vector<std::uint64_t> ids) {
    removal_ = std::make_unique<CacheRemovalJob>(9, manager_.get(), base_, journal_, helper_);
    return removal_->Run(std::move(ids));
  }

  /// Region ids the stored journal holds for the catalog.
  std::vector<std::uint64_t> Stored(const std::string& vkn) {
    const auto stored = UpdateRepository<AbstractCacheHelper>(helper_.get()).GetJournal();
    EXPECT_TRUE(stored.IsSuccessful());
    auto ids = JournalAlgorithmsQuery(stored.GetResult(), vkn).GetRegionIds();
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  std::shared_ptr<CountingJournal> counting_;
  std::unique_ptr<CacheRemovalJob> removal_;
};

TEST_F(CacheRemovalJobTest, EmptyRequestRemovesEveryRegionOfCatalogAndDependency) {
  ASSERT_EQ(Stored(Vkn(linked_)), (std::vector<std::uint64_t>{1, 2, 3}));
  test::LogCapture log;
  const auto answer = Remove({});
  ASSERT_TRUE(answer.IsSuccessful()) << ErrorToString(answer.GetError());
  EXPECT_EQ(answer.GetResult(), (std::vector<std::uint64_t>{1, 2, 3}));
  EXPECT_LE(counting_->puts, 2);
  for (const CatalogHandle handle : {base_, linked_}) {
    EXPECT_TRUE(Stored(Vkn(handle)).empty()) << Vkn(handle);
    // Both catalogs left the journal: their offline version went with them.
    EXPECT_FALSE(UpdateRepository<AbstractCacheHelper>(helper_.get()).GetVersion(Vkn(handle), VersionKind::kOffline));
  }
  EXPECT_TRUE(log.Contains("Removal job finished, job_id=9"));
  EXPECT_TRUE(log.Contains("error=kNone"));
}

TEST_F(CacheRemovalJobTest, ChildTakesItsHierarchyLineOutOfStoredJournal) {
  const auto answer = Remove({2});
  ASSERT_TRUE(answer.IsSuccessful()) << ErrorToString(answer.GetError());
  EXPECT_EQ(answer.GetResult(), std::vector<std::uint64_t>{2});
  EXPECT_LE(counting_->puts, 2);
  for (const CatalogHandle handle : {base_, linked_}) {
    EXPECT_EQ(Stored(Vkn(handle)), std::vector<std::uint64_t>{3}) << Vkn(handle);
  }
  // The child's bundles are gone, the sibling's stay.
  removal_->Cleanup();
  auto catalog = manager_->GetCatalog(base_);
  EXPECT_TRUE(catalog->IsPartitionCached("A", Leaf3Bundles().front().ToTileId()));
  for (const TileKey& tile : Leaf2Bundles()) {
    EXPECT_FALSE(catalog->IsPartitionCached("A", tile.ToTileId())) << tile.ToTileId();
  }
}

TEST_F(CacheRemovalJobTest, BackupLosesRemovedRegionsToo) {
  {
    UpdateRepository<AbstractCacheHelper> repository(helper_.get());
    ASSERT_EQ(helper_->Lock(), Error::kNone);
    const auto stored = repository.GetJournal();
    ASSERT_TRUE(stored.IsSuccessful());
    ASSERT_EQ(repository.PutJournalBackup({stored.GetResult(), {}}), Error::kNone);
    helper_->Release();
  }
  const auto answer = Remove({2});
  ASSERT_TRUE(answer.IsSuccessful()) << ErrorToString(answer.GetError());
  const auto backup = UpdateRepository<AbstractCacheHelper>(helper_.get()).GetJournalBackup();
  ASSERT_TRUE(backup.IsSuccessful());
  auto ids = JournalAlgorithmsQuery(backup.GetResult().journal, Vkn(base_)).GetRegionIds();
  EXPECT_EQ(ids, std::vector<std::uint64_t>{3});
  EXPECT_EQ(Stored(Vkn(base_)), std::vector<std::uint64_t>{3});
}

TEST_F(CacheRemovalJobTest, FailedCommitLeavesRemovedRegionsPendingInStoredJournal) {
  counting_->fail_from = 2;
  test::LogCapture log;
  const auto answer = Remove({2});
  ASSERT_FALSE(answer.IsSuccessful());
  EXPECT_TRUE(log.Contains("Failed to commit journal, job_id=9"));
  // The data is gone; the stored journal still lists the regions, pending,
  // never installed.
  const auto stored = UpdateRepository<AbstractCacheHelper>(helper_.get()).GetJournal();
  ASSERT_TRUE(stored.IsSuccessful());
  for (const std::uint64_t id : {1, 2}) {
    const journal::RegionEntry* region = stored.GetResult().FindRegion(id);
    ASSERT_NE(region, nullptr) << id;
    const journal::RegionCatalogEntry* entry = region->FindEntry(Vkn(base_));
    ASSERT_NE(entry, nullptr) << id;
    EXPECT_EQ(entry->status, RegionStatus::kPending) << id;
  }
  EXPECT_EQ(stored.GetResult().FindRegion(3)->FindEntry(Vkn(base_))->status, RegionStatus::kInstalled);
}

TEST_F(CacheRemovalJobTest, SkippedCatalogKeepsItsRegionsInstalled) {
  // The linked catalog holds nothing of region 2: its removal skips that
  // catalog, whose parent entry must not stay marked pending.
  const std::string linked = Vkn(linked_);
  ASSERT_EQ(journal_->Modify([&linked](journal::CommonJournal& journal) {
    auto& catalogs = journal.FindRegion(2)->catalogs;
    catalogs.erase(std::remove_if(catalogs.begin(), catalogs.end(),
                                  [&linked](const journal::RegionCatalogEntry& entry) { return entry.vkn == linked; }),
                   catalogs.end());
    return true;
  }),
            Error::kNone);
  const auto answer = Remove({2});
  ASSERT_TRUE(answer.IsSuccessful()) << ErrorToString(answer.GetError());
  EXPECT_EQ(answer.GetResult(), std::vector<std::uint64_t>{2});
  const auto stored = UpdateRepository<AbstractCacheHelper>(helper_.get()).GetJournal();
  ASSERT_TRUE(stored.IsSuccessful());
  const journal::RegionEntry* parent = stored.GetResult().FindRegion(1);
  ASSERT_NE(parent, nullptr);
  ASSERT_NE(parent->FindEntry(linked), nullptr);
  EXPECT_EQ(parent->FindEntry(linked)->status, RegionStatus::kInstalled);
}

TEST_F(CacheRemovalJobTest, IdsOnNoHierarchyLineAreRefusedWithoutLocking) {
  test::LogCapture log;
  const auto answer = Remove({40, 41});
  ASSERT_FALSE(answer.IsSuccessful());
  EXPECT_EQ(answer.GetError(), Error::kInvalidData);
  EXPECT_TRUE(log.Contains(
      "No regions to remove, journal does not contain specified regions for specified configuration, regions="));
  EXPECT_FALSE(helper_->IsLocked());
  EXPECT_EQ(counting_->puts, 0);
}

TEST_F(CacheRemovalJobTest, SecondRunIsRefusedAndCleanupTwiceChangesNothing) {
  ASSERT_TRUE(Remove({}).IsSuccessful());
  EXPECT_TRUE(helper_->IsLocked());
  const auto again = removal_->Run({});
  ASSERT_FALSE(again.IsSuccessful());
  EXPECT_EQ(again.GetError(), Error::kPreconditionFailed);
  removal_->Cleanup();
  EXPECT_FALSE(helper_->IsLocked());
  removal_->Cleanup();
  EXPECT_FALSE(helper_->IsLocked());
}

}  // namespace removal_job_cases
}  // namespace
}  // namespace tesk::quellan::datastore
