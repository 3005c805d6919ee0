/*
 * Checks what the manager reports as installed regions for the master catalog, and from which
 * journal it takes them. The tests write a journal, and for some a backup, before the manager is
 * initialized, then query it and compare ids, sizes, statuses and log lines. When the journal
 * already holds a newer version than the catalog, the answer comes from the backup, provided the
 * catalog's offline version matches the backup's.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "mapsdk/offline/manager/tests/ManagerFixture.h"

namespace tesk::quellan::datastore::manager_test {
namespace {
namespace installed_cases {

// The static helpers build and flatten records; PrepareUpdateInProgress puts the whole on-disk
// state in place and leaves the manager initialized.
class CacheUpdateManagerInstalledTest : public ManagerFixture {
 protected:
  static journal::RegionEntry Region(std::uint64_t id, std::vector<journal::RegionCatalogEntry> entries) {
    journal::RegionEntry region;
    region.id = id;
    region.catalogs = std::move(entries);
    return region;
  }

  // Keeps the order of the answer, so comparing with a list of ids checks the order as well as the
  // content.
  static std::vector<std::uint64_t> Ids(const std::vector<MapRegionStatus>& statuses) {
    std::vector<std::uint64_t> ids;
    for (const MapRegionStatus& status : statuses) {
      ids.push_back(status.id);
    }
    return ids;
  }

  /// A journal at `journal_version` with regions 5 and 6 of the master, and
  /// a backup at 7 with the same regions; region 5 is banned by the
  /// political view (the master's package at 7 is cached).
  void PrepareUpdateInProgress(std::int64_t journal_version) {
    Publish(service_, {{5, 0, {"X"}, {}}, {6, 0, {}, {}}});
    MakeCatalogs();
    CacheMapPackage(master_);
    journal::CommonJournal journal;
    journal.catalogs = {CatalogAt7(kCatalog)};
    journal.regions = {Region(5, {Entry(kCatalog, RegionStatus::kInstalled)}),
                       Region(6, {Entry(kCatalog, RegionStatus::kInstalled)})};
    journal::JournalBackup backup;
    // The journal is copied while its catalog is still at 7. Its version is raised only
    // afterwards, so with journal_version = 8 the backup says 7 and the journal 8; the other order
    // would put 8 in both.
    backup.journal = journal;
    backup.update = journal::UpdateRecord{kCatalog, 7, journal_version, {"A"}, CommitPolicy::kOnFirstRegion};
    WriteBackup(backup);
    journal.catalogs[0].version = journal_version;
    WriteJournal(journal);
    MakeUpdateManager();
    // A failed ASSERT leaves only this helper, not the test that called it, so the test body would
    // still go on.
    ASSERT_EQ(manager_->Initialize(), Error::kPendingUpdate);
  }
};

// The master's entry and the linked catalog's entry make one record: sizes
// added up, pending while one of them is.
TEST_F(CacheUpdateManagerInstalledTest, ALinkedCatalogsPendingEntryMakesTheRegionPending) {
  MakeCatalogs();
  Link();
  journal::CommonJournal journal;
  journal.catalogs = {CatalogAt7(kCatalog, {DependencyAt(kOther, 7)})};
  // One region with two entries must come back as one record: 10 + 20 = 30 bytes, and kPending
  // wins over kInstalled.
  journal.regions = {Region(5, {Entry(kCatalog, RegionStatus::kInstalled, 10), Entry(kOther, RegionStatus::kPending, 20)})};
  WriteJournal(journal);
  MakeUpdateManager();
  ASSERT_EQ(manager_->Initialize(), Error::kNone);

  const auto answer = manager_->GetInstalledMapRegions(master_);
  ASSERT_TRUE(answer.IsSuccessful()) << ErrorToString(answer.GetError());
  ASSERT_EQ(answer.GetResult().size(), 1U);
  EXPECT_EQ(answer.GetResult()[0].id, 5U);
  EXPECT_EQ(answer.GetResult()[0].size_raw_bytes, 30U);
  EXPECT_EQ(answer.GetResult()[0].status, RegionStatus::kPending);
  EXPECT_TRUE(logs_.Contains("GetInstalledMapRegions: catalog_handle=" + std::to_string(master_) +
                             ", regions=[{5, Pending}]"));

  // A linked catalog is known to the manager but is not the master, hence kBadRequest; a handle
  // the manager does not know gives kUnknownCatalogHandle instead.
  EXPECT_EQ(manager_->GetInstalledMapRegions(other_handle_).GetError(), Error::kBadRequest);
  EXPECT_TRUE(logs_.Contains("GetInstalledMapRegions: catalog is not master, catalog_handle=" +
                             std::to_string(other_handle_)));
  EXPECT_EQ(manager_->GetInstalledMapRegions(99).GetError(), Error::kUnknownCatalogHandle);
}

// Regions 5 and 6 are both installed in the journal, so the filter on the answer is the only thing
// that can make 5 disappear.
TEST_F(CacheUpdateManagerInstalledTest, ABannedRegionIsLeftOut) {
  Publish(service_, {{5, 0, {"X"}, {}}, {6, 0, {}, {}}});
  MakeCatalogs();
  CacheMapPackage(master_);
  journal::CommonJournal journal;
  journal.catalogs = {CatalogAt7(kCatalog)};
  journal.regions = {Region(5, {Entry(kCatalog, RegionStatus::kInstalled)}),
                     Region(6, {Entry(kCatalog, RegionStatus::kInstalled)})};
  WriteJournal(journal);
  MakeUpdateManager();
  ASSERT_EQ(manager_->Initialize(), Error::kNone);
  // An index of -1 means the line was not logged: the political view did load, so the missing
  // region is not a side effect of a failed update.
  EXPECT_EQ(LineIndex("Initialize: failed to update political view"), -1);

  const auto answer = manager_->GetInstalledMapRegions(master_);
  ASSERT_TRUE(answer.IsSuccessful());
  EXPECT_EQ(Ids(answer.GetResult()), (std::vector<std::uint64_t>{6}));
  EXPECT_TRUE(logs_.Contains("GetInstalledMapRegions, skip banned region, region=5"));
}

// While an update is pending and the journal already holds the new
// version, the regions come from the backup, with the political view.
TEST_F(CacheUpdateManagerInstalledTest, AnUpdateInProgressIsAnsweredFromTheBackup) {
  PrepareUpdateInProgress(8);
  // Version 7 equals the one in the backup's journal, which the fallback requires. It is written
  // after Initialize, so the lookup has to happen when the regions are asked for.
  WriteOfflineVersion(kCatalog, 7);
  const auto answer = manager_->GetInstalledMapRegions(master_);
  ASSERT_TRUE(answer.IsSuccessful()) << ErrorToString(answer.GetError());
  EXPECT_EQ(Ids(answer.GetResult()), (std::vector<std::uint64_t>{6}));
  const std::string handle = std::to_string(master_);
  const int mismatch = LineIndex(
      "GetInstalledMapRegions: journal configuration do not match linked catalogs configuration, catalog_handle=" +
      handle);
  ASSERT_GE(mismatch, 0);
  // The search starts at the mismatch line, which proves the order: first the journal is found not
  // to match, then the backup is tried.
  EXPECT_GT(LineIndex("GetInstalledMapRegions: update is in progress, attempt to use backup journal, "
                      "catalog_handle=" + handle,
                      mismatch),
            mismatch);
  EXPECT_TRUE(logs_.Contains("GetInstalledMapRegions: retrieved regions from backup, catalog_handle=" + handle +
                             ", regions=[{6, Installed}]"));
  // The stored backup is not rewritten: it still holds region 5.
  const auto backup = UpdateRepository<AbstractCacheHelper>(catalogs_->GetCacheHelper().get()).GetJournalBackup();
  ASSERT_TRUE(backup.IsSuccessful());
  // The answer listed one region and the stored backup still has two, so the ban is applied to
  // what is returned and not to the cache.
  EXPECT_EQ(backup.GetResult().journal.regions.size(), 2U);
}

// The same state as in the test before, but without an offline version: the lookup yields -1,
// which is not 7, and the query fails rather than answer from a backup whose data may not be
// there.
TEST_F(CacheUpdateManagerInstalledTest, TheBackupNeedsTheOfflineVersionOfTheCatalog) {
  PrepareUpdateInProgress(8);
  EXPECT_EQ(manager_->GetInstalledMapRegions(master_).GetError(), Error::kBadRequest);
  EXPECT_TRUE(logs_.Contains("GetInstalledMapRegions: available version does not match the provided version, "
                             "catalog_handle=" +
                             std::to_string(master_) + ", available version=-1, requested version=7"));
}

}  // namespace installed_cases
}  // namespace
}  // namespace tesk::quellan::datastore::manager_test
