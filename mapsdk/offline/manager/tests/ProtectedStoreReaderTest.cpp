/*
 * Checks a test helper that reads the protected cache folder directly, next to the cache helper
 * that writes it. The first test writes through a locked helper and reads the same folder from
 * outside, before, during and after the lock. The second marks the folder as under repair and
 * looks at how each kind of read reports that it can't be opened.
 */
#include "tests/support/ProtectedStoreReader.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "mapsdk/catalog/CacheHelper.h"
#include "mapsdk/catalog/UpdateRepository.h"
#include "mapsdk/catalog/tests/CatalogManagerFixture.h"
#include "mapsdk/datastore/common/RepairLock.h"

namespace tesk::quellan::datastore::catalog_manager_test {
namespace {

class ProtectedStoreReaderTest : public CatalogManagerFixture {
 protected:
  // Only the catalog version varies, so the journals for 180 and 179 differ in that one field and
  // a reader that mixed up journal and backup would fail the comparison.
  static journal::CommonJournal OneRegionJournal(std::int64_t version) {
    journal::CommonJournal stored;
    stored.catalogs.push_back({kCatalog, version, CatalogMetadataType::kPartitions, {}});
    journal::RegionEntry region;
    region.id = 7;
    region.catalogs.push_back({kCatalog, 1234, {"isa"}, {0x5C3}, RegionStatus::kInstalled});
    stored.regions.push_back(region);
    return stored;
  }
};

// The helper keeps the protected folder open and locked, as a running job
// does; the reader still sees what it wrote.
TEST_F(ProtectedStoreReaderTest, ReadsWhatAHelperStoredWhileItHoldsTheFolder) {
  auto catalogs = MakeManager();
  // Created before anything is written and used to the end of the test, so each read has to look
  // at the folder anew and can't rely on what it saw at construction.
  const test::ProtectedStoreReader reader(temp_.Join("protected"));
  // An absent journal is an unsuccessful response, not an empty journal.
  EXPECT_FALSE(reader.ReadJournal().IsSuccessful());
  EXPECT_FALSE(reader.HasBackup());

  const std::shared_ptr<CacheHelper> helper = catalogs->GetCacheHelper();
  // Held until Release below, so the reads in between run against a folder that is in use.
  ASSERT_EQ(helper->Lock(), Error::kNone);
  UpdateRepository<AbstractCacheHelper> repository(helper.get());
  const journal::CommonJournal stored = OneRegionJournal(180);
  // The backup pairs the journal from before the update, at 179, with a record of the step from
  // 179 to 180.
  journal::JournalBackup backup{OneRegionJournal(179), {kCatalog, 179, 180, {"isa"}, CommitPolicy::kOnFirstRegion}};
  ASSERT_EQ(repository.PutJournal(stored), Error::kNone);
  ASSERT_EQ(repository.PutJournalBackup(backup), Error::kNone);
  ASSERT_EQ(repository.PutVersion(kCatalog, 180, VersionKind::kOffline), Error::kNone);
  ASSERT_EQ(repository.PutPoliticalView("XY"), Error::kNone);

  const auto journal = reader.ReadJournal();
  ASSERT_TRUE(journal.IsSuccessful()) << ErrorToString(journal.GetError());
  EXPECT_EQ(journal.GetResult(), stored);
  const auto read_backup = reader.ReadBackup();
  ASSERT_TRUE(read_backup.IsSuccessful());
  EXPECT_EQ(read_backup.GetResult(), backup);
  EXPECT_TRUE(reader.HasBackup());
  EXPECT_EQ(reader.ReadOfflineVersion(kCatalog), 180);
  // Nothing was stored for this catalog, and the reader says so with an empty optional, not with a
  // version number.
  EXPECT_EQ(reader.ReadOfflineVersion(kOther), std::nullopt);
  EXPECT_EQ(reader.ReadPoliticalView(), "XY");
  EXPECT_TRUE(reader.HasKey(std::string(kCatalog) + "::offlineVersion"));
  EXPECT_FALSE(reader.HasKey(std::string(kOther) + "::offlineVersion"));

  // The helper still writes after the reads: they took no lock.
  ASSERT_EQ(repository.RemoveJournalBackup(), Error::kNone);
  // The same reader saw the backup earlier, so this also shows that its answers aren't remembered.
  EXPECT_FALSE(reader.HasBackup());
  helper->Release();
  EXPECT_EQ(reader.ReadOfflineVersion(kCatalog), 180);
}

TEST_F(ProtectedStoreReaderTest, AnswersTheOpenErrorOfAFolderUnderRepair) {
  auto catalogs = MakeManager();
  // The manager comes first, so its caches are set up before the folder is marked.
  ASSERT_TRUE(RepairLock::Create(temp_.Join("protected")));
  const test::ProtectedStoreReader reader(temp_.Join("protected"));
  // A response can carry the reason. The optional and the bool below can't, so there an unopenable
  // folder looks just like a missing value; a test that must tell them apart has to ask for the
  // journal.
  EXPECT_EQ(reader.ReadJournal().GetError(), Error::kProtectedCacheCorrupted);
  EXPECT_EQ(reader.ReadOfflineVersion(kCatalog), std::nullopt);
  EXPECT_FALSE(reader.HasKey(std::string(kCatalog) + "::offlineVersion"));
}

}  // namespace
}  // namespace tesk::quellan::datastore::catalog_manager_test
