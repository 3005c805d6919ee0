/*
 * Covers the steps of a tile prefetch one by one: cutting a level range into index roots,
 * filtering an index answer down to the wanted tiles, and fetching the indexes themselves. The
 * first two are static functions tested on plain values, the last runs against the loopback
 * service and the cache of the fixture. Most tiles come from one level 14 tile through At, so
 * roots, ancestors and answers line up by construction. Fetching parent indexes builds on the
 * root's index being cached, which fixes the order of calls in the last test.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/dataservice/read/repositories/PrefetchTilesRepository.h"
#include "platform/dataservice/tests/LayerFixture.h"
#include "tests/support/LogCapture.h"

namespace tesk::dataservice::read::repository {
namespace {

using Sliced = std::vector<std::pair<geo::TileKey, std::uint32_t>>;

// A failure is reported with EXPECT because the fatal ASSERT macros need a function returning
// void. The copy keeps the order of the result, so the comparisons below check the order of the
// slices too.
Sliced Slice(const std::vector<geo::TileKey>& tiles, std::uint32_t min_level, std::uint32_t max_level) {
  const auto response = PrefetchTilesRepository::GetSlicedTiles(tiles, min_level, max_level);
  EXPECT_TRUE(response.IsSuccessful()) << response.GetError().GetMessage();
  return Sliced(response.GetResult().begin(), response.GetResult().end());
}

// A tile at level 14 and its ancestors.
const geo::TileKey kTile14(9000, 12345, 14);
// Going up a level halves row and column: At(12) is row 2250, column 3086, and At(10) is row 562,
// column 771. At(14) is the tile itself.
geo::TileKey At(std::int32_t level) { return kTile14.ChangedLevelTo(level); }

TEST(PrefetchTilesSlicingTest, SlicesCoverFiveLevelsEach) {
  struct Case {
    const char* name;
    std::vector<geo::TileKey> tiles;
    std::uint32_t min_level;
    std::uint32_t max_level;
    Sliced expected;
  };
  // Row 562 * 16 + 15 = 9007 and column 771 * 16 = 12336 lie in another corner of At(10), so both
  // tiles must fold into one slice.
  const geo::TileKey sibling(At(10).Row() * 16 + 15, At(10).Column() * 16, 14);
  // A slice of depth 4 holds its root and four levels below. Slices are aligned to the bottom of
  // the range: 0 to 14 gives roots at 0, 5 and 10, while 12 to 14 still starts at 10 because 14 -
  // 4 = 10. Levels 32 and 32 go with a request that has tile keys but no range; the tile's own
  // level is then the bottom, and a tile at level 2 gets depth 2, as no root lies above level 0.
  const std::vector<Case> cases = {
      {"whole range", {kTile14}, 0, 14, {{At(0), 4}, {At(5), 4}, {At(10), 4}}},
      {"three levels widened upwards", {kTile14}, 12, 14, {{At(10), 4}}},
      {"tiles sharing a root", {kTile14, sibling}, 10, 14, {{At(10), 4}}},
      {"tile keys only", {kTile14}, 32, 32, {{At(10), 4}}},
      {"tile keys only, near the top", {geo::TileKey(1, 2, 2)}, 32, 32, {{geo::TileKey(0, 0, 0), 2}}},
      {"range above the tile", {kTile14.ChangedLevelTo(12)}, 0, 9, {{At(0), 4}, {At(5), 4}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Slice(c.tiles, c.min_level, c.max_level), c.expected);
  }
}

TEST(PrefetchTilesSlicingTest, RangeBelowATileSlicesItsDescendants) {
  const geo::TileKey tile(5, 6, 3);
  const auto sliced = Slice({tile}, 5, 9);
  // The tile is at level 3 and the range starts at 5, two levels deeper, so there are 4^2 = 16
  // roots. Depth 4 takes each from level 5 down to 9.
  ASSERT_EQ(sliced.size(), 16u);
  for (const auto& [root, depth] : sliced) {
    EXPECT_EQ(root.Level(), 5);
    EXPECT_TRUE(root.IsChildOf(tile));
    EXPECT_EQ(depth, 4u);
  }
}

TEST(PrefetchTilesSlicingTest, RefusesARangeThatSplitsPastTheBound) {
  // Aligned to level 20, the deepest roots would lie at level 16, which makes 4^16 of them, over
  // four billion, for this one tile.
  const auto refused = PrefetchTilesRepository::GetSlicedTiles({geo::TileKey(0, 0, 0)}, 0, 20);
  ASSERT_FALSE(refused.IsSuccessful());
  EXPECT_EQ(refused.GetError().GetErrorCode(), client::ErrorCode::kInvalidArgument);
  // Just below the bound: 4^8 descendants at level 8.
  const auto allowed = PrefetchTilesRepository::GetSlicedTiles({geo::TileKey(0, 0, 0)}, 8, 12);
  ASSERT_TRUE(allowed.IsSuccessful());
  // 8 to 12 is a single slice, so the count is 4^8 = 65536. It equals the constant, which means
  // the bound itself is still allowed.
  EXPECT_EQ(allowed.GetResult().size(), PrefetchTilesRepository::kMaxSlicedRoots);
}

TEST(PrefetchTilesFilterTest, TileKeysKeepTheRequestedTilesOrTheirListedAncestors) {
  // Doubling row and column gives the first child of kTile14, one level down.
  const geo::TileKey listed_child(2 * At(14).Row(), 2 * At(14).Column(), 15);
  const geo::TileKey unlisted(0, 0, 14);
  // kTile14 itself has no entry here; its nearest listed ancestor is At(13), with At(12) and
  // At(11) further up as wrong candidates.
  const SubQuadsResult answer = {{At(12), "h12"}, {At(13), "h13"}, {listed_child, "hc"}, {At(11), "h11"}};
  auto request = PrefetchTilesRequest().WithTileKeys({kTile14, listed_child, unlisted});

  // The filter changes the answer in place, so each variant works on its own copy.
  auto plain = answer;
  PrefetchTilesRepository::FilterTileKeys(request, plain);
  // A requested tile without an entry stays in the result with an empty handle, which lets the
  // caller report it. Ancestors that were not requested are dropped, even though At(13) has data.
  EXPECT_EQ(plain, (SubQuadsResult{{kTile14, ""}, {listed_child, "hc"}, {unlisted, ""}}));

  auto aggregated = answer;
  PrefetchTilesRepository::FilterTileKeys(request.WithDataAggregation(true), aggregated);
  // With aggregation kTile14 gives way to At(13), the closest ancestor listed. A tile with no
  // listed ancestor keeps its own key and the empty handle.
  EXPECT_EQ(aggregated, (SubQuadsResult{{At(13), "h13"}, {listed_child, "hc"}, {unlisted, ""}}));

  // The list of tiles whose aggregated data the prefetch uses.
  EXPECT_EQ(PrefetchTilesRepository::ListAggregatedTiles(request, answer),
            (std::vector<geo::TileKey>{At(13), listed_child, unlisted}));
  // The setter changes the request itself. kTile14 and At(14) are the same tile, and both resolve
  // to At(13), which is then listed twice; the repeated tile without data appears once, so four
  // keys give three entries.
  request.WithTileKeys({kTile14, At(14), unlisted, unlisted});
  EXPECT_EQ(PrefetchTilesRepository::ListAggregatedTiles(request, answer),
            (std::vector<geo::TileKey>{At(13), At(13), unlisted}));
}

TEST(PrefetchTilesFilterTest, LevelRangeKeepsThePathsOfTheRequestedTiles) {
  const auto request = PrefetchTilesRequest().WithTileKeys({At(12)}).WithMinLevel(11).WithMaxLevel(13);
  const geo::TileKey descendant = At(13);
  // Flipping the lowest row bit, 2250 to 2251, gives a neighbour under the same parent. Its level
  // is in the range, but it is neither above nor below the requested tile, so it has to go.
  const geo::TileKey sibling(At(12).Row() ^ 1, At(12).Column(), 12);
  SubQuadsResult answer = {{At(10), "a10"}, {At(11), "a11"}, {At(12), "a12"}, {descendant, "d"},
                           {sibling, "s"},  {At(14), "a14"}};
  // The list must name the same tiles that the filter keeps. It is taken first because the filter
  // then cuts the answer down.
  EXPECT_EQ(PrefetchTilesRepository::ListKeptTiles(request, answer),
            (std::vector<geo::TileKey>{At(11), At(12), descendant}));
  PrefetchTilesRepository::FilterSkippedTiles(request, answer);
  EXPECT_EQ(answer, (SubQuadsResult{{At(11), "a11"}, {At(12), "a12"}, {descendant, "d"}}));
}

class PrefetchTilesRepositoryTest : public LayerFixture {
 protected:
  // Each call builds a new object over the fixture's settings, lookup and mutex storage, so what a
  // second repository finds without a request has to come from the shared cache.
  PrefetchTilesRepository Repository() {
    return PrefetchTilesRepository(catalog_, kLayer, settings_, lookup_, std::nullopt, mutex_storage_);
  }

  // The key is relative to the root: a leading 1, then two bits per level. At(12) under At(10)
  // takes digits 3 and 0, binary 1 11 00, so its key is "28".
  static std::string SubQuad(const geo::TileKey& root, const geo::TileKey& tile, const std::string& handle) {
    return R"({"subQuadKey":")" + std::to_string(tile.GetSubQuadKey64(tile.Level() - root.Level())) +
           R"(","dataHandle":")" + handle + R"("})";
  }
  // Parents lie above the root, where a relative key cannot reach, so they are named by their full
  // tile id.
  static std::string ParentQuad(const geo::TileKey& tile, const std::string& handle) {
    return R"({"partition":")" + tile.ToTileId() + R"(","dataHandle":")" + handle + R"("})";
  }

  std::size_t QuadTreeRequests() const { return service_.Requests("query").size(); }
};

TEST_F(PrefetchTilesRepositoryTest, SubQuadsComeFromTheServiceOnceThenFromTheCache) {
  service_.SetQuadTree(kLayer, At(10).ToTileId(), 4,
                       R"({"subQuads":[)" + SubQuad(At(10), At(12), "h12") + "," + SubQuad(At(10), kTile14, "h14") +
                           R"(],"parentQuads":[)" + ParentQuad(At(3), "h3") + "]}");
  auto repository = Repository();
  const auto first = repository.GetSubQuads(At(10), 4, 7, {});
  ASSERT_TRUE(first.IsSuccessful()) << first.GetError().GetMessage();
  // Parent and sub entries come back in one result, with At(3) from far above the root next to the
  // tiles below it.
  EXPECT_EQ(first.GetResult(), (SubQuadsResult{{At(3), "h3"}, {At(12), "h12"}, {kTile14, "h14"}}));
  EXPECT_GT(first.GetPayload().GetBytesDownloaded(), 0u);
  ASSERT_EQ(QuadTreeRequests(), 1u);
  EXPECT_NE(service_.Requests("query")[0].target.find("/versions/7/quadkeys/" + At(10).ToTileId() + "/depths/4"),
            std::string::npos);

  // A fresh repository has no state of its own from the first call. Zero bytes and an unchanged
  // request count show that the answer was read from the cache.
  const auto second = Repository().GetSubQuads(At(10), 4, 7, {});
  ASSERT_TRUE(second.IsSuccessful());
  EXPECT_EQ(second.GetResult(), first.GetResult());
  EXPECT_EQ(second.GetPayload().GetBytesDownloaded(), 0u);
  EXPECT_EQ(QuadTreeRequests(), 1u);
}

TEST_F(PrefetchTilesRepositoryTest, FailedQueries) {
  test::LogCapture log;
  const auto missing = Repository().GetSubQuads(At(10), 4, 7, {});
  ASSERT_FALSE(missing.IsSuccessful());
  EXPECT_EQ(missing.GetError().GetHttpStatus(), 404);
  EXPECT_EQ(missing.GetError().GetErrorCode(), client::ErrorCode::kNotFound);
  EXPECT_TRUE(log.Contains("GetSubQuads failed(" + At(10).ToTileId() + ", 7, 4), status_code='404'"));

  // The body is valid JSON delivered with success, but an array where an object is needed, so it
  // is the parser that refuses it and not the HTTP layer.
  service_.SetQuadTree(kLayer, At(5).ToTileId(), 4, R"(["not a quad tree"])");
  const auto garbled = Repository().GetSubQuads(At(5), 4, 7, {});
  ASSERT_FALSE(garbled.IsSuccessful());
  const std::string answer = "quad-tree answer of layer 'L', root " + At(5).ToTileId() + ", depth 4, version 7";
  EXPECT_EQ(garbled.GetError().GetMessage(), "Invalid metadata answer: " + answer + ": not a JSON object");
  // The refused body was still received, so its bytes count as traffic.
  EXPECT_GT(garbled.GetPayload().GetBytesDownloaded(), 0u);
  EXPECT_TRUE(log.Contains("Refused the " + answer + " of vkn='" + catalog_.ToString() +
                           "', not cached: not a JSON object"));
}

TEST_F(PrefetchTilesRepositoryTest, ParentQuadTreesAboveTheRootAreCached) {
  // The tile's data lies at level 3, two indexes above the root at 10.
  service_.SetQuadTree(kLayer, At(10).ToTileId(), 4,
                       R"({"subQuads":[)" + SubQuad(At(10), At(12), "h12") + R"(],"parentQuads":[)" +
                           ParentQuad(At(3), "h3") + "]}");
  // The index at root 5 covers levels 5 to 9 and the one at root 0 covers 0 to 4; At(3) is listed
  // in the latter, so both have to be fetched on the way up.
  service_.SetQuadTree(kLayer, At(5).ToTileId(), 4, R"({"subQuads":[)" + SubQuad(At(5), At(7), "h7") + R"(],"parentQuads":[]})");
  service_.SetQuadTree(kLayer, At(0).ToTileId(), 4, R"({"subQuads":[)" + SubQuad(At(0), At(3), "h3") + R"(],"parentQuads":[]})");
  auto repository = Repository();
  EXPECT_EQ(repository.PrefetchParentQuadTrees(At(10), {kTile14}, 7, {}).GetBytesDownloaded(), 0u)
      << "nothing without the root's index in the cache";
  ASSERT_TRUE(repository.GetSubQuads(At(10), 4, 7, {}).IsSuccessful());
  // In the root's index the nearest data for kTile14 is At(12), while At(11) has none before
  // At(3), above the root.
  const auto bytes = repository.PrefetchParentQuadTrees(At(10), {kTile14, At(11)}, 7, {});
  EXPECT_GT(bytes.GetBytesDownloaded(), 0u);
  PartitionsCacheRepository cache(catalog_, kLayer, cache_);
  EXPECT_TRUE(cache.ContainsTree(At(5), 4, 7));
  EXPECT_TRUE(cache.ContainsTree(At(0), 4, 7));
  // One request each for the indexes at levels 10, 5 and 0.
  EXPECT_EQ(QuadTreeRequests(), 3u);
  // Cached now: asked again, nothing is fetched.
  EXPECT_EQ(repository.PrefetchParentQuadTrees(At(10), {kTile14}, 7, {}).GetBytesDownloaded(), 0u);
  EXPECT_EQ(QuadTreeRequests(), 3u);
}

}  // namespace
}  // namespace tesk::dataservice::read::repository
