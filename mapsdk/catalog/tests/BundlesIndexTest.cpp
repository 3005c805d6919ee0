/*
 * Checks an index that maps a tile to the bundle whose root is the deepest one at or above it. A
 * message carries parallel lists of roots, sizes and compressed kilobytes; the constructor pairs
 * them by position, sorts roots that are out of order and warns about some damaged lists.
 * FindBundle then searches the result, and a default Bundle stands for nothing found. Tiles are
 * given as quad keys, where a key shifted right by two bits is its parent.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "com/varnok/platform/schema/quellan/v1/index/LayerGroupIndex.pb.h"
#include "mapsdk/catalog/BundlesIndex.h"
#include "tests/support/LogCapture.h"

namespace {
namespace bundles_index_test {

using tesk::geo::TileKey;
using tesk::quellan::datastore::Bundle;
using tesk::quellan::datastore::BundlesIndex;
using tesk::test::LogCapture;
using LayerGroupIndex = ::com::varnok::platform::schema::quellan::v1::index::LayerGroupIndex;

std::shared_ptr<const LayerGroupIndex> MakeIndexMessage(const std::vector<std::uint64_t>& roots,
                                                        const std::vector<std::uint64_t>& sizes,
                                                        const std::vector<std::uint64_t>& kbytes = {}) {
  auto message = std::make_shared<LayerGroupIndex>();
  for (auto root : roots) message->add_bundle_roots(root);
  for (auto size : sizes) message->add_bundle_sizes(size);
  for (auto kb : kbytes) message->add_bundle_compressed_kbytes(kb);
  return message;
}

TileKey Tile(std::uint64_t quad_key) { return TileKey::FromQuadKey64(quad_key); }

std::vector<std::uint64_t> RootsOf(const BundlesIndex& index) {
  std::vector<std::uint64_t> roots;
  for (const auto& bundle : index.GetBundles()) roots.push_back(bundle.root_tile_id);
  return roots;
}

TEST(BundlesIndex, FindsTheDeepestRootAtOrAboveTheTile) {
  // 5 is a level-1 tile, 21 its child at level 2.
  const BundlesIndex index(MakeIndexMessage({5, 21}, {100, 200}, {1, 2}));
  const Bundle five{5, 100, 1024};
  const Bundle twenty_one{21, 200, 2048};
  struct Case {
    std::uint64_t tile;
    Bundle expected;
  };
  const Case cases[] = {
      {5, five},          // the root itself
      {21, twenty_one},   // the deeper root itself
      {85, twenty_one},   // level 3, under 21
      {20, five},         // level 2 sibling of 21, under 5
      {340, twenty_one},  // below the deepest root: climbs first
      {4, Bundle{}},      // level 1, no root above it
      {1, Bundle{}},      // level 0
      {TileKey(0, 0, 31).ToQuadKey64(), Bundle{}},
  };
  // For tile 340 the climb is 340 >> 2 = 85 and 85 >> 2 = 21, a root. For tile 4 the parent is 1,
  // which is no root here, so nothing is found.
  for (const auto& c : cases) {
    EXPECT_EQ(index.FindBundle(Tile(c.tile)), c.expected) << "tile " << c.tile;
  }
  EXPECT_EQ(index.GetMaxLevel(), 2u);
}

TEST(BundlesIndex, RootOneHoldsEveryTile) {
  const BundlesIndex index(MakeIndexMessage({1}, {9}));
  EXPECT_EQ(index.FindBundle(Tile(1)), (Bundle{1, 9, 0}));
  EXPECT_EQ(index.FindBundle(TileKey(12345, 54321, 20)), (Bundle{1, 9, 0}));
  EXPECT_EQ(index.GetMaxLevel(), 0u);
}

TEST(BundlesIndex, EmptyIndexesFindNothing) {
  const BundlesIndex from_null(nullptr);
  // Without sizes the shortest list has length 0, so the two roots are dropped.
  const BundlesIndex without_sizes(MakeIndexMessage({5, 21}, {}));
  const BundlesIndex from_empty(std::make_shared<LayerGroupIndex>());
  for (const BundlesIndex* index : {&from_null, &without_sizes, &from_empty}) {
    EXPECT_TRUE(index->GetBundles().empty());
    // A maximum level of 0 also comes from an index with root 1, so it does not tell that an index
    // is empty.
    EXPECT_EQ(index->GetMaxLevel(), 0u);
    EXPECT_EQ(index->FindBundle(Tile(5)), Bundle{});
    EXPECT_EQ(index->FindBundle(Tile(1)), Bundle{});
  }
}

TEST(BundlesIndex, SizesKeepTheirLow32Bits) {
  // Sizes are cut to 32 bits, so 2^32 + 7 leaves 7. Kilobytes are multiplied by 1024 first: 3
  // gives 3072, 4194304 gives 2^32 and leaves 0, and 4194305 leaves 1024.
  const BundlesIndex index(MakeIndexMessage({5, 6, 7}, {(std::uint64_t{1} << 32) + 7, 1, 2}, {3, 4194304, 4194305}));
  const auto& bundles = index.GetBundles();
  ASSERT_EQ(bundles.size(), 3u);
  EXPECT_EQ(bundles[0].size, 7u);
  EXPECT_EQ(bundles[0].compressed_size, 3072u);
  EXPECT_EQ(bundles[1].compressed_size, 0u);  // 4 GiB wraps
  EXPECT_EQ(bundles[2].compressed_size, 1024u);

  const BundlesIndex without_compressed(MakeIndexMessage({5, 6}, {1, 2}));
  for (const auto& bundle : without_compressed.GetBundles()) EXPECT_EQ(bundle.compressed_size, 0u);
}

TEST(BundlesIndex, EqualRootsGiveTheFirst) {
  const BundlesIndex index(MakeIndexMessage({5, 5, 21}, {1, 2, 3}));
  EXPECT_EQ(index.FindBundle(Tile(20)).size, 1u);
  EXPECT_EQ(index.FindBundle(Tile(5)).size, 1u);
}

TEST(BundlesIndex, ListsOfUnequalLengthAreReadToTheShortest) {
  struct Case {
    const char* name;
    std::vector<std::uint64_t> roots, sizes, kbytes;
    std::vector<std::uint64_t> expected_roots;
    bool warns;
  };
  // Surplus sizes or too few kilobytes warn, while surplus roots or kilobytes are cut without a
  // warning. An empty kilobyte list counts as absent and does not shorten the index.
  const Case cases[] = {
      {"short roots", {5}, {1, 2, 3}, {}, {5}, true},
      {"no roots", {}, {1, 2}, {}, {}, true},
      {"short compressed", {5, 21, 22}, {1, 2, 3}, {7}, {5}, true},
      {"long roots", {5, 21, 22}, {1, 2}, {}, {5, 21}, false},
      {"long compressed", {5, 21}, {1, 2}, {1, 2, 3}, {5, 21}, false},
  };
  for (const auto& c : cases) {
    LogCapture capture;
    const BundlesIndex index(MakeIndexMessage(c.roots, c.sizes, c.kbytes));
    EXPECT_EQ(RootsOf(index), c.expected_roots) << c.name;
    EXPECT_EQ(capture.Contains("[WARN] BundlesIndex - Index lists differ in length"), c.warns) << c.name;
  }
}

TEST(BundlesIndex, RootsOutOfOrderAreSortedStably) {
  LogCapture capture;
  const BundlesIndex index(MakeIndexMessage({85, 21, 5, 21}, {1, 2, 3, 4}));
  EXPECT_TRUE(capture.Contains("[WARN] BundlesIndex - Index roots are not ascending, sorting 4 bundles"));
  EXPECT_EQ(RootsOf(index), (std::vector<std::uint64_t>{5, 21, 21, 85}));
  // The sizes tell which message entry was found. After sorting they read 3, 2, 4, 1, with the two
  // 21s still in message order. 84 >> 2 is 21 and gives 2; 340 >> 2 is 85 and gives 1.
  EXPECT_EQ(index.FindBundle(Tile(20)).size, 3u);
  EXPECT_EQ(index.FindBundle(Tile(84)).size, 2u);  // the first 21 in the message
  EXPECT_EQ(index.FindBundle(Tile(340)).size, 1u);
  EXPECT_EQ(index.GetMaxLevel(), 3u);
}

TEST(BundlesIndex, AgreesWithAWalkOverAllAncestors) {
  // A denser table: every level-3 tile under 5 and a few level-5 roots.
  std::vector<std::uint64_t> roots;
  // This gives 80, 83, 86, 89, 92 and 95 at level 3. The next loop gives 1296, 1301, 1306 and 1311
  // at level 5, below tile 81, which is no root itself.
  for (std::uint64_t key = 5 * 16; key < 6 * 16; key += 3) roots.push_back(key);
  for (std::uint64_t key = 81 * 16; key < 81 * 16 + 16; key += 5) roots.push_back(key);
  std::sort(roots.begin(), roots.end());
  const BundlesIndex index(MakeIndexMessage(roots, std::vector<std::uint64_t>(roots.size(), 1)));
  for (std::int32_t level = 0; level <= 6; ++level) {
    for (std::uint32_t row = 0; row < (1u << level); ++row) {
      for (std::uint32_t column = 0; column < (1u << level); ++column) {
        const TileKey tile(row, column, level);
        std::uint64_t expected = 0;
        // The reference answer: starting with the tile itself, the first key that is a root wins.
        // The walk ends when key 1 is shifted to 0, and 0 is also the root id of a default Bundle.
        for (std::uint64_t key = tile.ToQuadKey64(); key != 0 && expected == 0; key >>= 2) {
          if (std::find(roots.begin(), roots.end(), key) != roots.end()) expected = key;
        }
        ASSERT_EQ(index.FindBundle(tile).root_tile_id, expected) << tile.ToTileId();
      }
    }
  }
}

}  // namespace bundles_index_test
}  // namespace
