/*
 * Checks how request tiles are turned into the set of tiles a layer group needs under virtual
 * tiling, and how a tile set is expanded to a list of levels. MakeGroup builds the group from a
 * protobuf message, and Descendants computes the expected tiles by plain row and column
 * arithmetic, independently of the functions under test. Most expectations compare whole sets,
 * with sizes added where the count is easy to work out by hand.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mapsdk/decoder/LayerGroupConfiguration.h"
#include "mapsdk/offline/common/LayerGroupTileSet.h"
#include "tests/support/LogCapture.h"

namespace {
namespace tile_set_test {

using quellan::decoder::LayerGroupConfiguration;
using tesk::geo::TileKey;
using tesk::quellan::datastore::ComputeLayerGroupTileSet;
using tesk::quellan::datastore::ExpandTileSetToLevels;
using tesk::quellan::datastore::TileSet;
namespace configuration = quellan::decoder::configuration;

constexpr const char* kTileSetGroup = "isa";

/// A layer group with one layer at each of `levels` and, when given, virtual
/// tiling at `virtual_level`.
std::shared_ptr<const LayerGroupConfiguration> MakeGroup(const std::vector<std::uint32_t>& levels,
                                                         std::optional<std::uint32_t> virtual_level) {
  // The same group name is used as the map key here and as the argument of Create below, and the
  // two have to match for the group to be found.
  auto message = std::make_shared<configuration::Configuration>();
  auto& group = (*message->mutable_layer_groups())[kTileSetGroup];
  std::uint32_t index = 0;
  for (const std::uint32_t level : levels) {
    // The level is passed on only inside the names: levels {10, 12} give the keys "Layer0-10" and
    // "Layer1-12". Changing this format would change the levels the group ends up with.
    const std::string key = "Layer" + std::to_string(index) + "-" + std::to_string(level);
    auto& layer = (*group.mutable_layers_extended())[key];
    layer.set_layer_bitset_index(index++);
    layer.set_fully_qualified_message_name("layers." + key);
  }
  if (virtual_level) {
    group.set_virtual_tiling_enabled(true);
    group.set_virtual_tiling_level(*virtual_level);
  }
  return LayerGroupConfiguration::Create(kTileSetGroup, message);
}

// Each level down doubles the rows and columns, so a tile covers a square of 2^delta by 2^delta
// tiles. Tile (100, 200) of level 12 taken to level 14 has delta 2 and covers rows 400 to 403 and
// columns 800 to 803, 16 tiles. The level must not be above the tile's own; at the same level the
// result is the tile itself.
TileSet Descendants(const TileKey& tile, std::int32_t level) {
  TileSet tiles;
  const std::int32_t delta = level - tile.Level();
  const std::uint32_t side = 1u << delta;
  for (std::uint32_t row = 0; row < side; ++row) {
    for (std::uint32_t column = 0; column < side; ++column) {
      tiles.insert(TileKey((tile.Row() << delta) + row, (tile.Column() << delta) + column, level));
    }
  }
  return tiles;
}

TEST(ComputeLayerGroupTileSetTest, AncestorAtTheVirtualLevelExpandedToTheGroupsLevels) {
  const auto group = MakeGroup({10, 12, 14}, 12);
  ASSERT_TRUE(group);
  const TileKey tile(1234, 5678, 14);
  const TileKey ancestor = tile.ChangedLevelTo(12);

  TileSet expected = Descendants(ancestor, 14);
  expected.insert(ancestor);
  const std::vector<std::uint64_t> ids = {tile.ToQuadKey64()};
  const TileSet from_ids = ComputeLayerGroupTileSet(ids, group);
  // One ancestor at level 12 plus its 4 * 4 descendants at level 14. The group's level 10 lies
  // above the virtual level and adds nothing.
  EXPECT_EQ(from_ids.size(), 17u);
  EXPECT_EQ(from_ids, expected);
  // The child is a level-15 tile with the same level-12 ancestor, so the second key must not
  // enlarge the set. This call also goes through the TileKey overload instead of the one for
  // 64-bit ids.
  const std::vector<TileKey> keys = {tile, tile.GetChild(3)};
  EXPECT_EQ(ComputeLayerGroupTileSet(keys, group), expected);

  // Tiles at the virtual level or above, and invalid ids, add nothing.
  const std::vector<std::uint64_t> shallow = {ancestor.ToQuadKey64(), TileKey(3, 3, 11).ToQuadKey64(), 0};
  EXPECT_TRUE(ComputeLayerGroupTileSet(shallow, group).empty());
}

TEST(ComputeLayerGroupTileSetTest, RangeFormWalksEveryTileOfTheRange) {
  const auto group = MakeGroup({10, 11}, 10);
  // Row 5, columns 2047 and 0 of level 11 (2048 columns): the range wraps.
  tesk::quellan::datastore::TileRange range;
  range.level = 11;
  range.row_min = 5;
  range.row_max = 5;
  range.column_min = 2047;
  // The upper bound is left unwrapped, one past the last column 2047, so that min stays below max;
  // column 2048 stands for column 0.
  range.column_max = 2048;
  range.columns = 2048;
  const std::vector<TileKey> keys = {TileKey(5, 2047, 11), TileKey(5, 0, 11)};
  const TileSet from_range = ComputeLayerGroupTileSet(range, group);
  // The two tiles have different level-10 ancestors, (2, 1023) and (2, 0). Each brings itself and
  // four children at level 11, which makes 2 * 5.
  EXPECT_EQ(from_range.size(), 10u);
  EXPECT_EQ(from_range, ComputeLayerGroupTileSet(keys, group));
}

TEST(ComputeLayerGroupTileSetTest, NothingWithoutVirtualTilingOrLevels) {
  const std::vector<std::uint64_t> ids = {TileKey(1234, 5678, 14).ToQuadKey64()};
  EXPECT_TRUE(ComputeLayerGroupTileSet(ids, MakeGroup({10, 12, 14}, std::nullopt)).empty());
  // A null group is accepted and treated like one without virtual tiling.
  EXPECT_TRUE(ComputeLayerGroupTileSet(ids, nullptr).empty());
  // Every layer sits above the virtual level.
  EXPECT_TRUE(ComputeLayerGroupTileSet(ids, MakeGroup({8, 10}, 12)).empty());
}

TEST(ExpandTileSetToLevelsTest, ListedLevelsFromTheTilesDown) {
  const TileKey a(100, 200, 12);
  const TileKey b(7, 9, 12);
  TileSet expected = {a, b};
  for (const auto& tile : {a, b}) {
    const TileSet below = Descendants(tile, 14);
    expected.insert(below.begin(), below.end());
  }
  EXPECT_EQ(ExpandTileSetToLevels({a, b}, {12, 14}), expected);
  // Two tiles with 16 descendants each at level 14. Level 13 is passed on the way down but is not
  // listed, so its tiles are left out.
  EXPECT_EQ(ExpandTileSetToLevels({a, b}, {12, 14}).size(), 34u);
  EXPECT_EQ(ExpandTileSetToLevels({a}, {13}), Descendants(a, 13));
  // A listed level above the tiles stops the walk at once.
  EXPECT_TRUE(ExpandTileSetToLevels({a, b}, {10, 12}).empty());
  // Levels are taken in the order listed: 12 adds the tile, 11 lies above it and ends the walk,
  // and 14 is never reached.
  EXPECT_EQ(ExpandTileSetToLevels({a}, {12, 11, 14}), TileSet{a});
  EXPECT_TRUE(ExpandTileSetToLevels({}, {12}).empty());
  EXPECT_TRUE(ExpandTileSetToLevels({a}, {}).empty());
}

TEST(ExpandTileSetToLevelsTest, StopsPastTheDepthBound) {
  const TileKey root(0, 0, 20);
  tesk::test::LogCapture capture;
  const TileSet deepest = ExpandTileSetToLevels({root}, {20, 28});
  // Level 28 is eight levels below the root, so it adds 4^8 = 65536 tiles to the root itself.
  EXPECT_EQ(deepest.size(), 1u + 65536u);
  // This has to come before the walk to level 29, because the same capture also records the
  // warning expected from that one.
  EXPECT_FALSE(capture.Contains("level too deep"));

  // A configuration that asks for more levels would multiply the set past
  // any memory; the walk keeps what it had.
  EXPECT_EQ(ExpandTileSetToLevels({root}, {20, 21, 29}), ExpandTileSetToLevels({root}, {20, 21}));
  EXPECT_TRUE(capture.Contains("[WARN] LayerGroupTileSet - ExpandTileSetToLevels: level too deep, level=29"));
}

}  // namespace tile_set_test
}  // namespace
