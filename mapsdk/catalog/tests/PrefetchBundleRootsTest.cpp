/*
 * Resolves prefetch requests to the roots of the bundles that must be loaded, using an index of
 * the bundles that exist. IndexOf and Request build the two inputs, and each case compares the
 * whole answer, so order and duplicates count as well.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "com/varnok/platform/schema/quellan/v1/index/LayerGroupIndex.pb.h"
#include "mapsdk/catalog/PrefetchBundleRoots.h"

namespace tesk::quellan::datastore {
namespace {
namespace prefetch_bundle_roots_test {

using Keys = std::vector<geo::TileKey>;

std::shared_ptr<const BundlesIndex::LayerGroupIndex> IndexOf(const Keys& roots) {
  auto message = std::make_shared<BundlesIndex::LayerGroupIndex>();
  for (const geo::TileKey& root : roots) {
    message->add_bundle_roots(root.ToQuadKey64());
    // The index gets a size beside each root; no case here depends on its value.
    message->add_bundle_sizes(1000);
  }
  return message;
}

PrefetchRequest Request(Keys tiles, Keys area = {}) {
  PrefetchRequest request;
  request.tile_keys = std::move(tiles);
  request.area = std::move(area);
  request.layer_group = "A";
  return request;
}

TEST(PrefetchBundleRootsTest, RequestsResolveToAscendingDistinctRoots) {
  // Only two of the four level-1 tiles are bundles, which leaves room for tiles that lie in none,
  // such as (31, 0, 5).
  const geo::TileKey north_west(0, 0, 1);
  const geo::TileKey south_east(1, 1, 1);
  const geo::TileKey deep(8, 8, 4);  // below south_east
  const BundlesIndex index(IndexOf({north_west, south_east, deep}));
  struct Case {
    const char* name;
    PrefetchRequest request;
    Keys roots;
  };
  // Each level up halves the coordinates: (16, 16, 5) lies in (8, 8, 4), the deep root, and also
  // in south_east, and the deeper one is taken. The tile (0, 0, 0) lies above the bundles and
  // resolves to nothing as a tile, but as an area it covers all three. An area without bundles
  // answers empty and does not fall back to the tiles.
  const Case cases[] = {
      {"tiles of one bundle", Request({geo::TileKey(3, 2, 5), geo::TileKey(0, 0, 5)}), {north_west}},
      {"a tile is its own bundle's root", Request({north_west}), {north_west}},
      {"the deepest holding bundle wins", Request({geo::TileKey(16, 16, 5)}), {deep}},
      {"a tile in no bundle is dropped", Request({geo::TileKey(31, 0, 5), geo::TileKey(0, 0, 5)}), {north_west}},
      {"all tiles in no bundle", Request({geo::TileKey(31, 0, 5), geo::TileKey(0, 0, 0)}), {}},
      {"roots come sorted, once",
       Request({geo::TileKey(16, 16, 5), geo::TileKey(0, 0, 5), geo::TileKey(1, 1, 5)}),
       {north_west, deep}},
      {"the area replaces the tiles", Request({geo::TileKey(0, 0, 5)}, {south_east}), {south_east, deep}},
      {"an area tile inside a bundle takes it", Request({}, {geo::TileKey(30, 30, 5)}), {south_east}},
      {"the whole world", Request({}, {geo::TileKey(0, 0, 0)}), {north_west, south_east, deep}},
      {"an area of no bundle", Request({geo::TileKey(0, 0, 5)}, {geo::TileKey(31, 0, 5)}), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> expected;
    for (const auto& key : c.roots) {
      expected.push_back(key.ToTileId());
    }
    std::vector<std::string> answered;
    for (const auto& key : ResolvePrefetchBundleRoots(c.request, index)) {
      answered.push_back(key.ToTileId());
    }
    EXPECT_EQ(answered, expected);
  }
  // Without an index message even a tile that was a root above resolves to nothing.
  EXPECT_TRUE(ResolvePrefetchBundleRoots(Request({north_west}), BundlesIndex(nullptr)).empty());
}

}  // namespace prefetch_bundle_roots_test
}  // namespace
}  // namespace tesk::quellan::datastore
