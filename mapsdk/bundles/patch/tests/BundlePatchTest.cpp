/*
 * Checks how a serialized patch message becomes tile ranges, which messages are refused, and how
 * the bundle-data section is written and read. Each message is built with AddTile or protobuf
 * setters, serialized, and parsed again through Parsed. As parsing happens in the constructor, a
 * LogCapture that should see parse warnings has to exist before the Parsed object.
 */
#include "mapsdk/bundles/patch/BundlePatch.h"

#include <array>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/LogCapture.h"

namespace quellan::decoder {
namespace {

using Message = BundlePatch::Message;

// Keeps the bytes and the arena alive as long as the patch built on them. The patch is declared
// after both, so it is destroyed first.
struct Parsed {
  google::protobuf::Arena arena;
  std::string bytes;
  std::unique_ptr<BundlePatch> patch;
  explicit Parsed(const Message& message) : bytes(message.SerializeAsString()) {
    patch = std::make_unique<BundlePatch>(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                          static_cast<std::int32_t>(bytes.size()), &arena);
  }
};

// The returned pointer belongs to the message and is used to add layer patches or flags to the
// same tile.
Message::TilePatch* AddTile(Message& message, std::uint64_t id, std::uint64_t tile_repeat,
                            std::uint64_t patch_repeat) {
  auto* tile = message.add_output_tiles();
  tile->set_tile_id(id);
  tile->set_tile_repeat_count(tile_repeat);
  tile->set_patch_repeat_count(patch_repeat);
  return tile;
}

// A tile repeat count widens one range, while a patch repeat count adds ranges. Tile 100 with 3
// repeats is one range of length 3 + 1 = 4; tile 200 with 2 patch repeats is three ranges of
// length 1 at 200, 201 and 202, sharing one set of layer patches.
TEST(BundlePatchTest, RangesFromRepeatCounts) {
  Message message;
  AddTile(message, 100, 3, 0)->add_layer_patches()->set_target_layer_bitset_index(1);
  AddTile(message, 200, 0, 2)->add_layer_patches()->set_target_layer_bitset_index(7);
  Parsed parsed(message);
  const BundlePatch& patch = *parsed.patch;
  ASSERT_TRUE(patch.IsValid());
  EXPECT_TRUE(patch.HasTileRangeLengths());
  ASSERT_EQ(patch.GetTileRangeCount(), 4U);
  const std::uint64_t starts[] = {100, 200, 201, 202};
  const std::uint64_t lengths[] = {4, 1, 1, 1};
  for (std::size_t r = 0; r < 4; ++r) {
    EXPECT_EQ(patch.GetTileRangeStartId(r), starts[r]);
    EXPECT_EQ(patch.GetTileRangeLength(r), lengths[r]);
    // Reset to 0, a value no range expects, so that a callback that did not run fails the
    // comparison.
    std::uint32_t index = 0;
    EXPECT_TRUE(patch.GetLayerPatches(r, [&](const BundlePatch::LayerPatches& layers, bool) {
      index = layers.Get(0).target_layer_bitset_index();
    }));
    EXPECT_EQ(index, r == 0 ? 1U : 7U);
  }
  tesk::test::LogCapture log;
  // Four ranges exist, so index 4 is the first one out of range.
  EXPECT_EQ(patch.GetTileRangeStartId(4), BundlePatch::kInvalid);
  EXPECT_FALSE(patch.GetLayerPatches(4, [](const BundlePatch::LayerPatches&, bool) {}));
  EXPECT_TRUE(log.Contains("GetTileRangeStartId failed, index is out of range, tile_range_start_ids_size=4, "
                           "tile_range_index=4"));
}

TEST(BundlePatchTest, RefusedPatches) {
  // The overflow cases sit at the top of 64 bits. A patch repeat count of 2^64 - 1 plus the tile
  // itself wraps to 0 ranges, and id 2^64 - 2 with 3 repeats would run on past the largest id to 0
  // and 1.
  const struct {
    const char* name;
    std::vector<std::array<std::uint64_t, 3>> tiles;
    std::string line;
  } cases[] = {
      {"both counts", {{5, 1, 1}}, "ParsePatch is failed, tile patch is invalid, tile_id=5, tile_repeat_count=1, "
                                   "patch_repeat_count=1"},
      {"count near 2^64", {{0, 0, ~0ULL}}, "too many tile ranges"},
      {"last id wraps", {{~0ULL - 1, 0, 3}}, "too many tile ranges"},
      {"descending", {{50, 0, 0}, {40, 0, 0}}, "tile patches are not sorted"},
  };
  for (const auto& c : cases) {
    Message message;
    for (const auto& t : c.tiles) {
      AddTile(message, t[0], t[1], t[2]);
    }
    tesk::test::LogCapture log;
    Parsed parsed(message);
    EXPECT_FALSE(parsed.patch->IsValid()) << c.name;
    EXPECT_TRUE(log.Contains(c.line)) << c.name;
    // A refused patch must still answer queries with kInvalid.
    EXPECT_EQ(parsed.patch->GetTileRangeLength(0), BundlePatch::kInvalid) << c.name;
  }
  google::protobuf::Arena arena;
  // Each byte has its top bit set, which in a protobuf varint means that more follows, so the
  // first field tag does not end.
  const std::uint8_t junk[] = {0xFF, 0xFF, 0xFF};
  tesk::test::LogCapture log;
  EXPECT_FALSE(BundlePatch(junk, 3, &arena).IsValid());
  EXPECT_TRUE(log.Contains("Failed to parse BundlePatchData"));
  EXPECT_FALSE(BundlePatch(nullptr, 0, &arena).IsValid());
}

TEST(BundlePatchTest, BundleDataAndPoliticalViews) {
  Message without;
  AddTile(without, 1, 0, 0);
  // Equal start ids are allowed; the first tile patch serves both.
  AddTile(without, 1, 0, 0)->set_ignore_source_tile(true);
  Parsed plain(without);
  ASSERT_TRUE(plain.patch->IsValid());
  // Starts as the opposite of the expected value, so a false result proves that the callback ran
  // and saw the first tile patch, not the second.
  bool ignore = true;
  EXPECT_TRUE(plain.patch->GetLayerPatches(1, [&](const BundlePatch::LayerPatches&, bool i) { ignore = i; }));
  EXPECT_FALSE(ignore);
  // Filled with 0xAA so that the zero at index 2 must have been written. The expected 3 is offset
  // 2 plus that one byte; at offset 4 no room is left and the answer is 0.
  std::vector<std::uint8_t> out(4, 0xAA);
  EXPECT_EQ(plain.patch->SerializeBundleData(out, 2), 3U);
  EXPECT_EQ(out[2], 0);
  EXPECT_EQ(plain.patch->SerializeBundleData(out, 4), 0U);
  {
    tesk::test::LogCapture log;
    EXPECT_FALSE(plain.patch->HasPoliticalViews());
    EXPECT_FALSE(plain.patch->GetPoliticalViews([](const std::string&, std::uint32_t, std::uint32_t) {}));
    EXPECT_TRUE(log.Contains("GetPoliticalViews failed, no bundle data section present"));
  }
  // Copied from the first message, so the two patches differ only in their bundle data.
  Message with = without;
  auto* view = with.mutable_bundle_data()->add_political_views();
  view->set_political_view_id("IN");
  view->set_original_local_layer_id(3);
  view->set_mapped_local_layer_id(6);
  Parsed views(with);
  EXPECT_TRUE(views.patch->HasPoliticalViews());
  std::string seen;
  EXPECT_TRUE(views.patch->GetPoliticalViews([&](const std::string& id, std::uint32_t a, std::uint32_t b) {
    seen = id + std::to_string(a) + std::to_string(b);
  }));
  // Joining the arguments also checks their order: original 3 before mapped 6. Swapped, they would
  // read IN63.
  EXPECT_EQ(seen, "IN36");
}

}  // namespace
}  // namespace quellan::decoder
