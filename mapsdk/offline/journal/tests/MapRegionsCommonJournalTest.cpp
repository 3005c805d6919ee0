/*
 * Exercises a region journal that keeps one document in memory and stores it as text through a
 * cache helper. The tests open a journal over a helper that can be told to fail, change the
 * document through Modify, look at it through Read, Query and the lookups, and then compare memory
 * with the helper's stored text. Whether the change function returns true decides if Modify
 * stores. Stored text and faults must be set on the helper before the journal is constructed,
 * because construction loads the document.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "mapsdk/catalog/Catalog.h"
#include "mapsdk/offline/common/JournalText.h"
#include "mapsdk/offline/journal/MapRegionsCommonJournal.h"
#include "mapsdk/offline/journal/tests/FaultyCacheHelper.h"
#include "tests/support/LogCapture.h"

namespace {
namespace common_journal_test {

namespace ds = tesk::quellan::datastore;
namespace journal = ds::journal;
using ds::Error;
using ds::MapRegionsCommonJournal;

constexpr char kMap[] = "vkn:local:data::acct:map";
constexpr char kLinked[] = "vkn:local:data::acct:linked";

/// Stands for the catalog manager: catalogs by handle, nothing else.
struct CatalogsByHandle {
  std::map<ds::CatalogHandle, std::shared_ptr<ds::Catalog>> catalogs;

  // An unknown handle gives null, which Query is expected to turn into kUnknownCatalogHandle.
  std::shared_ptr<ds::Catalog> GetCatalog(ds::CatalogHandle handle) const {
    const auto found = catalogs.find(handle);
    return found == catalogs.end() ? nullptr : found->second;
  }

  void Add(ds::CatalogHandle handle, const std::string& vkn, std::int64_t version) {
    ds::Catalog::CatalogSettings settings;
    settings.version = version;
    catalogs[handle] = std::make_shared<ds::Catalog>(vkn, settings, tesk::client::TeskClientSettings{}, false);
  }
};

// EXPECT is used because ASSERT can't return from a non-void function, so on unparsable text the
// test is marked failed and MoveResult still runs.
journal::CommonJournal ParseText(const std::string& text) {
  auto read = ds::ParseJournal(text);
  EXPECT_TRUE(read.IsSuccessful()) << text;
  return read.MoveResult();
}

/// "map" at 7 links "linked" at 3; region 1 holds "map" then "linked".
const std::string kStored = std::string(R"({"catalogs":[{"vkn":")") + kMap +
                            R"(","version":7,"dependencies":[{"vkn":")" + kLinked +
                            R"(","version":3}]}],"regions":[{"id":1,"catalogs":[{"vkn":")" + kMap +
                            R"(","tiles":[10,11]},{"vkn":")" + kLinked + R"(","tiles":[12]}]}]})";

// Returning true lets a test's change function add an entry and ask for a store in one expression.
bool AddCatalog(journal::CommonJournal& journal, const std::string& vkn) {
  journal.catalogs.push_back({vkn, 1, ds::CatalogMetadataType::kPartitions, {}});
  return true;
}

class CommonJournalTest : public ::testing::Test {
 protected:
  // Loads from helper_ at this moment, so a test that needs stored text calls StoreJournal first.
  std::unique_ptr<MapRegionsCommonJournal> Open() {
    return std::make_unique<MapRegionsCommonJournal>(manager_, helper_);
  }

  // Parses what the helper holds, not the journal's memory, so it shows what really went out. With
  // nothing stored the list is empty.
  std::vector<std::string> StoredCatalogs() {
    std::vector<std::string> names;
    if (const auto text = helper_.StoredJournal()) {
      for (const auto& catalog : ParseText(*text).catalogs) {
        names.push_back(catalog.vkn);
      }
    }
    return names;
  }

  CatalogsByHandle manager_;
  tesk::test::FaultyCacheHelper helper_;
};

TEST_F(CommonJournalTest, ChangesAreStoredOnlyWhenTheyReportOne) {
  const auto common = Open();
  EXPECT_EQ(common->Modify([](journal::CommonJournal& journal) {
    AddCatalog(journal, "a");
    return false;
  }),
            Error::kNone);
  EXPECT_EQ(helper_.StoredJournal(), std::nullopt);
  // Without a reported change, Modify must not even take the cache lock.
  EXPECT_EQ(helper_.lock_calls, 0);
  // The edit stays in memory and goes out with the next store.
  EXPECT_EQ(common->Read([](const journal::CommonJournal& journal) { return journal.catalogs.size(); }), 1u);

  // The lock fails with kCacheIO, yet the caller sees kPreconditionFailed: the lock's own error is
  // not passed through.
  tesk::test::LogCapture capture;
  helper_.lock_error = Error::kCacheIO;
  EXPECT_EQ(common->Modify([](journal::CommonJournal& journal) { return AddCatalog(journal, "b"); }),
            Error::kPreconditionFailed);
  EXPECT_TRUE(capture.Contains("Serialize, failed to lock cache"));
  EXPECT_EQ(helper_.StoredJournal(), std::nullopt);
  // A lock that was not obtained must not be released either.
  EXPECT_EQ(helper_.release_calls, 0);
  // A change that could not be stored is taken back; the unstored edit
  // before it stays.
  EXPECT_EQ(common->Read([](const journal::CommonJournal& journal) { return journal.catalogs.size(); }), 1u);

  helper_.lock_error.reset();
  EXPECT_EQ(common->Modify([](journal::CommonJournal& journal) { return AddCatalog(journal, "c"); }), Error::kNone);
  // "a" was added without a store, "b" was rolled back after the failed lock, and "c" takes "a"
  // along because a store writes the whole document.
  EXPECT_EQ(StoredCatalogs(), (std::vector<std::string>{"a", "c"}));
  EXPECT_FALSE(helper_.IsLocked());
  // Counts the store of "c" alone, which shows that each successful lock is paired with one
  // release.
  EXPECT_EQ(helper_.release_calls, 1);
}

TEST_F(CommonJournalTest, QueryResolvesTheCatalogAtItsCurrentVersion) {
  helper_.StoreJournal(kStored);
  const auto common = Open();
  // The journal has "map" at 7 and "linked" at 3. Handle 1 is "map" at 8 and so finds no entry,
  // while handles 2 and 3 match by name and version.
  manager_.Add(1, kMap, 8);
  manager_.Add(2, kLinked, 3);
  manager_.Add(3, kMap, 7);
  tesk::test::LogCapture capture;

  int visits = 0;
  EXPECT_EQ(common->Query(9, [&](const ds::JournalAlgorithmsQuery&) { ++visits; }), Error::kUnknownCatalogHandle);
  EXPECT_TRUE(capture.Contains("Failed to find catalog, handle=9"));
  EXPECT_EQ(common->Query(1, [&](const ds::JournalAlgorithmsQuery&) { ++visits; }), Error::kNotFound);
  EXPECT_TRUE(capture.Contains("Failed to find catalog in journal, handle=1"));
  // Neither refused query may call the visitor, since there is no catalog to hand it.
  EXPECT_EQ(visits, 0);

  std::vector<std::uint64_t> linked_regions;
  EXPECT_EQ(common->Query(2, [&](const ds::JournalAlgorithmsQuery& query) { linked_regions = query.GetRegionIds(); }),
            Error::kNone);
  // "linked" at 3 exists only as a dependency of "map", which is enough for Query, and region 1
  // lists it with tile 12.
  EXPECT_EQ(linked_regions, std::vector<std::uint64_t>{1});
  std::optional<std::int64_t> version;
  EXPECT_EQ(common->Query(3, [&](const ds::JournalAlgorithmsQuery& query) { version = query.GetCatalogVersion(); }),
            Error::kNone);
  EXPECT_EQ(version, 7);
}

TEST_F(CommonJournalTest, LookupsUnderTheMutex) {
  helper_.StoreJournal(kStored);
  const auto common = Open();
  ASSERT_TRUE(common->FindCatalog(kMap, 7).has_value());
  EXPECT_EQ(common->FindCatalog(kMap, 7)->dependencies.size(), 1u);
  // The version must match exactly: 8 finds nothing although the same name is stored at 7.
  EXPECT_FALSE(common->FindCatalog(kMap, 8).has_value());
  // Catalog entries only: unlike the journal's own lookup, no dependency.
  EXPECT_FALSE(common->FindCatalog(kLinked, 3).has_value());

  EXPECT_EQ(common->GetRegionTiles(1), (std::vector<std::uint64_t>{10, 11}));
  // An id that is not in the journal gives an empty list, not an error.
  EXPECT_TRUE(common->GetRegionTiles(2).empty());

  EXPECT_TRUE(common->IsInHierarchy(kMap));
  // "linked" has no catalog entry of its own and counts through the dependency list of "map".
  EXPECT_TRUE(common->IsInHierarchy(kLinked));
  EXPECT_FALSE(common->IsInHierarchy("nosuch"));
  common->Modify([](journal::CommonJournal& journal) {
    // "solo" has no dependencies and is listed only by a later entry.
    journal.catalogs.insert(journal.catalogs.begin(), {"solo", 1, ds::CatalogMetadataType::kPartitions, {}});
    // "solo" goes to the front and "late" to the end, so the entry naming "solo" as a dependency
    // comes after it. That order is what the last check depends on.
    journal.catalogs.push_back({"late", 1, ds::CatalogMetadataType::kPartitions, {{"solo", 1}}});
    return false;
  });
  EXPECT_FALSE(common->IsInHierarchy("solo"));
}

TEST_F(CommonJournalTest, ResetEmptiesMemoryUntilTheNextStore) {
  helper_.StoreJournal(kStored);
  const auto common = Open();
  common->Reset();
  EXPECT_TRUE(common->Read([](const journal::CommonJournal& journal) { return journal.catalogs.empty(); }));
  // Reset leaves the stored text alone; memory and cache differ until a change is stored.
  EXPECT_EQ(helper_.StoredJournal(), kStored);
  EXPECT_EQ(common->Modify([](journal::CommonJournal& journal) { return AddCatalog(journal, "new"); }), Error::kNone);
  // The store writes the emptied document plus "new", so "map" is gone from the cache as well.
  EXPECT_EQ(StoredCatalogs(), std::vector<std::string>{"new"});
}

TEST_F(CommonJournalTest, OnlyAMissingDocumentMayBeReplaced) {
  // store_result also tells whether loading worked: kNone covers both an absent and a readable
  // document, and any other value must block stores.
  const struct {
    const char* name;
    std::optional<std::string> stored;
    std::optional<tesk::client::ErrorCode> read_error;
    Error store_result;
  } cases[] = {
      {"missing", std::nullopt, std::nullopt, Error::kNone},
      {"readable", kStored, std::nullopt, Error::kNone},
      {"cache error", kStored, tesk::client::ErrorCode::kCacheIO, Error::kCacheIO},
      {"unparsable", std::string(R"({"catalogs":[)"), std::nullopt, Error::kInvalidData},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tesk::test::FaultyCacheHelper helper;
    if (c.stored) {
      helper.StoreJournal(*c.stored);
    }
    helper.read_error = c.read_error;
    tesk::test::LogCapture capture;
    MapRegionsCommonJournal common(manager_, helper);
    // The fault is lifted once the constructor has run, so a later refusal can come only from the
    // remembered load error, not from a second failing read.
    helper.read_error.reset();
    const std::size_t loaded =
        common.Read([](const journal::CommonJournal& journal) { return journal.catalogs.size(); });
    // The && binds before the ?:, so "readable" expects 1 catalog, and "missing", "cache error"
    // and "unparsable" expect 0.
    EXPECT_EQ(loaded, c.store_result == Error::kNone && c.stored ? 1u : 0u);

    EXPECT_EQ(common.Modify([](journal::CommonJournal& journal) { return AddCatalog(journal, "added"); }),
              c.store_result);
    if (c.store_result == Error::kNone) {
      EXPECT_NE(helper.StoredJournal()->find("added"), std::string::npos);
      continue;
    }
    const std::string error = ds::ErrorToString(c.store_result);
    EXPECT_TRUE(capture.Contains("Failed to load the stored journal, it will not be overwritten, error=" + error));
    EXPECT_TRUE(
        capture.Contains("Serialize, the stored journal could not be read, not overwriting it, error=" + error));
    EXPECT_EQ(helper.StoredJournal(), c.stored);
    // The refusal comes before the lock is taken, and the stored text stays byte for byte as it
    // was.
    EXPECT_EQ(helper.lock_calls, 0);
    // Clearing the cache comes with a Reset; stores then go out again.
    common.Reset();
    EXPECT_EQ(common.Modify([](journal::CommonJournal& journal) { return AddCatalog(journal, "after"); }),
              Error::kNone);
    EXPECT_NE(helper.StoredJournal()->find("after"), std::string::npos);
  }
}

TEST_F(CommonJournalTest, ConcurrentChangesAreSerialised) {
  const auto common = Open();
  std::vector<std::thread> threads;
  for (std::uint64_t t = 0; t < 4; ++t) {
    // t is copied because the loop goes on changing it while the thread runs; common may be a
    // reference since the threads are joined before it goes away.
    threads.emplace_back([&common, t] {
      for (std::uint64_t i = 0; i < 25; ++i) {
        common->Modify([&](journal::CommonJournal& journal) {
          journal::RegionEntry region;
          // Ids don't collide between threads: thread 0 uses 0 to 24, thread 1 uses 100 to 124,
          // and so on up to 324.
          region.id = t * 100 + i;
          journal.regions.push_back(region);
          return true;
        });
        // Mixes lookups with the other threads' changes, so reading and writing overlap.
        common->GetRegionTiles(t * 100);
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  const journal::CommonJournal stored = ParseText(*helper_.StoredJournal());
  // 4 threads with 25 changes each make 100 regions; a lost update would leave fewer.
  EXPECT_EQ(stored.regions.size(), 100u);
  EXPECT_TRUE(common->Read([&](const journal::CommonJournal& journal) { return journal == stored; }));
}

#ifndef NDEBUG
TEST_F(CommonJournalTest, CallingBackIntoTheSameJournalStopsTheProcess) {
  // In this style the child process runs the test binary anew instead of continuing from a fork,
  // which matters where threads may exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto common = Open();
  EXPECT_DEATH(common->Modify([&](journal::CommonJournal&) {
    common->GetRegionTiles(1);
    return false;
  }),
               "GetRegionTiles called from inside an operation of the same journal");
  // The empty function handed to Modify is not reached, as the process must stop on entry.
  EXPECT_DEATH(common->Read([&](const journal::CommonJournal&) { return common->Modify({}); }),
               "Modify called from inside an operation of the same journal");
  // The journal stays usable in this process.
  EXPECT_TRUE(common->GetRegionTiles(1).empty());
}
#endif

}  // namespace common_journal_test
}  // namespace
