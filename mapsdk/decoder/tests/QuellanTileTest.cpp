/*
 * Checks what a QuellanTile holds after decodes, merges, copies and moves. An ordinary layer has
 * two slots, a message and a configuration, and the configuration alone makes it count as present.
 * Messages live on arenas whose ownership is shared by the tile and its layer pointers, so several
 * tests follow which pointer keeps an arena alive. MergeMissingLayers fills gaps from another tile
 * without replacing what the target has, and adds the decode cost of the layers it takes to the
 * target's budget.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "com/varnok/platform/schema/quellan/v1/layers/FeatureBaseLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/SegmentLayer.pb.h"
#include "mapsdk/decoder/DefaultSchemaDecoder.h"
#include "mapsdk/decoder/LayerGroupConfiguration.h"
#include "mapsdk/decoder/LayerPresenceCheckers.h"
#include "mapsdk/decoder/QuellanTile.h"
#include "mapsdk/decoder/tests/DecoderFixtures.h"
#include "mapsdk/packed/DecodeBudget.h"

namespace quellan::decoder {
namespace {

using test::LayerConfig;
using test::RandomLayerPayload;

// Bytes that no layer parses: a level announcing far more than it holds.
const std::string kBadPayload(12, '\xFF');

// Uses the aliasing constructor of shared_ptr: the result points at the message but owns a share
// of the arena. The message is never deleted by itself, and the arena lives as long as the last
// such pointer.
std::shared_ptr<const layers::SegmentLayer> SegmentOn(const std::shared_ptr<google::protobuf::Arena>& arena) {
  return {arena, google::protobuf::Arena::CreateMessage<layers::SegmentLayer>(arena.get())};
}

TEST(QuellanTileTest, FailedParseKeepsTheNewConfigurationAndTheOldLayer) {
  DefaultSchemaDecoder decoder;
  const auto payload = RandomLayerPayload("SegmentLayer", 3);
  QuellanTile tile;
  const auto first = LayerConfig(1);
  ASSERT_TRUE(decoder.Decode("Segment", payload.data(), payload.size(), first, tile));
  const auto layer = tile.segment;
  ASSERT_TRUE(layer);

  const auto second = LayerConfig(2);
  // The configuration is stored even though parsing fails, while the message slot is left alone.
  // After a false result a tile can thus pair a new configuration with an older message.
  EXPECT_FALSE(decoder.Decode("Segment", kBadPayload.data(), static_cast<int>(kBadPayload.size()), second, tile));
  EXPECT_EQ(tile.segment_configuration, second);
  EXPECT_EQ(tile.segment, layer);

  // A fresh tile: present, with no message.
  QuellanTile fresh;
  EXPECT_FALSE(decoder.Decode("Segment", kBadPayload.data(), static_cast<int>(kBadPayload.size()), second, fresh));
  EXPECT_EQ(fresh.segment_configuration, second);
  EXPECT_FALSE(fresh.segment);
  EXPECT_TRUE(MakeLayerPresenceCheckers().at("Segment")(fresh));
  EXPECT_TRUE(fresh.HasAnyLayer());
}

TEST(QuellanTileTest, HasAnyLayerLooksAtConfigurationsAndGenericEntriesOnly) {
  QuellanTile empty;
  EXPECT_FALSE(empty.HasAnyLayer());

  QuellanTile header_only;
  // An arena and a group configuration are set-up and not content, so the tile still counts as
  // empty.
  header_only.arena = std::make_shared<google::protobuf::Arena>();
  header_only.layer_group_configuration = std::make_shared<LayerGroupConfiguration>("rendering");
  EXPECT_FALSE(header_only.HasAnyLayer());

  QuellanTile layer_without_configuration;
  // The reverse of a layer that decoded empty: a message without its configuration does not count.
  layer_without_configuration.segment = SegmentOn(header_only.arena);
  EXPECT_FALSE(layer_without_configuration.HasAnyLayer());

  QuellanTile null_generic_entry;
  // The map's operator[] inserts an entry with four null pointers. For generic layers the entry
  // itself counts, whatever it holds.
  null_generic_entry.generic_layers["Building"];
  EXPECT_TRUE(null_generic_entry.HasAnyLayer());

  QuellanTile configuration_only;
  configuration_only.foreign_traffic_signal_configuration = LayerConfig(0);
  EXPECT_TRUE(configuration_only.HasAnyLayer());
}

TEST(QuellanTileTest, MergeFillsOnlyLayersWithBothSlotsEmpty) {
  // The source covers the cases that matter to a merge: layers with both slots filled, and the
  // node layer with a configuration only. The target then holds one slot, both slots or neither
  // for the matching layers.
  auto source_arena = std::make_shared<google::protobuf::Arena>();
  QuellanTile source;
  source.arena = source_arena;
  source.segment = SegmentOn(source_arena);
  source.segment_configuration = LayerConfig(1);
  source.isa_segment = SegmentOn(source_arena);
  source.isa_segment_configuration = LayerConfig(2);
  source.node_configuration = LayerConfig(3);  // decoded empty
  source.foreign_segment = SegmentOn(source_arena);
  source.foreign_segment_configuration = LayerConfig(4);

  auto own_arena = std::make_shared<google::protobuf::Arena>();
  QuellanTile target;
  target.arena = own_arena;
  const auto own_configuration = LayerConfig(10);
  target.segment_configuration = own_configuration;  // decoded empty
  const auto own_foreign = SegmentOn(own_arena);
  target.foreign_segment = own_foreign;
  target.foreign_segment_configuration = LayerConfig(11);

  target.MergeMissingLayers(source);
  EXPECT_EQ(target.arena, own_arena);
  // (configuration, no layer) stays as it is.
  EXPECT_EQ(target.segment_configuration, own_configuration);
  EXPECT_FALSE(target.segment);
  // Neither slot: both come from the source, whatever it holds.
  EXPECT_EQ(target.isa_segment, source.isa_segment);
  EXPECT_EQ(target.isa_segment_configuration, source.isa_segment_configuration);
  EXPECT_EQ(target.node_configuration, source.node_configuration);
  EXPECT_FALSE(target.node);
  // Both held: the target keeps its own.
  EXPECT_EQ(target.foreign_segment, own_foreign);
  EXPECT_NE(target.foreign_segment_configuration, source.foreign_segment_configuration);

  QuellanTile bare;
  // A tile without an arena adopts the source's, whereas the target above kept its own.
  bare.MergeMissingLayers(source);
  EXPECT_EQ(bare.arena, source_arena);

  // The copy shares the pointers, so comparing with it shows whether merging a tile into itself
  // replaced or dropped anything.
  const QuellanTile before = target;
  target.MergeMissingLayers(target);
  EXPECT_EQ(target.isa_segment, before.isa_segment);
  EXPECT_EQ(target.generic_layers.size(), before.generic_layers.size());
}

TEST(QuellanTileTest, MergedLayersBringTheirDecodeCost) {
  DefaultSchemaDecoder decoder;
  const auto payload = RandomLayerPayload("SegmentLayer", 5);
  QuellanTile source;
  ASSERT_TRUE(decoder.Decode("Segment", payload.data(), static_cast<int>(payload.size()), LayerConfig(1), source));
  ASSERT_TRUE(source.decode_budget);
  // Has to be above zero, or the sums below would hold even if the merge charged nothing.
  const int64_t source_spent = source.decode_budget->Spent();
  ASSERT_GT(source_spent, 0);

  QuellanTile target;
  // The same payload under another name fills a different slot, so the target's segment slots are
  // still empty and the merge has something to take.
  ASSERT_TRUE(
      decoder.Decode("IsaSegment", payload.data(), static_cast<int>(payload.size()), LayerConfig(2), target));
  const auto own_budget = target.decode_budget;
  const int64_t own_spent = own_budget->Spent();
  const int64_t own_limit = own_budget->Limit();
  // A copy shares the budget, as a cached tile's copies do: the merge leaves
  // the shared one as it was.
  const QuellanTile cached = target;
  target.MergeMissingLayers(source);
  EXPECT_EQ(target.segment, source.segment);
  EXPECT_EQ(target.decode_budget->Spent(), own_spent + source_spent);
  // The limit grows by the part per byte of the merged payload alone. The fixed part already in
  // the target's limit is not added again, so merging does not widen the allowance by a full
  // budget each time.
  EXPECT_EQ(target.decode_budget->Limit(),
            own_limit + static_cast<int64_t>(payload.size()) * mervane::DecodeBudget::kElementsPerByte);
  EXPECT_EQ(cached.decode_budget->Spent(), own_spent);
  // Nothing more to take: nothing more to charge.
  const int64_t merged_spent = target.decode_budget->Spent();
  target.MergeMissingLayers(source);
  EXPECT_EQ(target.decode_budget->Spent(), merged_spent);
}

TEST(QuellanTileTest, SharedBudgetDrawsOnWhatTheTileHasLeft) {
  // Despite its name this is a bare budget and not a QuellanTile; it stands for the amount that
  // several decodes draw on.
  mervane::DecodeBudget tile;
  DefaultSchemaDecoder decoder;
  const auto payload = RandomLayerPayload("SegmentLayer", 7);
  QuellanTile first;
  // The share has to be in place before Decode, which then charges it and leaves `tile` untouched
  // until TakeBack.
  first.decode_budget = std::make_shared<mervane::DecodeBudget>(tile.Share());
  ASSERT_TRUE(decoder.Decode("Segment", payload.data(), static_cast<int>(payload.size()), LayerConfig(1), first));
  // `tile` has spent nothing yet, so the share began with the same limit, and the difference is
  // what this payload's bytes added.
  EXPECT_EQ(first.decode_budget->Limit() - tile.Limit(),
            static_cast<int64_t>(payload.size()) * mervane::DecodeBudget::kElementsPerByte);
  // Carries both the spent amount and the raised limit back. Without it, the next share would be
  // handed out as if this decode had cost nothing.
  tile.TakeBack(*first.decode_budget);
  EXPECT_EQ(tile.Spent(), first.decode_budget->Spent());
  EXPECT_EQ(tile.Limit(), first.decode_budget->Limit());
  // A share may spend only what the tile has left.
  EXPECT_EQ(tile.Share().Limit(), tile.Limit() - tile.Spent());
}

TEST(QuellanTileTest, MergeFillsGenericEntriesPointerByPointer) {
  auto arena = std::make_shared<google::protobuf::Arena>();
  // As in SegmentOn, the pointer shares the arena and does not own the message.
  std::shared_ptr<const layers::FeatureBaseLayer> feature(
      arena, google::protobuf::Arena::CreateMessage<layers::FeatureBaseLayer>(arena.get()));
  const auto attribute = LayerConfig(99);  // any message serves as an attribute layer
  const auto feature_configuration = LayerConfig(3);
  const auto attribute_configuration = LayerConfig(9);

  QuellanTile source;
  source.generic_layers["Building"] = {feature, feature_configuration, attribute, attribute_configuration};
  source.generic_layers["Water"] = {feature, feature_configuration, nullptr, nullptr};

  QuellanTile target;
  const auto own_attribute_configuration = LayerConfig(19);
  // Just one of the four pointers is set, which for an ordinary layer would be enough to keep the
  // merge from touching it.
  target.generic_layers["Building"] = {nullptr, nullptr, nullptr, own_attribute_configuration};
  target.generic_layers["Land"] = {};

  // Each null pointer of a generic entry is filled by itself, so Building ends up with three
  // pointers from the source and its own attribute configuration.
  target.MergeMissingLayers(source);
  // Building is in both tiles, Water comes from the source and Land was already in the target.
  ASSERT_EQ(target.generic_layers.size(), 3u);
  const GenericLayer& building = target.generic_layers.at("Building");
  EXPECT_EQ(building.feature_layer, feature);
  EXPECT_EQ(building.feature_layer_configuration, feature_configuration);
  EXPECT_EQ(building.attribute_layer, attribute);
  EXPECT_EQ(building.attribute_layer_configuration, own_attribute_configuration);
  EXPECT_EQ(target.generic_layers.at("Water").feature_layer, feature);
  EXPECT_FALSE(target.generic_layers.at("Land").feature_layer);
}

TEST(QuellanTileTest, LayersKeepTheirArenaAliveAfterTheTileIsGone) {
  DefaultSchemaDecoder decoder;
  const auto payload = RandomLayerPayload("SegmentLayer", 5);
  auto tile = std::make_unique<QuellanTile>();
  ASSERT_TRUE(decoder.Decode("Segment", payload.data(), payload.size(), LayerConfig(1), *tile));
  // Watches the arena without owning it; the checks at the end depend on this not adding an owner.
  std::weak_ptr<google::protobuf::Arena> probe = tile->arena;
  auto layer = tile->segment;
  // Taken while the tile still exists, to show later that the message can be read and is
  // unchanged.
  const std::string expected = layer->DebugString();

  // A copy shares every message.
  QuellanTile copy = *tile;
  EXPECT_EQ(copy.segment.get(), layer.get());
  // A merge into a tile with an arena of its own shares the source's arena.
  QuellanTile merged;
  merged.arena = std::make_shared<google::protobuf::Arena>();
  merged.MergeMissingLayers(*tile);
  EXPECT_EQ(merged.segment.get(), layer.get());

  // A move leaves the source empty.
  QuellanTile moved = std::move(*tile);
  EXPECT_FALSE(tile->arena);
  EXPECT_FALSE(tile->segment);
  EXPECT_FALSE(tile->segment_configuration);
  EXPECT_FALSE(tile->HasAnyLayer());

  // The tiles are let go one by one, so that `layer` is left as the last owner of the arena.
  tile.reset();
  moved = QuellanTile{};
  copy = QuellanTile{};
  merged = QuellanTile{};
  ASSERT_FALSE(probe.expired());
  EXPECT_EQ(layer->DebugString(), expected);
  // Dropping the last layer pointer has to free the arena; if it stayed alive, one of the copies,
  // moves or merges would have leaked a reference.
  layer.reset();
  EXPECT_TRUE(probe.expired());
}

}  // namespace
}  // namespace quellan::decoder
