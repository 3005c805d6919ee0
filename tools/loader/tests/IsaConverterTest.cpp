/*
 * Checks the conversion of decoded ISA tile layers into a GeoJSON FeatureCollection. IsaTile holds
 * the six protobuf layers; a test fills them, Entries() wraps copies as a load result, and
 * IsaConvert() runs the converter on it, by default for one fixed tile. Segments, geometries and
 * attributes belong together by index, so these layers must grow in step unless a test wants a
 * gap. Nodes are matched by position instead and supply the start flag.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/support/LogCapture.h"
#include "tools/loader/AreaTileKeys.h"
#include "tools/loader/ISADataToGeoJsonConverter.h"
#include "tools/loader/tests/LoaderTestSupport.h"
#include "tools/loader/tests/RefusingEachAllocation.h"

namespace {

using nlohmann::json;
using sorv::maps::ulvo::ISADataToGeoJsonConverter;
using sorv::maps::ulvo::TileLoadResponse;
using sorv::maps::ulvo::TileLoadResult;
using sorv::maps::ulvo::test::ConfigurationWithBits;
using sorv::maps::ulvo::test::DecodedEntry;
using sorv::maps::ulvo::test::MakeEntry;
using sorv::maps::ulvo::test::Successful;
using tesk::geo::TileKey;
using Isa = ISADataToGeoJsonConverter;
namespace common = com::varnok::platform::schema::quellan::v1::layers::common;

// Adds one part to a segment that must already exist in the geometry layer. Values alternate x, y
// and are passed on unchecked, so an odd count is possible.
void AddPart(Isa::SegmentGeometryLayer& layer, int segment, std::initializer_list<std::uint32_t> xy) {
  auto* part = layer.mutable_segments(segment)->add_parts();
  for (const std::uint32_t value : xy) {
    part->mutable_geometry()->add_xy_coords(value);
  }
}

// The six ISA layers; segments and foreign segments added by the tests.
struct IsaTile {
  // Grows the three parallel layers by one entry each, so the returned index is valid in all of
  // them. The geometry has no parts and the attribute entry is empty until a test fills them.
  int AddSegment(std::uint32_t local_id, std::uint32_t host_tile_id) {
    auto* segment = segments.add_segments();
    segment->set_local_id(local_id);
    segment->set_meter_length(local_id * 10);
    segment->set_host_tile_id(host_tile_id);
    geometries.add_segments();
    attributes.add_segments();
    return segments.segments_size() - 1;
  }
  // The order matters: tests replace or erase entries by position, from 0 for the segments to 5
  // for the nodes. DecodedEntry copies the message, so changes made to the tile afterwards do not
  // reach a result taken earlier. Both geometry layers get the same coordinate bits.
  TileLoadResult Entries(std::uint32_t bits = 24) const {
    return {DecodedEntry("IsaSegment", segments), DecodedEntry("IsaSegmentAttribute", attributes),
            DecodedEntry("IsaSegmentGeometry", geometries, ConfigurationWithBits(bits)),
            DecodedEntry("IsaForeignSegmentGeometry", foreign_geometries, ConfigurationWithBits(bits)),
            DecodedEntry("IsaForeignSegment", foreign_segments), DecodedEntry("IsaNode", nodes)};
  }
  Isa::SegmentLayer segments;
  Isa::SegmentAttributeLayer attributes;
  Isa::SegmentGeometryLayer geometries;
  Isa::SegmentGeometryLayer foreign_geometries;
  Isa::SegmentLayer foreign_segments;
  Isa::NodeLayer nodes;
};

// 6000 is the row and 13000 the column at level 14; TileToTileId takes the column first.
const TileKey kIsaTile(6000, 13000, 14);

json IsaConvert(const TileLoadResult& entries, const TileKey& key = kIsaTile) {
  std::ostringstream err;
  return Isa(err).Convert(Successful(entries), key);
}

std::string IsaErrorOf(const TileLoadResult& entries) {
  try {
    IsaConvert(entries);
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "no error";
}

TEST(IsaConverterTest, SegmentFeatureWithCoordinatesAndNode) {
  IsaTile tile;
  const int first = tile.AddSegment(7, 389114729);
  // The fifth value has no partner and is dropped, leaving two points.
  AddPart(tile.geometries, first, {512, 256, 600, 300, 9});
  AddPart(tile.geometries, first, {600, 300, 700, 400});
  tile.AddSegment(8, 389114729);
  // A node at the second part's first point names the first segment; one at
  // a last point is never consulted.
  tile.nodes.add_segments()->set_local_id(99);
  // Entry 1 of the node layer's own segment list. An end's segment_index counts in this list, not
  // in tile.segments, where index 1 is segment 8; the local id and host tile stored here then lead
  // to the first segment.
  auto* named = tile.nodes.add_segments();
  named->set_local_id(7);
  named->set_host_tile_id(389114729);
  auto* node = tile.nodes.add_nodes();
  node->set_x(600);
  node->set_y(300);
  auto* end = node->add_connected_segments();
  end->set_segment_index(1);
  end->set_is_segment_start(true);
  auto* last = tile.nodes.add_nodes();
  last->set_x(700);
  last->set_y(400);
  last->add_connected_segments()->set_segment_index(1);

  const json collection = IsaConvert(tile.Entries());
  ASSERT_EQ(collection["features"].size(), 2U);
  const json& feature = collection["features"][0];
  // With 24 bits at level 14 a tile spans 2^10 = 1024 units and covers 360/16384 degrees.
  // Longitude is (13000 + 512/1024) * 360/16384 - 180, latitude (6000 + 256/1024) * 360/16384 -
  // 90.
  EXPECT_EQ(feature["geometry"]["coordinates"][0], json::parse("[105.655517578125, 41.8414306640625]"));
  // Two points from each part; the shared point 600, 300 stays in twice, since parts are joined
  // without removing duplicates.
  EXPECT_EQ(feature["geometry"]["coordinates"].size(), 4U);
  EXPECT_EQ(feature["geometry"]["coordinates"][1], feature["geometry"]["coordinates"][2]);
  const json& properties = feature["properties"];
  EXPECT_EQ(properties["tile_id"], sorv::maps::ulvo::TileToTileId(13000, 6000, 14));
  EXPECT_EQ(properties["local_id"], 7);
  EXPECT_EQ(properties["length"], 70);
  EXPECT_EQ(properties["host_tile_id"], 389114729U);
  EXPECT_EQ(properties["is_segment_start"], true);
  EXPECT_EQ(properties["attributes"], json::array());
  // This segment has no points that a node could match, so the flag is absent and not false.
  EXPECT_FALSE(collection["features"][1]["properties"].contains("is_segment_start"));
  EXPECT_EQ(collection["features"][1]["geometry"]["coordinates"], json::array());
}

TEST(IsaConverterTest, ForeignSegmentsComeFirstWithoutAttributes) {
  IsaTile tile;
  tile.AddSegment(1, 5);
  auto* foreign = tile.foreign_segments.add_segments();
  foreign->set_local_id(2);
  // AddSegment leaves the foreign layers alone, so their geometry entry is added by hand, at the
  // same index 0 as the foreign segment.
  tile.foreign_geometries.add_segments();
  AddPart(tile.foreign_geometries, 0, {0, 0});
  const json collection = IsaConvert(tile.Entries());
  ASSERT_EQ(collection["features"].size(), 2U);
  EXPECT_EQ(collection["features"][0]["properties"]["local_id"], 2);
  EXPECT_FALSE(collection["features"][0]["properties"].contains("attributes"));
  EXPECT_EQ(collection["features"][1]["properties"]["local_id"], 1);
}

// A few fields are set and the others keep their defaults, which are written out too: 34 keys are
// expected. The route levels are set and still must not appear.
TEST(IsaConverterTest, AttributeObject) {
  Isa::Attributes attributes;
  attributes.set_start_offset(5);
  attributes.set_travel_direction(common::BOTH);
  // 49 = 32 + 16 + 1, three flags. The expected names put TRUCKS (32) before PEDESTRIANS (16), so
  // the list does not follow the order of the bits.
  attributes.set_access(49);
  // Numbers cast into enums end in different ways: functional class 42 becomes an empty string,
  // built-up area 9 becomes UNKNOWN, and speed limit source 7 stays a number.
  attributes.set_functional_class(static_cast<common::FunctionalClass>(42));
  attributes.set_physical(513);
  attributes.set_built_up_area(static_cast<common::BuiltUpArea>(9));
  attributes.set_forward_speed_limit_source(static_cast<common::SpeedLimitSource>(7));
  attributes.add_route_levels(static_cast<common::RouteLevel>(1));
  auto* situation = attributes.add_special_speed_situations();
  situation->set_special_speed_type(common::SpecialSpeedSituation::SCHOOL);
  situation->set_special_speed_limit(30);
  situation->add_applies_during("*(M1)+(d1)(d2)");
  situation->add_applies_during("(h8){h10}");
  auto* fee = attributes.add_usage_fee_required();
  fee->set_toll_feature_type(common::UsageFeeRequired::BRIDGE);
  fee->set_applies_to(1);
  fee->set_toll_system_id(4);
  auto* zone = attributes.add_environmental_zone();
  zone->set_environmental_zone_id(11);
  zone->set_applies_to(32);
  auto* restriction = attributes.add_access_restrictions();
  restriction->set_applies_to(512);
  restriction->add_applies_during("(h8)");
  restriction->add_seasonal_applies_during("(M3)");

  const json object = Isa::AttributesToJson(attributes);
  EXPECT_EQ(object.size(), 34U);
  EXPECT_FALSE(object.contains("route_levels"));
  EXPECT_EQ(object["start_offset"], 5);
  EXPECT_EQ(object["travel_direction"], "BOTH");
  EXPECT_EQ(object["access"], json::parse(R"j(["AUTOMOBILES","TRUCKS","PEDESTRIANS"])j"));
  EXPECT_EQ(object["functional_class"], "");
  // 513 = 512 + 1 has two bits set but only one name is listed; raw keeps the full number. A mask
  // of 0 still yields an object, with is_empty true.
  EXPECT_EQ(object["physical"], json::parse(R"j({"active":["BOAT_FERRY"],"is_empty":false,"raw":513})j"));
  EXPECT_EQ(object["local_road"], json::parse(R"j({"active":[],"is_empty":true,"raw":0})j"));
  EXPECT_EQ(object["road_divider"], "ROAD_DIVIDER_UNKNOWN");
  EXPECT_EQ(object["built_up_area"], "UNKNOWN");
  EXPECT_EQ(object["forward_speed_limit_source"], 7);
  // The raw condition texts are kept beside the readable ones, in the same order. The second reads
  // just 8:00: its {h10} part shows only in the raw text.
  EXPECT_EQ(object["special_speed_situations"], json::parse(R"j([{"special_speed_type":"SCHOOL",
      "special_speed_limit":30,"applies_during":["*(M1)+(d1)(d2)","(h8){h10}"],
      "applies_during_readable":["(Jan AND (Mon OR Tue))","8:00"]}])j"));
  EXPECT_EQ(object["usage_fee_required"], json::parse(R"j([{"toll_feature_type":"BRIDGE",
      "relative_direction":"RELATIVE_DIRECTION_UNKNOWN","applies_to":["AUTOMOBILES"],"applies_during":[],
      "toll_system_id":4}])j"));
  EXPECT_EQ(object["environmental_zone_conditions"],
            json::parse(R"j([{"environmental_zone_id":11,"applies_to":["TRUCKS"]}])j"));
  EXPECT_EQ(object["access_restrictions"], json::parse(R"j([{"applies_to":["MOTORCYCLES"],
      "applies_during":["(h8)"],"seasonal_applies_during":["(M3)"]}])j"));
  EXPECT_EQ(Isa::RoadUsageMaskToJson(1024 + 2),
            json::parse(R"j({"active":["CONTROLLED_ACCESS"],"is_empty":false,"raw":1026})j"));
}

TEST(IsaConverterTest, RequiredLayersAndConfigurations) {
  IsaTile tile;
  TileLoadResult without_geometry = tile.Entries();
  without_geometry.erase(without_geometry.begin() + 2);
  EXPECT_EQ(IsaErrorOf(without_geometry), "Required layer not found: IsaSegmentGeometry");
  EXPECT_EQ(IsaErrorOf({}), "Required layer not found: IsaSegmentGeometry");

  // Both geometries carry 0 bits here, and the foreign one is then removed by its position 3. The
  // error names the missing layer, not the bit count.
  TileLoadResult zero_bits = tile.Entries(0);
  zero_bits.erase(zero_bits.begin() + 3);
  EXPECT_EQ(IsaErrorOf(zero_bits), "Required layer not found: IsaForeignSegmentGeometry");

  // Neither geometry has a configuration: two lines, L = 0, and without
  // segments nothing needs coordinates.
  TileLoadResult unconfigured = tile.Entries();
  unconfigured[2] = DecodedEntry("IsaSegmentGeometry", tile.geometries);
  unconfigured[3] = DecodedEntry("IsaForeignSegmentGeometry", tile.foreign_geometries);
  std::ostringstream err;
  // Built directly, since IsaConvert drops what the converter prints.
  const json empty = Isa(err).Convert(Successful(unconfigured), kIsaTile);
  EXPECT_EQ(err.str(), "Layer has no configuration\nLayer has no configuration\n");
  EXPECT_EQ(empty, json::parse(R"j({"features":[],"type":"FeatureCollection"})j"));

  // Only the foreign geometry's bits are set: they are used.
  TileLoadResult foreign_bits = tile.Entries(0);
  foreign_bits[3] = DecodedEntry("IsaForeignSegmentGeometry", tile.foreign_geometries, ConfigurationWithBits(24));
  // Filled after Entries(0) took its copies, so entries 0, 1 and 2 have to be made again below.
  tile.AddSegment(1, 1);
  AddPart(tile.geometries, 0, {512, 256});
  foreign_bits[0] = DecodedEntry("IsaSegment", tile.segments);
  foreign_bits[1] = DecodedEntry("IsaSegmentAttribute", tile.attributes);
  foreign_bits[2] = DecodedEntry("IsaSegmentGeometry", tile.geometries, ConfigurationWithBits(0));
  EXPECT_EQ(IsaConvert(foreign_bits)["features"][0]["geometry"]["coordinates"][0],
            json::parse("[105.655517578125, 41.8414306640625]"));
}

// Segment 1 is complete, segment 2 loses its attributes, and segment 3 loses both geometry and
// attributes. Each is counted once: segment 3 already falls out at the geometry, so the attribute
// message also says 1.
TEST(IsaConverterTest, ShortParallelLayersAndBadNodeIndexesAreSkipped) {
  IsaTile tile;
  tile.AddSegment(1, 1);
  tile.AddSegment(2, 1);
  tile.AddSegment(3, 1);
  AddPart(tile.geometries, 0, {1, 1});
  tile.geometries.mutable_segments()->RemoveLast();  // segment 3 has no geometry
  tile.attributes.mutable_segments()->RemoveLast();
  tile.attributes.mutable_segments()->RemoveLast();  // segment 2 has no attributes
  tile.foreign_segments.add_segments()->set_local_id(4);  // no foreign geometry
  auto* node = tile.nodes.add_nodes();
  node->set_x(1);
  node->set_y(1);
  // The node lies on segment 1's only point, but index 5 is past the end of an empty list. Only
  // the start flag is lost; the segment is still converted.
  node->add_connected_segments()->set_segment_index(5);  // the node layer has no segments

  tesk::test::LogCapture log;
  const json collection = IsaConvert(tile.Entries());
  ASSERT_EQ(collection["features"].size(), 1U);
  EXPECT_EQ(collection["features"][0]["properties"]["local_id"], 1);
  EXPECT_FALSE(collection["features"][0]["properties"].contains("is_segment_start"));
  EXPECT_TRUE(log.Contains("Skip 1 segments of IsaForeignSegment without an entry in IsaForeignSegmentGeometry"));
  EXPECT_TRUE(log.Contains("Skip 1 segments of IsaSegment without an entry in IsaSegmentGeometry"));
  EXPECT_TRUE(log.Contains("Skip 1 segments of IsaSegment without an entry in IsaSegmentAttribute"));
  EXPECT_TRUE(log.Contains("Ignore 1 IsaNode segment ends whose segment_index names no segment"));

  // Without a node layer at all the segments still convert.
  TileLoadResult no_nodes = tile.Entries();
  no_nodes.pop_back();
  EXPECT_EQ(IsaConvert(no_nodes)["features"].size(), 1U);
  // An entry without a decoded layer counts as an absent layer.
  TileLoadResult no_segments = tile.Entries();
  // Unlike a missing geometry layer, missing segments are no error: the result is an empty
  // collection.
  no_segments[0] = MakeEntry("IsaSegment", nullptr);
  EXPECT_EQ(IsaConvert(no_segments)["features"].size(), 0U);
}

TEST(IsaConverterTest, BitCountsBelowTheTileLevelAreRefused) {
  IsaTile tile;
  tile.AddSegment(1, 1);
  AddPart(tile.geometries, 0, {1, 1});
  // The tile level is 14, so 13 bits are too few to tell such tiles apart. 46 is one above 45,
  // which is still accepted below, and 0xFFFFFFFF would become -1 in a signed 32-bit int.
  for (const std::uint32_t bits : {13U, 46U, 0xFFFFFFFFU}) {
    SCOPED_TRACE(bits);
    EXPECT_EQ(IsaErrorOf(tile.Entries(bits)).rfind("Invalid world coordinate bits: ", 0), 0U);
  }
  EXPECT_EQ(IsaConvert(tile.Entries(45))["features"].size(), 1U);
}

// A conversion that runs out of memory at any allocation throws bad_alloc
// and leaves nothing behind whose destructor allocates: the tile fails
// whole and the process goes on.
TEST(IsaConverterTest, RunningOutOfMemoryAnywhereFailsTheConversion) {
  IsaTile tile;
  const int segment = tile.AddSegment(7, 389114729);
  AddPart(tile.geometries, segment, {512, 256, 600, 300, 700, 400});
  auto* attributes = tile.attributes.mutable_segments(segment)->add_attributes();
  attributes->set_access(49);
  attributes->set_physical(513);
  auto* restriction = attributes->add_access_restrictions();
  restriction->set_applies_to(512);
  restriction->add_applies_during("(h8)");
  auto* situation = attributes->add_special_speed_situations();
  situation->add_applies_during("(h8){h10}");
  tile.foreign_segments.add_segments()->set_local_id(3);
  tile.foreign_geometries.add_segments();
  AddPart(tile.foreign_geometries, 0, {1, 2, 3, 4});
  // Response, stream and converter are made before the refusals begin, so that they strike the
  // conversion and not its set-up.
  const TileLoadResponse response = Successful(tile.Entries());
  std::ostringstream err;
  const Isa converter(err);
  const json clean = converter.Convert(response, kIsaTile);
  ASSERT_EQ(clean["features"].size(), 2U);

  const std::size_t thrown = sorv::maps::ulvo::test::RunsThrownRefusingEachAllocation(
      clean, [&] { return converter.Convert(response, kIsaTile); });
  // A low count would mean that the refusals never got beyond the first steps of the conversion.
  EXPECT_GT(thrown, 100U);
}

}  // namespace
