#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mapsdk/catalog/CacheHelper.h"
#include "mapsdk/catalog/UpdateRepositoryKeys.h"
#include "mapsdk/catalog/tests/CatalogManagerFixture.h"
#include "mapsdk/offline/common/JournalText.h"
#include "mapsdk/offline/journal/MapRegionsCommonJournal.h"
#include "tests/support/LogCapture.h"

namespace tesk::quellan::datastore::catalog_manager_test {
namespace {
namespace journal_over_manager_test {

/// The common journal as the offline manager makes it: over a real catalog
/// manager and the cache helper of its protected folder.
class CommonJournalOverCatalogManagerTest : public CatalogManagerFixture {
 protected:
  // Records one catalog at version 180 with a dependency on kOther at version 3, and region 5 with
  // tiles in both. kOther gets no catalog entry of its own, which the tests below rely on.
  static bool AddMapCatalog(journal::CommonJournal& journal) {
    journal::CatalogEntry entry;
    entry.vkn = kCatalog;
    entry.version = 180;
    entry.dependencies.push_back({kOther, 3});
    journal.catalogs.push_back(entry);
    journal::RegionEntry region;
    region.id = 5;
    journal::RegionCatalogEntry catalog;
    catalog.vkn = kCatalog;
    catalog.tiles = {10, 11};
    region.catalogs.push_back(catalog);
    // The same local is refilled for the second entry, which works because push_back has stored a
    // copy of the first.
    catalog.vkn = kOther;
    catalog.tiles = {12};
    region.catalogs.push_back(catalog);
    journal.regions.push_back(region);
    return true;
  }

  /// The journal document stored in the protected cache, parsed.
  static std::optional<journal::CommonJournal> Stored(CacheHelper& helper) {
    // No stored document gives nullopt, so a test can check that nothing was written yet. A
    // document that does not parse is a test failure instead.
    const auto read = helper.Read(kInstalledRegionsKey);
    if (!read.IsSuccessful() || !read.GetResult()) {
      return std::nullopt;
    }
    auto parsed = ParseJournal(std::string(read.GetResult()->begin(), read.GetResult()->end()));
    EXPECT_TRUE(parsed.IsSuccessful());
    return parsed.MoveResult();
  }
};

TEST_F(CommonJournalOverCatalogManagerTest, ChangesReachTheProtectedCacheAndComeBackAfterARestart) {
  {
    // The inner scope ends the first manager before the second one opens the same folders. Inside
    // it the journal is declared last and so destroyed first, while the manager and helper it was
    // given still exist.
    auto manager = MakeManager();
    const auto helper = manager->GetCacheHelper();
    ASSERT_TRUE(helper);
    MapRegionsCommonJournal common(*manager, *helper);
    EXPECT_FALSE(Stored(*helper).has_value());
    EXPECT_EQ(common.Modify(AddMapCatalog), Error::kNone);
    EXPECT_FALSE(helper->IsLocked());  // the store's lock is given back
    const auto stored = Stored(*helper);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(*stored, common.Read([](const journal::CommonJournal& journal) { return journal; }));
    ASSERT_EQ(stored->regions.size(), 1u);
    EXPECT_EQ(stored->regions[0].catalogs[0].tiles, (std::vector<std::uint64_t>{10, 11}));
  }
  // A new manager over the same folders reads the journal back.
  auto manager = MakeManager();
  MapRegionsCommonJournal common(*manager, *manager->GetCacheHelper());
  // Tile 12 is missing here on purpose: region 5 has it under kOther, and the call returns the
  // tiles 10 and 11 recorded under kCatalog.
  EXPECT_EQ(common.GetRegionTiles(5), (std::vector<std::uint64_t>{10, 11}));
  EXPECT_TRUE(common.IsInHierarchy(kOther));
}

TEST_F(CommonJournalOverCatalogManagerTest, QueryResolvesHandlesThroughTheManager) {
  auto manager = MakeManager();
  MapRegionsCommonJournal common(*manager, *manager->GetCacheHelper());
  ASSERT_EQ(common.Modify(AddMapCatalog), Error::kNone);
  // The journal knows kCatalog at 180 but not at 181, so two handles of the same catalog get
  // different answers.
  const CatalogHandle at_180 = Add(*manager, kCatalog, 180);
  const CatalogHandle at_181 = Add(*manager, kCatalog, 181);
  const CatalogHandle linked = Add(*manager, kOther, 3);
  test::LogCapture log;

  struct Case {
    CatalogHandle handle;
    Error error;
    std::vector<std::uint64_t> regions;
  };
  const std::vector<Case> cases = {
      {at_180, Error::kNone, {5}},
      {linked, Error::kNone, {5}},  // recorded only as a dependency
      {at_181, Error::kNotFound, {}},
      {linked + 1000, Error::kUnknownCatalogHandle, {}},
  };
  for (const Case& c : cases) {
    int visits = 0;
    std::vector<std::uint64_t> regions;
    EXPECT_EQ(common.Query(c.handle,
                           [&](const JournalAlgorithmsQuery& query) {
                             ++visits;
                             regions = query.GetRegionIds();
                           }),
              c.error)
        << c.handle;
    // The visitor runs exactly once on success and not at all on an error, which also leaves the
    // region list empty.
    EXPECT_EQ(visits, c.error == Error::kNone ? 1 : 0) << c.handle;
    EXPECT_EQ(regions, c.regions) << c.handle;
  }
  EXPECT_TRUE(log.Contains("Failed to find catalog, handle=" + std::to_string(linked + 1000)));
  EXPECT_TRUE(log.Contains("Failed to find catalog in journal, handle=" + std::to_string(at_181)));
}

}  // namespace journal_over_manager_test
}  // namespace
}  // namespace tesk::quellan::datastore::catalog_manager_test
