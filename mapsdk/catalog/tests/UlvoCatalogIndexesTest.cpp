/*
 * Checks how a catalog fetches, protects, releases and searches layer-group indexes, and also how
 * it reads the map package configuration and counts plain downloads. Each test starts with three
 * published groups whose indexes hold one level-1 root each. Nothing is cached until a test
 * fetches it, so the lookups can be tried both before and after a fetch. The notes kept by the
 * test catalog show which partitions and options the calls really used.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "mapsdk/catalog/tests/UlvoCatalogFixture.h"
#include "mapsdk/datastore/common/NetworkStatisticsRecorder.h"

namespace tesk::quellan::datastore::catalog_test {
namespace {
namespace ulvo_indexes_test {

namespace read = dataservice::read;
using Names = std::vector<std::string>;

class UlvoCatalogIndexesTest : public UlvoCatalogFixture {
 protected:
  // The roots differ, so a tile under the root of one group is not covered by another. Tile keys
  // are given as row, column and level.
  UlvoCatalogIndexesTest() {
    PublishIndex("A", {geo::TileKey(0, 0, 1).ToQuadKey64()});
    PublishIndex("B", {geo::TileKey(1, 1, 1).ToQuadKey64()});
    PublishIndex("C", {geo::TileKey(0, 1, 1).ToQuadKey64()});
  }

  // Capturing by reference is fine here because Await blocks until the answer arrives, while
  // `groups` is still alive.
  static UlvoCatalog::IndexesResponse Indexes(UlvoCatalog& catalog, const Names& groups,
                                              client::FetchOptions option = client::OnlineIfNotFound) {
    return Await<UlvoCatalog::IndexesResponse>(
        [&](auto callback) { catalog.GetIndexes(groups, option, {}, std::move(callback)); });
  }
};

TEST_F(UlvoCatalogIndexesTest, IndexesAreProtectedAndReleasedWhileStillProtected) {
  auto catalog = MakeUlvo();
  const auto answer = Indexes(*catalog, {"A", "B", "C"});
  ASSERT_TRUE(answer.IsSuccessful()) << static_cast<int>(answer.GetError());
  EXPECT_EQ(answer.GetResult().size(), 3U);
  // The notes come in the order in which the groups were requested.
  EXPECT_EQ(catalog->Protected(), (Names{"index/A", "index/B", "index/C"}));
  for (const char* group : {"A", "B", "C"}) {
    EXPECT_TRUE(catalog->IsPartitionProtected("index", group)) << group;
  }

  // The qualified call ends the protection of B without a note and without going through
  // ReleaseIndexPartitions. The catalog then has to notice by itself that B is no longer
  // protected, and only A and C are released.
  ASSERT_TRUE(catalog->UlvoCatalog::ReleasePartition("index", "B"));
  catalog->ClearNotes();
  catalog->ReleaseIndexPartitions();
  EXPECT_EQ(catalog->Released(), (Names{"index/A", "index/C"}));
  EXPECT_FALSE(catalog->IsPartitionProtected("index", "A"));
  // The record is empty now: a second release releases nothing.
  catalog->ClearNotes();
  catalog->ReleaseIndexPartitions();
  EXPECT_TRUE(catalog->Released().empty());
  EXPECT_TRUE(Drained(*catalog));
}

TEST_F(UlvoCatalogIndexesTest, OfflineReadsTheCacheWhateverItIsAsked) {
  auto catalog = MakeUlvo(7, false);
  // Counted up front, so the later comparison covers only requests made by this call.
  const std::size_t requests = service_.Requests().size();
  const auto answer = Indexes(*catalog, {"A"}, client::OnlineOnly);
  EXPECT_FALSE(answer.IsSuccessful());
  EXPECT_TRUE(answer.GetResult().empty());
  // The caller asked for OnlineOnly, yet the partition query carries CacheOnly. The cache holds no
  // index yet, so the call fails, sends nothing and protects nothing.
  EXPECT_EQ(catalog->PartitionOptions(), Names{"index/" + std::to_string(static_cast<int>(client::CacheOnly))});
  EXPECT_EQ(service_.Requests().size(), requests);
  EXPECT_TRUE(catalog->Protected().empty());
}

TEST_F(UlvoCatalogIndexesTest, BundleRootsComeFromTheCachedIndex) {
  auto catalog = MakeUlvo();
  // Going from level 5 to level 1 drops four bits of row and column: 3 >> 4 and 2 >> 4 are both 0,
  // which gives (0, 0, 1).
  const geo::TileKey inside(3, 2, 5);  // under (0, 0, 1)
  // Without a cached index the answer is kNotReady, while kNotFound below means that the index is
  // there but no root covers the tile.
  EXPECT_EQ(catalog->FindBundleRoot("A", inside).GetError(), Error::kNotReady);
  ASSERT_TRUE(Indexes(*catalog, {"A"}).IsSuccessful());

  struct Case {
    geo::TileKey tile;
    // Empty means that the lookup succeeds with the root (0, 0, 1).
    std::optional<Error> error;
  };
  // A root counts as lying under itself. For (31, 31, 5), 31 >> 4 is 1, so its level-1 ancestor is
  // (1, 1, 1), which is published for B and not for A.
  const Case cases[] = {
      {inside, std::nullopt},
      {geo::TileKey(0, 0, 1), std::nullopt},
      {geo::TileKey(31, 31, 5), Error::kNotFound},  // under (1, 1, 1)
      {geo::TileKey(0, 0, 0), Error::kNotFound},    // above every root
      {geo::TileKey(), Error::kInvalidArgument},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tile.ToTileId());
    const auto root = catalog->FindBundleRoot("A", c.tile);
    if (c.error) {
      EXPECT_EQ(root.GetError(), *c.error);
      EXPECT_FALSE(root.GetResult().IsValid());
    } else {
      ASSERT_TRUE(root.IsSuccessful());
      EXPECT_EQ(root.GetResult(), geo::TileKey(0, 0, 1));
    }
  }
  // The service does publish B, but it was never fetched: the lookup does not download a missing
  // index.
  EXPECT_EQ(catalog->FindBundleRoot("B", inside).GetError(), Error::kNotReady);

  // The blocking forms read the cache only; a group that is not there is
  // missing from the map, which is still a success.
  const auto sync = catalog->GetIndexesSync({"A", "B"});
  ASSERT_TRUE(sync.IsSuccessful());
  EXPECT_EQ(sync.GetResult().count("A"), 1U);
  EXPECT_EQ(sync.GetResult().count("B"), 0U);
  EXPECT_TRUE(catalog->GetIndexFromCache("A").IsSuccessful());
}

TEST_F(UlvoCatalogIndexesTest, MapPackagesNeedData) {
  auto catalog = MakeUlvo();
  using Data = TestUlvoCatalog::DataSyncResponse;
  // With no preset answer the real blocking read runs and finds nothing.
  EXPECT_EQ(catalog->GetMapPackageConfiguration().GetError(), Error::kNotFound);
  // A successful read of zero bytes is reported as invalid data, distinct from a missing
  // partition.
  catalog->data_sync_answer = Data(std::make_shared<std::vector<std::uint8_t>>());
  EXPECT_EQ(catalog->GetMapPackageConfiguration().GetError(), Error::kInvalidData);
  // A read error is passed on unchanged.
  catalog->data_sync_answer = Data(Error::kCacheIO);
  EXPECT_EQ(catalog->GetMapPackageConfiguration().GetError(), Error::kCacheIO);
  EXPECT_EQ(catalog->SyncReads().back(), "configuration/map_packages");
}

TEST_F(UlvoCatalogIndexesTest, PlainDownloadsCountSuccessesOnly) {
  auto catalog = MakeUlvo();
  // The tree lists one sub-tile at version 7, the version MakeUlvo uses by default. Layer "M" gets
  // no tree, so the second download below fails.
  service_.SetQuadTree("L", geo::TileKey(0, 0, 0).ToTileId(), 4,
                       R"({"subQuads":[{"subQuadKey":"1","version":7,"dataHandle":"h"}],"parentQuads":[]})");
  // The totals belong to a shared recorder that other tests may also have changed, so only the
  // difference from `before` is meaningful.
  const auto items = [] { return NetworkStatisticsRecorder::Instance().GetTotals().received_items; };
  const auto before = items();
  const auto found = Await<read::AggregatedDataResponse>([&](auto callback) {
    catalog->GetAggregatedDataPlain("L", geo::TileKey(0, 0, 0), client::OnlineIfNotFound, {}, std::move(callback));
  });
  ASSERT_TRUE(found.IsSuccessful()) << found.GetError().GetMessage();
  EXPECT_EQ(items(), before + 1);
  const auto missing = Await<read::AggregatedDataResponse>([&](auto callback) {
    catalog->GetAggregatedDataPlain("M", geo::TileKey(0, 0, 0), client::OnlineIfNotFound, {}, std::move(callback));
  });
  EXPECT_FALSE(missing.IsSuccessful());
  // The failed download leaves the count where the successful one put it.
  EXPECT_EQ(items(), before + 1);
}

}  // namespace ulvo_indexes_test
}  // namespace
}  // namespace tesk::quellan::datastore::catalog_test
