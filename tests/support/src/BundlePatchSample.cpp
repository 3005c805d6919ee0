/*
 * Supplies a matching source bundle, patch message and expected target bundle for testing patches.
 * All three use the same two tiles, each two levels below one root. Layer 0 is patched through a
 * stack of three versions, layer 1 is replaced, layer 2 is deleted and layer 3 stays as it is. The
 * expected layer 0 depends on how many versions apply, so Target takes it as an argument and
 * TargetLayer0 computes it; a change to one piece must be carried into the others.
 */
#include "tests/support/BundlePatchSample.h"

#include "tests/support/BundleBuilder.h"
#include "tests/support/F8PatchEncoder.h"

namespace tesk::test {
namespace {

using LayerPatch = BundlePatchSample::Message::TilePatch::LayerPatch;

std::string Literal(std::initializer_list<int> bytes) {
  std::string text;
  for (const int byte : bytes) {
    text.push_back(static_cast<char>(byte));
  }
  return text;
}

// The depth of 2 matches Tile and Other, which are grandchildren of Root.
std::uint32_t SubKey(const geo::TileKey& tile) { return static_cast<std::uint32_t>(tile.GetSubQuadKey64(2)); }

}  // namespace

geo::TileKey BundlePatchSample::Root() { return geo::TileKey::FromQuadKey64(0x5B); }

geo::TileKey BundlePatchSample::Tile() { return Root().GetChild(1).GetChild(2); }

geo::TileKey BundlePatchSample::Other() { return Root().GetChild(3).GetChild(0); }

std::vector<std::pair<std::string, std::uint32_t>> BundlePatchSample::LayerKeys() {
  return {{"a-5", 0}, {"b-5", 1}, {"c-5", 2}, {"d-5", 3}};
}

// Two ranges: layers 0 to 3 in the first, 3 alone in the second, and layer
// 5 as the source's "IN" view of layer 3.
BundlePatchSample::Bytes BundlePatchSample::Source() {
  return BundleBuilder()
      .WithLengths()
      .WithBundleData(BundleBuilder::BundleData({{"IN", 3, 5}}))
      .AddRange(SubKey(Tile()),
                BundleBuilder::LayerSet({{0, "ABCDEFGH"}, {1, "old"}, {2, "gone"}, {3, "keep"}, {5, "pv"}}), 2)
      .AddRange(SubKey(Other()), BundleBuilder::LayerSet({{3, "keep2"}}))
      .Build();
}

BundlePatchSample::Message BundlePatchSample::Patch() {
  Message message;
  auto* tile = message.add_output_tiles();
  tile->set_tile_id(Tile().ToQuadKey64());
  tile->set_tile_repeat_count(1);
  auto* stack = tile->add_layer_patches();
  stack->set_target_layer_bitset_index(0);
  stack->set_instruction(LayerPatch::PATCH_STACK);
  // Captures the stack pointer by value; the calls below list the oldest step first, from offset 2
  // down to 0.
  auto add = [stack](std::uint32_t offset, std::string bytes) {
    auto* version = stack->add_patch_stack();
    version->set_version_offset(offset);
    version->set_patch(std::move(bytes));
  };
  // Inserts Q, skips the source's A and copies the other 7 bytes.
  add(2, F8PatchEncoder::Stream(false, {{1, 1, 7, "Q"}}, 2));                           // QBCDEFGH
  add(1, Literal({0x02, 0xF6, 0x00, 0xC4, 0xCB, 0x1B, 0x02}));                         // ABCDxyEFGH
  // Inserts Z, then copies 8 bytes of its input. A 10-byte input such as ABCDxyEFGH therefore
  // loses its last two bytes and gives ZABCDxyEF.
  add(0, F8PatchEncoder::Sequence(false, {{false, 1, 0, "Z"}, {true, 8, 0, ""}}, 2));  // Z + first 8
  auto* replace = tile->add_layer_patches();
  replace->set_target_layer_bitset_index(1);
  replace->set_instruction(LayerPatch::REPLACE);
  replace->set_replace("new");
  auto* remove = tile->add_layer_patches();
  remove->set_target_layer_bitset_index(2);
  remove->set_instruction(LayerPatch::DELETE);
  // This tile is listed without layer patches, and Target expects its layer 3 unchanged.
  auto* other = message.add_output_tiles();
  other->set_tile_id(Other().ToQuadKey64());
  auto* view = message.mutable_bundle_data()->add_political_views();
  view->set_political_view_id("IN");
  view->set_original_local_layer_id(3);
  // The source maps layer 3's view to layer 5; the target maps it to 6, where the same "pv"
  // payload is expected.
  view->set_mapped_local_layer_id(6);
  return message;
}

BundlePatchSample::Bytes BundlePatchSample::Target(const std::string& layer0) {
  return BundleBuilder()
      .WithLengths()
      .WithBundleData(BundleBuilder::BundleData({{"IN", 3, 6}}))
      .AddRange(SubKey(Tile()), BundleBuilder::LayerSet({{0, layer0}, {1, "new"}, {3, "keep"}, {6, "pv"}}), 2)
      .AddRange(SubKey(Other()), BundleBuilder::LayerSet({{3, "keep2"}}))
      .Build();
}

// Each further version adds one older step before the newer ones. At 1 only Z is put in front; at
// 2 the xy insertion runs first; from 3 on Q has already replaced A, giving ZQBCDxyEF.
std::string BundlePatchSample::TargetLayer0(std::int32_t difference) {
  if (difference <= 1) {
    return "ZABCDEFGH";
  }
  return difference == 2 ? "ZABCDxyEF" : "ZQBCDxyEF";
}

}  // namespace tesk::test
