/*
 * Checks how a tile list becomes a virtual region id: the helper sorts the tiles, drops
 * duplicates, hashes the result, sets bit 63 and keeps the tile set under that id. Two tests
 * inject their own hash function to force collisions; the other two use the default one. Lookups
 * and removals work on ids created earlier in the same test, so the order of calls matters.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <thread>
#include <vector>

#include "mapsdk/offline/common/VirtualRegionId.h"
#include "mapsdk/offline/journal/VirtualRegionsHelper.h"
#include "tests/support/LogCapture.h"

namespace {
namespace virtual_regions_test {

using tesk::quellan::datastore::HashTileKeys;
using tesk::quellan::datastore::IsVirtualRegionId;
using tesk::quellan::datastore::VirtualRegionsHelper;
using Tiles = std::vector<std::uint64_t>;

// Pins the id of {4, 5}, bit 63 included, so a change to the hash fails here.
constexpr std::uint64_t kFourFive = 15111698898069266861ULL;

TEST(VirtualRegionsHelperTest, IdsDependOnTheSetOfTilesOnly) {
  static_assert(kFourFive == 0xd1b78a152414a1adULL);
  EXPECT_EQ(HashTileKeys({4, 5}) | (1ULL << 63), kFourFive);
  EXPECT_EQ(HashTileKeys({}), 0u);
  // The raw hash leaves bit 63 clear here, so in an id that bit comes from the helper.
  EXPECT_EQ(HashTileKeys({~0ULL, 1}) >> 63, 0u);

  VirtualRegionsHelper helper;
  EXPECT_EQ(helper.CreateVirtualRegion({5, 4, 4}), kFourFive);
  EXPECT_EQ(helper.CreateVirtualRegion({4, 5}), kFourFive);
  EXPECT_EQ(helper.GetVirtualRegionTiles(kFourFive), (Tiles{4, 5}));
  // Keys sort as unsigned values, so ~0ULL comes after 0, and 0 is a valid tile key.
  const auto other = helper.CreateVirtualRegion({~0ULL, 0});
  ASSERT_TRUE(other.has_value());
  EXPECT_TRUE(IsVirtualRegionId(*other));
  EXPECT_EQ(helper.GetVirtualRegionTiles(*other), (Tiles{0, ~0ULL}));
}

TEST(VirtualRegionsHelperTest, RefusalsLeaveTheRegistryAsItWas) {
  int hashed = 0;
  VirtualRegionsHelper helper([&hashed](const Tiles&) {
    ++hashed;
    // With one hash for every set, any second distinct set collides with the first.
    return std::uint64_t{42};
  });
  tesk::test::LogCapture capture;
  EXPECT_EQ(helper.CreateVirtualRegion({}), std::nullopt);
  EXPECT_TRUE(capture.Contains("Can't create virtual region without tiles"));
  EXPECT_EQ(hashed, 0);

  const std::uint64_t id = 42 | (1ULL << 63);
  EXPECT_EQ(helper.CreateVirtualRegion({1, 2}), id);
  EXPECT_EQ(helper.CreateVirtualRegion({3}), std::nullopt);
  EXPECT_TRUE(capture.Contains(
      "Already existing region id with different collection of tiles; generated_region_id=9223372036854775850"));
  EXPECT_EQ(helper.GetVirtualRegionTiles(id), (Tiles{1, 2}));
  // {2, 1, 2} reduces to the stored {1, 2}, so the equal id counts as a match, not a collision.
  EXPECT_EQ(helper.CreateVirtualRegion({2, 1, 2}), id);

  EXPECT_TRUE(helper.RemoveVirtualRegion(id));
  EXPECT_TRUE(helper.GetVirtualRegionTiles(id).empty());
  EXPECT_TRUE(capture.Contains("Can't found virtual region id; virtual_region_id=9223372036854775850"));
  EXPECT_FALSE(helper.RemoveVirtualRegion(id));
}

// Only the call that registered a tile set is told so; a refused one gets
// nothing.
TEST(VirtualRegionsHelperTest, RegisterTellsWhichCallAddedTheTileSet) {
  // Reads tiles[0], so {5, 4, 4} and {4, 5} both give 4 only because the tiles are sorted before
  // hashing.
  VirtualRegionsHelper helper([](const Tiles& tiles) { return tiles.size() == 1 ? std::uint64_t{7} : tiles[0]; });
  const auto first = helper.RegisterVirtualRegion({5, 4, 4});
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(first->created);
  const auto again = helper.RegisterVirtualRegion({4, 5});
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->id, first->id);
  EXPECT_FALSE(again->created);
  // {7} and {7, 8} hash alike: the second set is refused.
  EXPECT_TRUE(helper.RegisterVirtualRegion({7}).has_value());
  EXPECT_FALSE(helper.RegisterVirtualRegion({7, 7, 8}).has_value());
}

TEST(VirtualRegionsHelperTest, ConcurrentCreatesAndReadsStayConsistent) {
  VirtualRegionsHelper helper;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (std::uint64_t t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (std::uint64_t i = 0; i < 200; ++i) {
        // The removing thread has tile sets of its own.
        const Tiles tiles{i, i + 1, t == 3 ? 50000 : 1000 + i % 7};
        // Odd threads pass the tiles reversed; the lookup must still equal the ascending `tiles`
        // (i + 1 is at most 200, below 1000).
        const auto id = helper.CreateVirtualRegion(t % 2 == 0 ? tiles : Tiles{tiles.rbegin(), tiles.rend()});
        if (!id || helper.GetVirtualRegionTiles(*id) != tiles) {
          ++wrong;
        }
        // Threads 0 to 2 share ids, so a removal there could empty another thread's lookup between
        // its create and its read.
        if (t == 3 && i % 10 == 0) {
          helper.RemoveVirtualRegion(*id);
        }
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace virtual_regions_test
}  // namespace
