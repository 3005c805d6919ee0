/*
 * Sends a payload through every row of the layer table and checks that it lands in the slots of
 * that row and of no other. RandomLayerPayload gives encoded bytes together with their source
 * message, so a decoded layer can be compared with what was written. A second table, used by
 * DecodeLayer, is checked separately: it returns a variant and fills no tile. The last test
 * decodes rows into one tile until the budget they share refuses one.
 */
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "mapsdk/decoder/DefaultSchemaDecoder.h"
#include "mapsdk/decoder/LayerPresenceCheckers.h"
#include "mapsdk/decoder/QuellanTile.h"
#include "mapsdk/decoder/VariantLayerDecoders.h"
#include "mapsdk/decoder/src/LayerMessageHeaders.h"
#include "mapsdk/decoder/tests/DecoderFixtures.h"
#include "mapsdk/packed/AggregatedMessageReader.h"
#include "mapsdk/packed/DecodeBudget.h"
#include "tests/support/PackedColumns.h"

namespace quellan::decoder {
namespace {

using google::protobuf::Message;
using google::protobuf::util::MessageDifferencer;
using test::LayerConfig;
using test::RandomLayerPayload;

// One row of the layer table, reached without a template per message type:
// the two slots of the row through plain functions.
struct Row {
  const char* name;
  // The message name without its package; kLayerPackage goes in front of it for a descriptor
  // lookup.
  const char* type;
  // Null when the slot is empty. The pointer is borrowed, so the tile or a copy of its slot has to
  // outlive it.
  const Message* (*layer)(const QuellanTile&);
  const configuration::LayerConfiguration* (*configuration)(const QuellanTile&);
};

// For member segment the row reads tile.segment and tile.segment_configuration. The lambdas
// capture nothing, so they convert to plain function pointers. The first one states its return
// type because the slots point to different message classes and the row needs their common base.
#define TESK_ROW(member, name, type)                                                         \
  Row{name, #type, [](const QuellanTile& tile) -> const Message* { return tile.member.get(); }, \
      [](const QuellanTile& tile) { return tile.member##_configuration.get(); }},
const Row kRows[] = {TESK_LAYER_TABLE(TESK_ROW)};
#undef TESK_ROW

// The final dot is part of the constant, since the type name is appended directly.
constexpr const char* kLayerPackage = "com.varnok.platform.schema.quellan.v1.layers.";

// Asks every checker and not just the one of interest, so a count of 1 shows that no other layer
// was marked present by the same decode.
int CountPresent(const std::map<std::string, LayerPresenceChecker>& checkers, const QuellanTile& tile) {
  int present = 0;
  for (const auto& [key, checker] : checkers) {
    present += checker(tile) ? 1 : 0;
  }
  return present;
}

TEST(LayerTableTest, EveryRowDecodesIntoItsOwnSlotsAndChecker) {
  DefaultSchemaDecoder decoder;
  const auto checkers = MakeLayerPresenceCheckers();
  // The count is written out by hand, here and for kRows, so that a row added or lost fails the
  // test. Both numbers change with the table.
  EXPECT_EQ(checkers.size(), 103u);
  // Map equality compares the checkers themselves, so their type needs operator==; std::function,
  // for one, could not be compared this way.
  EXPECT_EQ(MakeLayerPresenceCheckers(), checkers);
  ASSERT_EQ(std::size(kRows), 103u);
  // Each row takes the next seed, starting at 1, so a row inserted in the middle shifts the seeds
  // of those after it.
  std::uint64_t seed = 0;
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    EXPECT_TRUE(decoder.HasLayerDecoder(row.name));
    ASSERT_TRUE(checkers.contains(row.name));

    // An empty payload: present through its configuration alone.
    QuellanTile empty_tile;
    const auto config = LayerConfig(7);
    // A null pointer with size 0 is a successful decode. It sets the configuration and the arena
    // but makes no message.
    EXPECT_TRUE(decoder.Decode(row.name, nullptr, 0, config, empty_tile));
    EXPECT_EQ(row.configuration(empty_tile), config.get());
    EXPECT_EQ(row.layer(empty_tile), nullptr);
    EXPECT_TRUE(empty_tile.arena);
    EXPECT_EQ(CountPresent(checkers, empty_tile), 1);
    // The count alone does not say which layer is present, so the row's own checker is asked too.
    EXPECT_TRUE(checkers.at(row.name)(empty_tile));

    // A real payload: the slot holds the message of the row's type, as written.
    const auto payload = RandomLayerPayload(row.type, ++seed);
    ASSERT_FALSE(payload.bytes.empty());
    QuellanTile tile;
    EXPECT_TRUE(decoder.Decode(row.name, payload.data(), payload.size(), config, tile));
    EXPECT_EQ(row.configuration(tile), config.get());
    const Message* layer = row.layer(tile);
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(layer->GetDescriptor()->full_name(), kLayerPackage + std::string(row.type));
    // The message lives on the tile's arena and is freed with it, not by itself.
    EXPECT_EQ(layer->GetArena(), tile.arena.get());
    std::string difference;
    MessageDifferencer differencer;
    // The report has to be set before Compare, which fills it with the differing fields for the
    // failure message.
    differencer.ReportDifferencesToString(&difference);
    EXPECT_TRUE(differencer.Compare(*payload.source, *layer)) << difference;
    EXPECT_EQ(CountPresent(checkers, tile), 1);
  }
  // Building has an entry in the variant table but no registered decoder here. Names are
  // case-sensitive, so segment does not find Segment.
  for (const char* name : {"Building", "BuildingAttribute", "", "segment", "TrafficPatternLookup"}) {
    EXPECT_FALSE(decoder.HasLayerDecoder(name)) << name;
    EXPECT_FALSE(checkers.contains(name)) << name;
  }
}

TEST(LayerTableTest, VariantTableIsSortedWithTheNamesOfTheSchema) {
  EXPECT_EQ(kVariantLayerDecoders.size(), 130u);
  // Equal neighbours pass this check, because it fails only where an entry is smaller than the one
  // before it.
  EXPECT_TRUE(std::is_sorted(kVariantLayerDecoders.begin(), kVariantLayerDecoders.end(),
                             [](const auto& a, const auto& b) { return a.name < b.name; }));
  std::set<std::string_view> names;
  for (const auto& entry : kVariantLayerDecoders) {
    names.insert(entry.name);
    EXPECT_NE(entry.decoder, nullptr);
  }
  // 130 entries hold 127 distinct names, so some names occur more than once and an entry count is
  // not a name count.
  EXPECT_EQ(names.size(), 127u);
  for (const char* name : {"TrafficPatternLookup", "road", "RoadLayer", "", "building"}) {
    EXPECT_EQ(FindVariantLayerDecoder(name), nullptr) << name;
  }
  EXPECT_EQ(FindVariantLayerDecoder("Building"), &DecodeFeatureBaseLayerVariant);
}

// The decoded message of alternative `index`, for the alternatives below.
const Message* VariantMessage(const LayerVariant& variant, std::shared_ptr<google::protobuf::Arena>* arena) {
  // The lambda is generic because each alternative is a type of its own. It copies the arena
  // pointer out, so the returned message stays valid even if the variant goes away first.
  auto take = [arena](const auto* decoded) -> const Message* {
    if (decoded == nullptr) {
      return nullptr;
    }
    *arena = decoded->arena;
    return decoded->layer.get();
  };
  // std::get_if needs its index at compile time, hence one case per alternative. A type added to
  // the test below needs a case here, or the default returns null and the test fails.
  switch (variant.index()) {
    case 11: return take(std::get_if<11>(&variant));
    case 22: return take(std::get_if<22>(&variant));
    case 23: return take(std::get_if<23>(&variant));
    case 24: return take(std::get_if<24>(&variant));
    case 25: return take(std::get_if<25>(&variant));
    case 61: return take(std::get_if<61>(&variant));
    case 78: return take(std::get_if<78>(&variant));
    default: return nullptr;
  }
}

TEST(LayerTableTest, DecodeLayerGivesTheAlternativeOfTheMessageType) {
  struct Case {
    std::vector<const char*> names;
    const char* type;
    std::size_t index;
  };
  // Layer names that share a message type share an alternative: the four segment names all give
  // index 61. The indexes are positions in LayerVariant, so an alternative inserted earlier shifts
  // these numbers and the switch above.
  const Case cases[] = {
      {{"Segment", "IsaSegment", "ForeignSegment", "IsaForeignSegment"}, "SegmentLayer", 61},
      {{"TurnCost", "BusTurnCost", "PedestrianTurnCost", "ScooterTurnCost", "TruckTurnCost"}, "TurnCostLayer", 78},
      {{"JunctionSignAssetStyle_16x9", "JunctionSignAssetStyle_3x4", "JunctionSignAssetStyle_3x5",
        "JunctionSignAssetStyle_4x3", "JunctionSignAssetStyle_5x3", "JunctionSignFile_16x9", "JunctionSignFile_3x4",
        "JunctionSignFile_3x5", "JunctionSignFile_4x3", "JunctionSignFile_5x3"},
       "FileLayer",
       23},
      {{"Building"}, "FeatureBaseLayer", 22},
      {{"BuildingAttribute"}, "BuildingAttributeLayer", 11},
      {{"HeightGrid"}, "HeightGridLayer", 24},
      {{"SegmentIdMapping"}, "PvqSegmentIdMappingLayer", 25},
  };
  DefaultSchemaDecoder decoder;
  // The variant table does not look at the registered decoders.
  decoder.RemoveLayerDecoder("Segment");
  // Starts well above the seeds 1 to 103 of the row test, so the two tests do not use the same
  // ones.
  std::uint64_t seed = 1000;
  for (const auto& c : cases) {
    for (const char* name : c.names) {
      SCOPED_TRACE(name);
      const auto payload = RandomLayerPayload(c.type, ++seed);
      // No arena is passed in, so the decoder has to make one and hand it over with the layer.
      const auto variant = decoder.DecodeLayer(name, payload.data(), payload.size(), nullptr);
      ASSERT_TRUE(variant);
      EXPECT_EQ(variant->index(), c.index);
      std::shared_ptr<google::protobuf::Arena> arena;
      const Message* layer = VariantMessage(*variant, &arena);
      ASSERT_NE(layer, nullptr);
      EXPECT_TRUE(arena);
      EXPECT_EQ(layer->GetArena(), arena.get());
      EXPECT_TRUE(MessageDifferencer::Equals(*payload.source, *layer));
    }
  }
  const auto payload = RandomLayerPayload("SegmentLayer", 1);
  // Null data, size 0 and a negative size are each refused. This differs from Decode, where an
  // empty payload counts as a present layer.
  EXPECT_FALSE(decoder.DecodeLayer("Segment", nullptr, payload.size(), nullptr));
  EXPECT_FALSE(decoder.DecodeLayer("Segment", payload.data(), 0, nullptr));
  EXPECT_FALSE(decoder.DecodeLayer("Segment", payload.data(), -1, nullptr));
  EXPECT_FALSE(decoder.DecodeLayer("SegmentLayer", payload.data(), payload.size(), nullptr));
}

TEST(VariantLayerDecoderTest, UsesTheCallersArenaAndLeavesItAliveOnFailure) {
  DefaultSchemaDecoder decoder;
  auto arena = std::make_shared<google::protobuf::Arena>();
  // A weak pointer does not add to the use count, so it can watch the arena's lifetime without
  // extending it.
  std::weak_ptr<google::protobuf::Arena> probe = arena;
  const std::string bad(12, '\xFF');
  EXPECT_FALSE(decoder.DecodeLayer("Segment", bad.data(), static_cast<int>(bad.size()), arena));
  // A failed decode has to drop every reference it took, which leaves the caller as the sole
  // owner.
  EXPECT_EQ(arena.use_count(), 1);

  const auto payload = RandomLayerPayload("FileLayer", 9);
  EXPECT_FALSE(decoder.DecodeLayer("JunctionView", nullptr, 0, arena));
  // One variant per scope: assigning a variant of this many alternatives is
  // costly to compile.
  {
    const auto variant = decoder.DecodeLayer("JunctionSignFile_4x3", payload.data(), payload.size(), arena);
    ASSERT_TRUE(variant);
    // Access by type compiles only while DecodedLayer<FileLayer> appears exactly once in the
    // variant.
    const auto* decoded = std::get_if<DecodedLayer<layers::FileLayer>>(&*variant);
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(decoded->arena, arena);
    EXPECT_EQ(decoded->layer->GetArena(), arena.get());
    // With the caller's pointer gone, the decoded layer is what keeps the arena alive.
    arena.reset();
    EXPECT_FALSE(probe.expired());
  }
  // Leaving the scope destroyed the variant, so an arena still alive here would mean that the
  // decoder had kept a reference.
  EXPECT_TRUE(probe.expired());
}

// A payload of `type` whose first repeated message field holds as many empty
// children as one decode of the payload's size may make; empty when the type
// has no such field.
std::string EmptyChildrenJustUnderTheBudget(const google::protobuf::Descriptor& type) {
  for (int i = 0; i < type.field_count(); ++i) {
    const google::protobuf::FieldDescriptor& field = *type.field(i);
    // message_type() is null for scalar fields, which are skipped along with singular ones because
    // neither can hold many children.
    if (!field.is_repeated() || field.message_type() == nullptr) {
      continue;
    }
    const int64_t cost = mervane::internal::AggregatedMessageReader::ChildCost(field.message_type());
    const auto bytes = [&](int64_t children) {
      namespace packed = tesk::test::packed;
      return packed::Level({{field.number(), packed::MappingCount(static_cast<uint64_t>(children)) + packed::Level({})}});
    };
    int64_t children = 1;
    // The budget depends on the payload's size, and the size on how long the encoded count is, so
    // the count is fed back a few times to settle. The division rounds down, which keeps children
    // times cost within the budget it was computed from.
    for (int step = 0; step < 3; ++step) {
      children = mervane::DecodeBudget::ForPayload(static_cast<int64_t>(bytes(children).size())) / cost;
    }
    return bytes(children);
  }
  return {};
}

TEST(TileDecodeBudgetTest, LayersOfOneTileShareOneBudget) {
  // Each payload alone decodes; together they pass the tile's budget, which
  // starts with room for a few such payloads, not for each of them.
  const auto expected_passes = mervane::DecodeBudget::kSharedFixedElements / mervane::DecodeBudget::kFixedElements;
  DefaultSchemaDecoder decoder;
  QuellanTile tile;
  // The bytes are taken right after a layer's decode, as the reference for finding out whether a
  // later refusal changed it.
  struct Kept {
    const Row* row;
    const Message* layer;
    std::string bytes;
  };
  std::vector<Kept> kept;
  const Row* refused = nullptr;
  std::string refused_payload;
  std::string lines;
  for (const Row& row : kRows) {
    const auto* type =
        google::protobuf::DescriptorPool::generated_pool()->FindMessageTypeByName(std::string(kLayerPackage) + row.type);
    ASSERT_NE(type, nullptr) << row.type;
    const std::string payload = EmptyChildrenJustUnderTheBudget(*type);
    // A type without a repeated message field cannot use up the budget this way, so its row is
    // passed over.
    if (payload.empty()) {
      continue;
    }
    ::testing::internal::CaptureStderr();
    const bool ok = decoder.Decode(row.name, payload.data(), static_cast<int>(payload.size()), LayerConfig(0), tile);
    // Overwritten on each pass, so after the loop it holds just what the refused decode printed.
    lines = ::testing::internal::GetCapturedStderr();
    if (!ok) {
      refused = &row;
      refused_payload = payload;
      break;
    }
    ASSERT_NE(row.layer(tile), nullptr) << row.name;
    kept.push_back({&row, row.layer(tile), row.layer(tile)->SerializeAsString()});
  }
  ASSERT_NE(refused, nullptr);
  // Each payload uses nearly its whole allowance, a fixed part plus a part per byte. The tile
  // gains the part per byte with each decode but has its fixed part once. If that were four times
  // the fixed part of a single decode, four layers would pass and the fifth would be refused.
  EXPECT_EQ(static_cast<int64_t>(kept.size()), expected_passes);
  EXPECT_EQ(lines, "ERROR: Bad mapping, the counts exceed the number of values and children one decode may hold.\n");
  // The refused layer has a configuration but no message, the same state as after a failed parse.
  EXPECT_EQ(refused->layer(tile), nullptr);
  EXPECT_NE(refused->configuration(tile), nullptr);
  // A refused charge must not push the spent amount past the limit.
  EXPECT_LE(tile.decode_budget->Spent(), tile.decode_budget->Limit());
  // Layers decoded before the refusal keep their address and their content.
  for (const Kept& layer : kept) {
    SCOPED_TRACE(layer.row->name);
    EXPECT_EQ(layer.row->layer(tile), layer.layer);
    EXPECT_EQ(layer.layer->SerializeAsString(), layer.bytes);
  }

  // Alone, in a tile of its own, the refused payload decodes.
  QuellanTile own;
  EXPECT_TRUE(decoder.Decode(refused->name, refused_payload.data(), static_cast<int>(refused_payload.size()),
                             LayerConfig(0), own));
  EXPECT_NE(refused->layer(own), nullptr);
}

}  // namespace
}  // namespace quellan::decoder
