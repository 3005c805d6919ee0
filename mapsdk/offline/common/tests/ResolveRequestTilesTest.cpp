/*
 * Checks which bundles of an index a set of tiles touches, and how a size request is resolved into
 * bundle lists and sums per layer group. The helpers build indexes and configurations from
 * protobuf messages, so each test states its bundles as a few root tiles with sizes. The first
 * tests drive ForEachCoveredTile directly; the rest go through ResolveRequestTilesPerLayerGroup,
 * which adds the lifting of request tiles, virtual tiling and rectangles. Bundle sizes are often
 * powers of ten, so that a sum shows which bundles were counted and how often.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "com/varnok/platform/schema/quellan/v1/configuration/Configuration.pb.h"
#include "com/varnok/platform/schema/quellan/v1/index/LayerGroupIndex.pb.h"
#include "mapsdk/catalog/BundlesIndex.h"
#include "mapsdk/decoder/CatalogConfiguration.h"
#include "mapsdk/offline/common/ForEachCoveredTile.h"
#include "mapsdk/offline/common/LayerGroupTileSet.h"
#include "mapsdk/offline/common/ResolveRequestTilesPerLayerGroup.h"
#include "platform/core/geo/GeoCoordinates.h"
#include "platform/core/geo/GeoRectangle.h"

namespace {
namespace resolve_tiles_test {

using tesk::geo::GeoCoordinates;
using tesk::geo::GeoRectangle;
using tesk::geo::TileKey;
using tesk::quellan::datastore::Bundle;
using tesk::quellan::datastore::BundleSize;
using tesk::quellan::datastore::BundlesIndex;
using tesk::quellan::datastore::EstimatedSizeRequest;
using tesk::quellan::datastore::ForEachCoveredTile;
using tesk::quellan::datastore::LayerGroupSize;
using tesk::quellan::datastore::ResolveRequestTilesPerLayerGroup;
using tesk::quellan::datastore::TileRange;
namespace proto = com::varnok::platform::schema::quellan::v1;

using IndexMap = std::map<std::string, std::shared_ptr<const BundlesIndex>>;

// One bundle of a test index, kept together until MakeIndex splits it over the message's parallel
// lists.
struct Root {
  TileKey tile;
  std::uint32_t size;
  std::uint32_t compressed_kbytes;
};

// Ids are stored in the order given, while the overload below sorts them, so callers list them in
// ascending order. The sizes are mere filler for tests that look only at the visited ids.
std::shared_ptr<const BundlesIndex> MakeIndex(std::vector<std::uint64_t> ids) {
  auto message = std::make_shared<proto::index::LayerGroupIndex>();
  for (const std::uint64_t id : ids) {
    message->add_bundle_roots(id);
    message->add_bundle_sizes(static_cast<std::uint32_t>(id % 1000));
    message->add_bundle_compressed_kbytes(1);
  }
  return std::make_shared<BundlesIndex>(message);
}

std::shared_ptr<const BundlesIndex> MakeIndex(const std::vector<Root>& roots) {
  auto message = std::make_shared<proto::index::LayerGroupIndex>();
  // The roots are sorted as whole records before they are split up, because entry i of each of the
  // three lists describes the same bundle. Sorting the ids alone would give bundles the wrong
  // sizes. It also lets tests list their roots in any order.
  std::vector<Root> sorted = roots;
  std::sort(sorted.begin(), sorted.end(),
            [](const Root& a, const Root& b) { return a.tile.ToQuadKey64() < b.tile.ToQuadKey64(); });
  for (const Root& root : sorted) {
    message->add_bundle_roots(root.tile.ToQuadKey64());
    message->add_bundle_sizes(root.size);
    message->add_bundle_compressed_kbytes(root.compressed_kbytes);
  }
  return std::make_shared<BundlesIndex>(message);
}

/// A catalog configuration whose group "g" has one layer at each of `levels`
/// and, when given, virtual tiling at `virtual_level`.
std::shared_ptr<quellan::decoder::CatalogConfiguration> MakeConfiguration(const std::vector<std::uint32_t>& levels,
                                                                          std::optional<std::uint32_t> virtual_level) {
  proto::configuration::Configuration message;
  auto& group = (*message.mutable_layer_groups())["g"];
  std::uint32_t index = 0;
  for (const std::uint32_t level : levels) {
    // The key is what carries the layer's level, for example "Layer1-12" for the second layer at
    // level 12.
    const std::string key = "Layer" + std::to_string(index) + "-" + std::to_string(level);
    auto& layer = (*group.mutable_layers_extended())[key];
    layer.set_layer_bitset_index(index++);
    layer.set_fully_qualified_message_name("layers." + key);
  }
  if (virtual_level) {
    group.set_virtual_tiling_enabled(true);
    group.set_virtual_tiling_level(*virtual_level);
  }
  // CatalogConfiguration is created from serialized bytes, so the message makes a round trip
  // through its wire format.
  const std::string bytes = message.SerializeAsString();
  return quellan::decoder::CatalogConfiguration::Create(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

// Runs a walk with a callback that records each bundle's root id. Order and repeats are kept, so a
// bundle visited twice would appear twice.
std::vector<std::uint64_t> Visited(const std::function<void(const std::function<void(const Bundle&)>&)>& walk) {
  std::vector<std::uint64_t> ids;
  walk([&ids](const Bundle& bundle) { ids.push_back(bundle.root_tile_id); });
  return ids;
}

std::vector<TileKey> Roots(const LayerGroupSize& size) {
  std::vector<TileKey> roots;
  for (const BundleSize& bundle : size.bundles) {
    roots.push_back(bundle.root);
  }
  return roots;
}

// Shifting an id right by two bits gives its parent: 5 >> 2 = 1 makes 1 an ancestor, and 22 >> 2 =
// 5 makes 22 a child. 26 >> 2 = 6 belongs to a neighbour and is not visited.
TEST(ForEachCoveredTileTest, IdFormVisitsMembersAncestorsAndDescendants) {
  const auto index = MakeIndex(std::vector<std::uint64_t>{1, 5, 22, 26});
  const std::vector<std::uint64_t> ids = {5};
  EXPECT_EQ(Visited([&](const auto& callback) { ForEachCoveredTile(*index, ids, callback); }),
            (std::vector<std::uint64_t>{1, 5, 22}));
  EXPECT_TRUE(Visited([&](const auto& callback) { ForEachCoveredTile(*index, {}, callback); }).empty());
}

TEST(ForEachCoveredTileTest, RangeFormWrapsPastTheLastColumnAndKeepsLevelBounds) {
  // Level 2 has 4 columns; columns 3..4 of row 1 are columns 3 and 0.
  TileRange range;
  range.level = 2;
  range.row_min = 1;
  range.row_max = 1;
  range.column_min = 3;
  range.column_max = 4;
  range.columns = 4;
  // Fatal on purpose: the TileAt calls that follow are only meaningful if the range holds two
  // tiles.
  ASSERT_EQ(range.Count(), 2u);
  EXPECT_EQ(range.TileAt(0), TileKey(1, 3, 2));
  EXPECT_EQ(range.TileAt(1), TileKey(1, 0, 2));

  const TileKey east(1, 3, 2);
  const TileKey west(1, 0, 2);
  const TileKey other(2, 2, 2);
  // Relative to the two range tiles, these are a common ancestor, one of the tiles itself, a child
  // on the wrapped side, a tile of another row, and a grandchild at level 4.
  const auto index = MakeIndex({{TileKey(0, 0, 0), 1, 1},
                                {east, 1, 1},
                                {west.GetChild(2), 1, 1},
                                {other, 1, 1},
                                {east.GetChild(0).GetChild(1), 1, 1}});
  auto visit = [&](std::uint32_t min_level, std::uint32_t max_level) {
    return Visited([&](const auto& callback) {
      ForEachCoveredTile(index->GetBundles(), range, min_level, max_level, callback);
    });
  };
  auto contains = [](const std::vector<std::uint64_t>& ids, const TileKey& tile) {
    return std::find(ids.begin(), ids.end(), tile.ToQuadKey64()) != ids.end();
  };
  const auto all = visit(0, 31);
  EXPECT_TRUE(contains(all, TileKey(0, 0, 0)));
  EXPECT_TRUE(contains(all, east));
  EXPECT_TRUE(contains(all, west.GetChild(2)));
  EXPECT_TRUE(contains(all, east.GetChild(0).GetChild(1)));
  EXPECT_FALSE(contains(all, other));
  // From level 2 on no level-0 ancestor, and down to level 3 no level-4 root.
  const auto bounded = visit(2, 3);
  EXPECT_FALSE(contains(bounded, TileKey(0, 0, 0)));
  EXPECT_TRUE(contains(bounded, west.GetChild(2)));
  EXPECT_FALSE(contains(bounded, east.GetChild(0).GetChild(1)));
}

// The result follows the request: one entry per requested group, in the requested order, even when
// there is nothing to count. The group "unrequested" has an index but does not appear.
TEST(ResolveRequestTilesTest, GroupsWithoutIndexOrTilesGetZeroSizes) {
  const TileKey tile(100, 200, 10);
  EstimatedSizeRequest request;
  request.layer_groups = {"missing", "g"};
  request.max_level = 31;
  const IndexMap indexes = {{"g", MakeIndex({{tile, 10, 1}})}, {"unrequested", MakeIndex({{tile, 10, 1}})}};
  // A null configuration is accepted; virtual tiling then simply adds nothing.
  const auto sizes = ResolveRequestTilesPerLayerGroup(request, indexes, nullptr);
  ASSERT_EQ(sizes.size(), 2u);
  EXPECT_EQ(sizes[0], (LayerGroupSize{"missing", 0, 0, {}}));
  // Neither area nor rectangle.
  EXPECT_EQ(sizes[1], (LayerGroupSize{"g", 0, 0, {}}));
}

TEST(ResolveRequestTilesTest, RequestTilesAreLiftedToTheIndexDepthAtMostTwelve) {
  const TileKey tile = TileKey(5000, 6000, 14);
  const TileKey ancestor10 = tile.ChangedLevelTo(10);
  const TileKey ancestor12 = tile.ChangedLevelTo(12);
  // A level-16 root under the tile's level-12 ancestor but not under the tile.
  const TileKey beside = ancestor12.GetChild(3).GetChild(3).GetChild(3).GetChild(3);
  // Guards the setup. At level 14, the root beside lies under (5003, 6003), while the tile is
  // (5000, 6000). If it lay under the tile, it would be counted even without lifting, and the
  // check below would prove nothing.
  ASSERT_FALSE(beside.ChangedLevelTo(14) == tile);
  EstimatedSizeRequest request;
  // The second tile is a child of the first, so both lead to the same ancestors and nothing may be
  // counted twice.
  request.area = {tile, tile.GetChild(1)};
  request.layer_groups = {"g"};
  request.max_level = 20;

  // Deepest root at 10: the tile counts as its level-10 ancestor.
  const TileKey neighbour10(ancestor10.Row(), ancestor10.Column() + 1, 10);
  IndexMap shallow = {{"g", MakeIndex({{ancestor10, 100, 2}, {neighbour10, 7, 1}})}};
  auto sizes = ResolveRequestTilesPerLayerGroup(request, shallow, nullptr);
  ASSERT_EQ(sizes.size(), 1u);
  // The index holds compressed sizes in units of 1024 bytes, so 2 becomes 2048. The neighbour's
  // size of 7 must not enter the sum.
  EXPECT_EQ(sizes[0], (LayerGroupSize{"g", 100, 2048, {BundleSize{100, 2048, ancestor10}}}));

  // Deepest root at 16: the tile counts as its level-12 ancestor, so the
  // level-16 root beside the tile is counted too; the ancestor is counted
  // once although both request tiles reach it.
  IndexMap deep = {{"g", MakeIndex({{ancestor10, 100, 2}, {beside, 3, 1}})}};
  sizes = ResolveRequestTilesPerLayerGroup(request, deep, nullptr);
  ASSERT_EQ(sizes.size(), 1u);
  // 100 for the level-10 ancestor plus 3 for the root beside the tile. Counting the ancestor once
  // per request tile would give 203.
  EXPECT_EQ(sizes[0].size, 103u);
  EXPECT_EQ(sizes[0].compressed_size, 3u * 1024u);
  EXPECT_EQ(Roots(sizes[0]), (std::vector<TileKey>{ancestor10, beside}));

  // min_level above the ancestor's level leaves it out.
  request.min_level = 12;
  sizes = ResolveRequestTilesPerLayerGroup(request, deep, nullptr);
  EXPECT_EQ(Roots(sizes[0]), (std::vector<TileKey>{beside}));
}

TEST(ResolveRequestTilesTest, VirtualTilingAddsTheBundlesOfTheGroupsTilesOnce) {
  const TileKey tile(1000, 2000, 12);
  const TileKey virtual_root = tile.ChangedLevelTo(10);
  const TileKey sibling(tile.Row() ^ 1, tile.Column(), 12);
  // The sibling must share the tile's level-10 ancestor (250, 500) for virtual tiling to bring it
  // in. The tile named elsewhere has the ancestor (252, 500) and must stay out in both runs.
  ASSERT_EQ(sibling.ChangedLevelTo(10), virtual_root);
  const TileKey elsewhere(tile.Row() + 8, tile.Column(), 12);
  const IndexMap indexes = {
      {"g", MakeIndex({{virtual_root, 1000, 1}, {tile, 1, 1}, {sibling, 10, 1}, {elsewhere, 100, 1}})}};
  EstimatedSizeRequest request;
  request.area = {tile};
  request.layer_groups = {"g"};
  request.max_level = 31;

  // Without virtual tiling only the bundles that touch the tile.
  auto sizes = ResolveRequestTilesPerLayerGroup(request, indexes, MakeConfiguration({10, 12}, std::nullopt));
  EXPECT_EQ(Roots(sizes[0]), (std::vector<TileKey>{virtual_root, tile}));

  // With it, the bundles holding the group's level-12 tiles under the
  // level-10 ancestor too; the ancestor's bundle, which both passes reach,
  // is counted once.
  sizes = ResolveRequestTilesPerLayerGroup(request, indexes, MakeConfiguration({10, 12}, 10));
  // 1000 + 1 + 10. Counting the ancestor's bundle in both passes would give 2011, and including
  // the one elsewhere would give 1111.
  EXPECT_EQ(sizes[0].size, 1011u);
  EXPECT_EQ(Roots(sizes[0]), (std::vector<TileKey>{virtual_root, tile, sibling}));
}

TEST(ResolveRequestTilesTest, RectangleAcrossTheAntimeridianCoversBothEnds) {
  // Level 2 of the identity tiling: 4 columns of 90 degrees.
  const TileKey east(1, 3, 2);
  const TileKey west(1, 0, 2);
  const TileKey middle(1, 1, 2);
  const IndexMap indexes = {{"g", MakeIndex({{east, 1, 1}, {west, 10, 1}, {middle, 100, 1}})}};
  EstimatedSizeRequest request;
  request.layer_groups = {"g"};
  request.max_level = 2;
  // The west edge at 170 degrees is greater than the east edge at -170, which is how the rectangle
  // says it crosses the antimeridian. With columns starting at -180, 170 falls into column 3 (350
  // / 90) and -170 into column 0 (10 / 90).
  request.geo_rectangle = GeoRectangle(GeoCoordinates::FromDegrees(10.0, 170.0), GeoCoordinates::FromDegrees(20.0, -170.0));
  auto sizes = ResolveRequestTilesPerLayerGroup(request, indexes, nullptr);
  // 1 for the east tile and 10 for the west one. Taking the long way round between the two
  // longitudes would bring in the middle tile's 100.
  EXPECT_EQ(sizes[0].size, 11u);
  EXPECT_EQ(Roots(sizes[0]), (std::vector<TileKey>{west, east}));

  // An area given beside the rectangle wins.
  request.area = {middle};
  sizes = ResolveRequestTilesPerLayerGroup(request, indexes, nullptr);
  EXPECT_EQ(Roots(sizes[0]), (std::vector<TileKey>{middle}));
}

}  // namespace resolve_tiles_test
}  // namespace
