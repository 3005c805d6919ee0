#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "mapsdk/datastore/common/RepairLock.h"
#include "mapsdk/offline/jobs/CachePrefetchJob.h"
#include "mapsdk/offline/manager/CacheUpdateManagerJobs.h"
#include "mapsdk/offline/manager/tests/ManagerFixture.h"
#include "tests/support/ProtectedStoreReader.h"

namespace tesk::quellan::datastore::manager_test {
namespace {
namespace clear_cases {

/// Managers over a journal of one installed region of the master.
class CacheUpdateManagerClearTest : public ManagerFixture {
 protected:
  std::string ProtectedPath() const { return temp_.Join("protected"); }

  journal::CommonJournal OneRegion() const {
    journal::CommonJournal stored;
    stored.catalogs.push_back(CatalogAt7(kCatalog));
    journal::RegionEntry region;
    region.id = 1;
    region.catalogs.push_back(Entry(kCatalog, RegionStatus::kInstalled));
    stored.regions.push_back(region);
    return stored;
  }

  /// Caches with the journal stored, then reopened corrupted: an interrupted
  /// repair's marker in the protected folder.
  void MakeCorruptedCatalogs() {
    MakeCatalogs(false);
    WriteJournal(OneRegion());
    catalogs_.reset();
    ASSERT_TRUE(RepairLock::Create(ProtectedPath()));
    catalogs_ = std::make_unique<CatalogManager>(settings_);
    ASSERT_EQ(catalogs_->CreateCaches(), Error::kProtectedCacheCorrupted);
  }

  test::ProtectedStoreReader reader_{temp_.Join("protected")};
};

// The clear through the cache helper waits for the jobs: refused while a
// prefetch holds a catalog, it then empties the store and the journal,
// forgets the pending update and writes the political view again.
TEST_F(CacheUpdateManagerClearTest, ClearsThroughTheHelperOnceNoJobRuns) {
  settings_.political_view_iso_id = "XY";
  Publish(service_, {{1, 0, {}, {}}});
  MakeCatalogs();
  WriteJournal(OneRegion());
  WriteBackup({OneRegion(), {kCatalog, 7, 8, {"A"}, CommitPolicy::kOnComplete}});
  MakeUpdateManager();
  ASSERT_EQ(manager_->Initialize(), Error::kPendingUpdate);

  MapRegionsPrefetchRequest request;
  request.region_ids = {1};
  request.layer_groups = {"A"};
  const std::shared_ptr<CachePrefetchJob> prefetch = manager_->GetJobs()->CreatePrefetchJob(master_, request);
  ASSERT_TRUE(prefetch);
  EXPECT_EQ(manager_->ClearCache(), Error::kNotReady);
  EXPECT_TRUE(logs_.Contains("ClearCache: failed, other jobs ongoing, error=kNotReady"));
  ASSERT_TRUE(reader_.ReadJournal().IsSuccessful());
  EXPECT_EQ(reader_.ReadJournal().GetResult(), OneRegion());
  EXPECT_TRUE(reader_.HasBackup());
  EXPECT_EQ(manager_->GetInstalledMapRegions(master_).GetResult().size(), 1u);
  EXPECT_EQ(manager_->GetInitStatus().error, Error::kPendingUpdate);

  manager_->GetJobs()->RemovePrefetchJob(master_, prefetch);
  EXPECT_EQ(manager_->ClearCache(), Error::kNone);
  EXPECT_TRUE(HasLineMatching("ClearCache: cache wiped out due to user request, cache_path='.*/protected'"));
  EXPECT_FALSE(reader_.ReadJournal().IsSuccessful());
  EXPECT_FALSE(reader_.HasBackup());
  EXPECT_EQ(reader_.ReadPoliticalView(), "XY");
  EXPECT_EQ(manager_->GetInitStatus().error, Error::kNone);
  EXPECT_EQ(manager_->GetInitStatus().blocked_operations, 0u);
  const auto installed = manager_->GetInstalledMapRegions(master_);
  ASSERT_TRUE(installed.IsSuccessful());
  EXPECT_TRUE(installed.GetResult().empty());
  // The clear mark went with the clear: jobs are admitted again.
  EXPECT_TRUE(manager_->GetJobs()->CreatePrefetchJob(master_, request));

  // A restart over the same folders finds no pending update.
  manager_->CancelAll();
  MakeUpdateManager();
  EXPECT_EQ(manager_->Initialize(), Error::kNone);
  EXPECT_TRUE(manager_->GetInstalledMapRegions(master_).GetResult().empty());
}

TEST_F(CacheUpdateManagerClearTest, WithoutAProtectedPathNothingIsDeleted) {
  settings_.cache_settings.disk_path_protected.reset();
  MakeCatalogs(false);
  MakeUpdateManager();
  EXPECT_EQ(manager_->ClearCache(), Error::kPreconditionFailed);
  EXPECT_TRUE(logs_.Contains("ClearCache: cache is not initialized, deleting cache folder, cache_path=''"));
  EXPECT_TRUE(logs_.Contains("ClearCache: can't remove cache folder, cache_path=''"));
}

// A corrupted cache is cleared by deleting its folder: the manager is no
// longer refused for corruption, but stays uninitialized.
TEST_F(CacheUpdateManagerClearTest, DeletesTheFolderOfACorruptedCache) {
  MakeCorruptedCatalogs();
  { std::ofstream(temp_.Join("protected/stray")) << "x"; }
  MakeUpdateManager();
  ASSERT_EQ(manager_->Initialize(), Error::kProtectedCacheCorrupted);

  EXPECT_EQ(manager_->ClearCache(), Error::kNone);
  EXPECT_TRUE(HasLineMatching("ClearCache: cache is corrupted, deleting cache folder, cache_path='.*/protected'"));
  EXPECT_TRUE(HasLineMatching("ClearCache: cache was wiped out, cache_path='.*/protected'"));
  EXPECT_FALSE(std::filesystem::exists(temp_.Join("protected/stray")));
  EXPECT_FALSE(RepairLock::IsPresent(ProtectedPath()));
  EXPECT_FALSE(catalogs_->IsProtectedCacheCorrupted());
  EXPECT_EQ(manager_->GetInitStatus().error, Error::kNone);
  EXPECT_FALSE(manager_->IsInitialized());
  EXPECT_EQ(manager_->GetInstalledMapRegions(master_).GetError(), Error::kPreconditionFailed);
  // The reopened protected storage is empty and takes writes again.
  const auto journal = reader_.ReadJournal();
  EXPECT_FALSE(journal.IsSuccessful());
  EXPECT_NE(journal.GetError(), Error::kProtectedCacheCorrupted);
  WriteJournal(OneRegion());
  EXPECT_EQ(reader_.ReadJournal().GetResult(), OneRegion());
}

}  // namespace clear_cases
}  // namespace
}  // namespace tesk::quellan::datastore::manager_test
