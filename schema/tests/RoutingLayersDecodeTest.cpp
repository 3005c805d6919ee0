// How the routing and regulation layers decode particular columns: by field
// number, in the encoding of each file's own options, wrappers and singular
// sub-messages by their counts, open enums as read, and bad input cleanly.
#include <google/protobuf/util/json_util.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "com/varnok/platform/schema/quellan/v1/layers/AdministrativeRoutingContextLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/CommercialVehicleRegulationLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/JunctionViewLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/LongTruckTurnCostLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/RoadTruckAttributeLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/SafetyCameraAttributeLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/SegmentTrafficPatternLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/SegmentTruckAttributeLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/TrafficLocationIndexLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/TrafficMessageLocationLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/TrafficPatternLookupLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/TrafficSignLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/TurnCostLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/VariableSpeedSignLayer.pb.h"
#include "schema/tests/RoutingLayersFixtures.h"

namespace com::varnok::platform::schema::quellan::v1::layers {
namespace {
// Kept apart from the helpers of the other test files built alongside.
namespace routing_layers_decode {

using namespace tesk::test::routing;
using tesk::test::packed::Deflated;
using tesk::test::packed::Level;
using tesk::test::packed::MappingPlain;
using tesk::test::packed::NativeStrings;
using tesk::test::packed::RunLength;

constexpr char kBadMapping[] = "ERROR: Bad mapping, the number of counts doesn't match the number of parents.";

struct Outcome {
  bool ok;
  std::string lines;
};

template <typename M>
Outcome Decode(M* message, const std::string& payload) {
  ::testing::internal::CaptureStderr();
  const bool ok = message->ParseColumnar(payload.data(), static_cast<int>(payload.size()));
  return {ok, ::testing::internal::GetCapturedStderr()};
}

template <typename M>
M Decoded(const std::string& payload) {
  M message;
  const Outcome outcome = Decode(&message, payload);
  EXPECT_TRUE(outcome.ok) << outcome.lines;
  EXPECT_EQ(outcome.lines, "");
  return message;
}

template <typename M>
M WireRoundTrip(const M& message) {
  M parsed;
  EXPECT_TRUE(parsed.ParseFromString(message.SerializeAsString()));
  return parsed;
}

TEST(RoutingLayersDecodeTest, ColumnsGoByFieldNumberNotDeclarationOrder) {
  // Declared local_id (2) first, host_tile_id (1) second.
  const auto segment = Decoded<TrafficMessageLocationLayer_Segment>(Level({{1, DeltaU({7})}, {2, DeltaU({9})}}));
  EXPECT_EQ(segment.host_tile_id(), 7u);
  EXPECT_EQ(segment.local_id(), 9u);

  // No field 2: a level with column 3 only fills pattern_id.
  const auto attribute = Decoded<SegmentTrafficPatternLayer_TrafficPatternAttribute>(Level({{3, RiceU({6})}}));
  EXPECT_EQ(attribute.calendar_id(), 0u);
  EXPECT_EQ(attribute.pattern_id(), 6u);

  // No field 3: a column numbered 3 is skipped and changes nothing.
  const auto range = Decoded<TrafficPatternLookupLayer_DateRange>(
      Level({{1, DeltaU({10})}, {2, FixedU({20})}, {3, NativeU({99})}, {4, FixedU({2})}, {5, FixedU({31})}}));
  EXPECT_EQ(range.from(), 10u);
  EXPECT_EQ(range.to(), 20u);
  EXPECT_EQ(range.graph_index(), 2u);
  EXPECT_EQ(range.day_of_week(), 31u);

  // No field 2 in the index layer's Country either.
  const auto country = Decoded<TrafficLocationIndexLayer_Country>(
      Level({{1, NativeU({58})}, {2, NativeU({5})}, {3, One(Level({{1, DeltaU({4})}}))}}));
  EXPECT_EQ(country.country_code(), 58u);
  ASSERT_EQ(country.location_tables_size(), 1);
  EXPECT_EQ(country.location_tables(0).number(), 4u);
}

TEST(RoutingLayersDecodeTest, WireFormWritesTheDeclaredNumbersAndTypes) {
  // local_id varint (tag 8), host_tile_id fixed32 (tag 29) after the entries.
  const auto sign_segment =
      Decoded<TrafficSignLayer_Segment>(Level({{1, DeltaU({5})}, {3, NativeF32({0x01020304})}}));
  EXPECT_EQ(sign_segment.SerializeAsString(), std::string("\x08\x05\x1d\x04\x03\x02\x01", 7));

  const auto sign = Decoded<TrafficSignLayer_TrafficSign>(Level({{2, Bools({true})}}));
  EXPECT_EQ(sign.SerializeAsString(), std::string("\x10\x01", 2));
  const auto speed_sign = Decoded<VariableSpeedSignLayer_VariableSpeedSign>(Level({{3, Bools({true})}}));
  EXPECT_EQ(speed_sign.SerializeAsString(), std::string("\x18\x01", 2));

  // fixed32 host_tile_id first (tag 13), though declared second.
  const auto location_segment =
      Decoded<TrafficMessageLocationLayer_Segment>(Level({{1, DeltaU({7})}, {2, DeltaU({9})}}));
  EXPECT_EQ(location_segment.SerializeAsString(), std::string("\x0d\x07\x00\x00\x00\x10\x09", 7));
}

TEST(RoutingLayersDecodeTest, EachFileReadsAColumnInItsOwnEncoding) {
  // virtual_cost: RLE_RICE in one file, DICTIONARY_NATIVE in the other.
  const std::vector<int64_t> costs = {0, 1000, 7};
  const auto turn = Decoded<TurnCostLayer_Node>(Level({{1, Counted(3, Level({{2, RiceU(costs)}}))}}));
  const auto long_truck =
      Decoded<LongTruckTurnCostLayer_Node>(Level({{1, Counted(3, Level({{2, DictU(costs)}}))}}));
  ASSERT_EQ(turn.turn_costs_size(), 3);
  ASSERT_EQ(long_truck.turn_costs_size(), 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(turn.turn_costs(i).virtual_cost(), static_cast<uint32_t>(costs[static_cast<size_t>(i)]));
    EXPECT_EQ(long_truck.turn_costs(i).virtual_cost(), turn.turn_costs(i).virtual_cost());
  }

  // road_type: no option in the road file, RLE_FIXED_AUTO in the segment file;
  // start_offset: a PolylineOffset in the road file, a delta-coded number in
  // the segment file.
  const auto road = Decoded<RoadTruckAttributeLayer_Attributes>(
      Level({{1, One(Level({{1, RiceU({2})}, {2, RiceU({300})}}))}, {6, NativeU({9})}}));
  const auto segment = Decoded<SegmentTruckAttributeLayer_Attributes>(Level({{1, DeltaU({300})}, {6, FixedU({9})}}));
  EXPECT_EQ(road.road_type(), common::BK1);
  EXPECT_EQ(segment.road_type(), common::BK1);
  ASSERT_TRUE(road.has_start_offset());
  EXPECT_EQ(road.start_offset().shape_point_index(), 2u);
  EXPECT_EQ(road.start_offset().shape_point_ratio(), 300u);
  EXPECT_EQ(segment.start_offset(), 300u);
}

TEST(RoutingLayersDecodeTest, WrappersArePresentByTheirCounts) {
  using Legal = AdministrativeRoutingContextLayer_LegalRequirements;
  // A child without a value column: present, holding 0.
  const auto empty = Decoded<Legal>(Level({{1, One(Level({}))}}));
  EXPECT_TRUE(empty.has_parking_side());
  EXPECT_EQ(empty.parking_side().value(), 0u);
  std::string json;
  ASSERT_TRUE(google::protobuf::util::MessageToJsonString(empty, &json).ok());
  EXPECT_EQ(json, R"({"parkingSide":{}})");

  // A count of 0: absent.
  const auto none = Decoded<Legal>(Level({{1, Counted(0, Level({}))}}));
  EXPECT_FALSE(none.has_parking_side());
  json.clear();
  ASSERT_TRUE(google::protobuf::util::MessageToJsonString(none, &json).ok());
  EXPECT_EQ(json, "{}");

  // A count of 2: one wrapper, the second value stays. The value column is
  // RLE_NATIVE, whatever the encoding written on the wrapper field.
  const auto twice = Decoded<Legal>(Level({{1, Counted(2, Level({{1, NativeU({1, 2})}}))}}));
  EXPECT_EQ(twice.parking_side().value(), 2u);

  // A drive-and-rest value of 0 is a set value.
  const auto rest = Decoded<CommercialVehicleRegulationLayer_DriveRestRegulation>(
      Level({{1, WrapU(0)}, {3, Counted(0, Level({}))}}));
  EXPECT_TRUE(rest.has_max_daily_drive_time());
  EXPECT_EQ(rest.max_daily_drive_time().value(), 0u);
  EXPECT_FALSE(rest.has_daily_rest_min());
  EXPECT_FALSE(rest.has_mid_drive_rest());
}

TEST(RoutingLayersDecodeTest, SeveralChildrenOfASingularFieldFillOneMessage) {
  // Two sign_value children: one Name decoded twice; its singular field keeps
  // the second value, its repeated field collects both.
  const std::string names = Level({
      {1, NativeU({1, 2})},
      {3, MappingPlain(1, {1, 1}) + Level({{2, Texts({"first", "second"})}})},
  });
  const auto sign = Decoded<TrafficSignLayer_TrafficSign>(Level({{9, Counted(2, names)}}));
  ASSERT_TRUE(sign.has_sign_value());
  EXPECT_EQ(sign.sign_value().name_type(), common::Name::FULL_NAME);
  ASSERT_EQ(sign.sign_value().transliterations_size(), 2);
  EXPECT_EQ(sign.sign_value().transliterations(1).text(), "second");
  EXPECT_FALSE(sign.has_pre_warning());

  const auto destination = Decoded<JunctionViewLayer_DestinationSegment>(
      Level({{5, Counted(2, Level({{3, Texts({"a.svg", "b.svg"})}}))}}));
  EXPECT_EQ(destination.junction_sign_file().file_name(), "b.svg");
  EXPECT_FALSE(destination.has_junction_view_file());

  const auto feature =
      Decoded<SafetyCameraAttributeLayer_Feature>(Level({{1, Counted(2, Level({{1, NativeU({3, 4})}}))}}));
  EXPECT_EQ(feature.attributes().camera_type(), common::SECTION_START);
}

TEST(RoutingLayersDecodeTest, OpenEnumsKeepNumbersTheyDoNotName) {
  const auto sign = WireRoundTrip(Decoded<TrafficSignLayer_TrafficSign>(Level({{3, FixedU({38})}})));
  EXPECT_EQ(static_cast<int>(sign.traffic_sign_type()), 38);
  const auto speed_sign = WireRoundTrip(Decoded<VariableSpeedSignLayer_VariableSpeedSign>(Level({{4, FixedU({4})}})));
  EXPECT_EQ(static_cast<int>(speed_sign.location()), 4);
  const auto destination = WireRoundTrip(Decoded<JunctionViewLayer_DestinationSegment>(Level({{4, FixedU({1})}})));
  EXPECT_EQ(static_cast<int>(destination.side()), 1);
  const auto camera = WireRoundTrip(Decoded<SafetyCameraAttributeLayer_Attributes>(Level({{1, NativeU({12})}})));
  EXPECT_EQ(static_cast<int>(camera.camera_type()), 12);
  const auto location = WireRoundTrip(
      Decoded<TrafficMessageLocationLayer_Location>(Level({{2, Dict(tesk::test::packed::FieldType::TYPE_ENUM, {9})}})));
  EXPECT_EQ(static_cast<int>(location.disposition()), 9);
  const auto context = WireRoundTrip(
      Decoded<AdministrativeRoutingContextLayer_AdministrativeRoutingContext>(Level({{17, NativeU({5})}})));
  EXPECT_EQ(static_cast<int>(context.speed_limit_unit()), 5);
  const auto had =
      WireRoundTrip(Decoded<AdministrativeRoutingContextLayer_HighlyAutomatedDrivingProfile>(Level({{1, WrapU(4)}})));
  EXPECT_EQ(had.move_over().value(), 4u);
}

TEST(RoutingLayersDecodeTest, AMappingForAnotherNumberOfParentsLeavesTheFieldAbsent) {
  // Two contexts; the speed_limits column counts for one parent only.
  AdministrativeRoutingContextLayer layer;
  const std::string contexts = Level({
      {1, DeltaU({1, 2})},
      {10, MappingPlain(1, {1}) + Level({{1, NativeU({130})}})},
      {16, Texts({"de", "fr"})},
  });
  const Outcome outcome = Decode(&layer, Level({{1, Counted(2, contexts)}}));
  EXPECT_NE(outcome.lines.find(kBadMapping), std::string::npos) << outcome.lines;
  EXPECT_TRUE(outcome.ok) << outcome.lines;
  ASSERT_EQ(layer.contexts_size(), 2);
  EXPECT_EQ(layer.contexts(1).id(), 2u);
  EXPECT_FALSE(layer.contexts(0).has_speed_limits());
  EXPECT_FALSE(layer.contexts(1).has_speed_limits());
  EXPECT_EQ(layer.contexts(1).language(), "fr");

  // A short mapping on a repeated scalar column: nothing is read past it.
  TrafficLocationIndexLayer_Country country;
  const std::string tables = Level({
      {1, DeltaU({4, 5})},
      {2, MappingPlain(2, {3}) + DeltaU({1, 2, 3})},
  });
  const Outcome short_tiles = Decode(&country, Level({{3, Counted(2, tables)}}));
  EXPECT_NE(short_tiles.lines.find(kBadMapping), std::string::npos) << short_tiles.lines;
  ASSERT_EQ(country.location_tables_size(), 2);
  EXPECT_EQ(country.location_tables(1).number(), 5u);
  EXPECT_EQ(country.location_tables(0).tile_ids_size(), 0);
  EXPECT_EQ(country.location_tables(1).tile_ids_size(), 0);
}

TEST(RoutingLayersDecodeTest, BadPayloadsEndCleanly) {
  // Two billion children announced in a few bytes.
  TurnCostLayer turn;
  const Outcome huge = Decode(&turn, Level({{1, Counted(2147483647, Level({}))}}));
  EXPECT_TRUE(!huge.ok || huge.lines.find("ERROR: ") != std::string::npos) << huge.lines;
  EXPECT_EQ(turn.nodes_size(), 0);
  TrafficLocationIndexLayer_LocationTable table;
  const Outcome huge_values = Decode(&table, Level({{2, Counted(2147483647, DeltaU({1}))}}));
  EXPECT_TRUE(!huge_values.ok || huge_values.lines.find("ERROR: ") != std::string::npos) << huge_values.lines;
  EXPECT_EQ(table.tile_ids_size(), 0);

  // A string column that does not inflate to the size it announces.
  JunctionViewLayer_DestinationSegment destination;
  EXPECT_FALSE(
      Decode(&destination, Level({{8, RunLength({}, Deflated(NativeStrings({"A1"}), 100))}})).ok);

  // Every prefix of a payload decodes to no more than the whole holds. (The
  // runtime ends a level where its bytes end, so some prefixes answer true.)
  const std::string whole = Level({{1, One(Level({{1, DeltaU({3})}, {16, Texts({"de"})}}))}});
  for (std::size_t cut = 0; cut < whole.size(); ++cut) {
    AdministrativeRoutingContextLayer part;
    Decode(&part, whole.substr(0, cut));
    EXPECT_LE(part.contexts_size(), 1) << cut;
  }
}

TEST(RoutingLayersDecodeTest, TextThatIsNotUtf8DecodesButDoesNotParse) {
  const std::string bad("A\xc3", 2);  // cut inside a two-byte character
  const auto destination = Decoded<JunctionViewLayer_DestinationSegment>(
      Level({{8, Texts({bad})}, {10, Counted(1, Texts({bad}))}}));
  EXPECT_EQ(destination.arrow_id(), bad);
  ASSERT_EQ(destination.sign_components_size(), 1);

  ::testing::internal::CaptureStderr();
  JunctionViewLayer_DestinationSegment parsed;
  EXPECT_FALSE(parsed.ParseFromString(destination.SerializeAsString()));
  // The JSON printer drops what is not UTF-8: its text stays valid JSON.
  std::string json;
  const auto status = google::protobuf::util::MessageToJsonString(destination, &json);
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(json, R"({"arrowId":"A","signComponents":["A"]})");
}

}  // namespace routing_layers_decode
}  // namespace
}  // namespace com::varnok::platform::schema::quellan::v1::layers
