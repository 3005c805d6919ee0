/*
 * Checks how a tile's four road layers become one GeoJSON FeatureCollection, and which error text
 * comes out when they cannot. RoadTile builds the layers as messages, a test alters them, and
 * Entries wraps them as the load result that Convert reads. The converter pairs the layers by
 * index, so road i of each layer describes the same road and the counts must agree. Further tests
 * take the coordinate arithmetic and the flag names alone, and refuse memory at each allocation of
 * a conversion.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/support/LogCapture.h"
#include "tools/loader/RoadDataToGeoJsonConverter.h"
#include "tools/loader/RoadFlagNames.h"
#include "tools/loader/tests/LoaderTestSupport.h"
#include "tools/loader/tests/RefusingEachAllocation.h"

namespace {

using nlohmann::json;
using sorv::maps::ulvo::AccessFlagsToJson;
using sorv::maps::ulvo::LocalRoadFlagsToJson;
using sorv::maps::ulvo::PhysicalFlagsToText;
using sorv::maps::ulvo::RoadDataToGeoJsonConverter;
using sorv::maps::ulvo::RoadUsageFlagsToJson;
using sorv::maps::ulvo::TileLoadResponse;
using sorv::maps::ulvo::TileLoadResult;
using sorv::maps::ulvo::test::ConfigurationWithBits;
using sorv::maps::ulvo::test::DecodedEntry;
using sorv::maps::ulvo::test::EncodedEntry;
using sorv::maps::ulvo::test::FailedEntry;
using sorv::maps::ulvo::test::Successful;
using tesk::geo::TileKey;
using Road = RoadDataToGeoJsonConverter;

// Turns a conversion's std::runtime_error into its text, so that a test can compare it. Other
// exceptions, such as std::bad_alloc, pass through and fail the test. A conversion that succeeds
// answers "no error", which then shows up in the failed comparison.
std::string RoadErrorOf(const TileLoadResponse& response) {
  try {
    Road().Convert(response, TileKey(0, 0, 14));
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "no error";
}

// Four parallel layers of `count` roads, road i with id 100 + i.
struct RoadTile {
  explicit RoadTile(int count) {
    for (int i = 0; i < count; ++i) {
      roads.add_roads()->set_local_id(static_cast<std::uint32_t>(100 + i));
      names.add_roads();
      geometries.add_roads();
      attributes.add_roads();
    }
  }
  // Tests replace entries by position, so the order matters: 0 is RoadName, 1 Road, 2
  // RoadGeometry, 3 RoadAttribute. The coordinate bits travel in the configuration of the geometry
  // entry alone.
  TileLoadResult Entries(std::uint32_t bits = 24) const {
    return {DecodedEntry("RoadName", names), DecodedEntry("Road", roads),
            DecodedEntry("RoadGeometry", geometries, ConfigurationWithBits(bits)),
            DecodedEntry("RoadAttribute", attributes)};
  }
  Road::RoadLayer roads;
  Road::RoadNameLayer names;
  Road::RoadGeometryLayer geometries;
  Road::RoadAttributeLayer attributes;
};

TEST(RoadConverterTest, CoordinatesFromTheTileCorner) {
  Road::LineString line;
  // Values are read in pairs, x then y; the fifth has no partner and adds no point.
  for (const std::uint32_t value : {0U, 0U, 1024U, 1024U, 7U}) {
    line.add_xy_coords(value);
  }
  // With 24 bits one unit is 360 / 2^24 degrees on both axes, so 1024 units are 0.02197265625
  // degrees, counted from -180 and -90.
  const json geometry = Road::LineStringToGeometry(line, TileKey(0, 0, 14), 24);
  EXPECT_EQ(geometry, json::parse(R"({"type":"LineString",
                                      "coordinates":[[-180.0,-90.0],[-179.97802734375,-89.97802734375]]})"));
  // A tile key of another level is still offset as a level-14 tile.
  const json other_level = Road::LineStringToGeometry(line, TileKey(1, 1, 20), 24);
  // At 24 bits a level-14 tile is 2^24 / 2^14 = 1024 units wide, so tile 1 starts where the point
  // 1024 of tile 0 lies. A level-20 tile would be 16 units wide.
  EXPECT_EQ(other_level["coordinates"][0], json::parse("[-179.97802734375,-89.97802734375]"));
}

TEST(RoadConverterTest, BitSetNames) {
  EXPECT_EQ(PhysicalFlagsToText(2 + 64), "BRIDGE, TUNNEL");
  EXPECT_EQ(PhysicalFlagsToText(1024), "");
  // Zero has a name of its own, whereas a value whose bits have no names gives an empty text.
  EXPECT_EQ(PhysicalFlagsToText(0), "PHYSICAL_EMPTY");
  EXPECT_EQ(AccessFlagsToJson(1 + 16 + 32), json::parse(R"(["AUTOMOBILES","TRUCKS","PEDESTRIANS"])"));
  EXPECT_EQ(AccessFlagsToJson(4 + 8 + 64 + 1024), json::array());
  EXPECT_EQ(RoadUsageFlagsToJson(1 + 512), json::parse(R"(["CARPOOL_ROAD","PUBLIC_ACCESS"])"));
  // One of the two bits has no name and is dropped without an error.
  EXPECT_EQ(LocalRoadFlagsToJson(4 + 8), json::parse(R"(["POI_ACCESS"])"));
}

TEST(RoadConverterTest, OneRoadWithNamesAttributesAndGeometry) {
  tesk::test::LogCapture log;
  RoadTile tile(1);
  auto* street = tile.names.mutable_roads(0)->add_street_names();
  street->set_language("zh");
  street->set_full_name("中山北路");
  for (const char* number : {"1", "2A"}) {
    auto* route = tile.names.mutable_roads(0)->add_route_numbers();
    route->set_language("en");
    route->set_number(number);
  }
  tile.attributes.mutable_roads(0)->add_attributes();  // every field at its default
  auto* set = tile.attributes.mutable_roads(0)->add_attributes();
  // The ratio is left unset and still prints as 0, while the attribute set above, which has no
  // offset at all, prints no start_offset key.
  set->mutable_start_offset()->set_shape_point_index(3);
  // 9 has no name in the enum and prints as an empty string; the default value prints as
  // FUNCTIONAL_CLASS_UNKNOWN.
  set->set_functional_class(static_cast<com::varnok::platform::schema::quellan::v1::layers::common::FunctionalClass>(9));
  set->set_travel_direction(com::varnok::platform::schema::quellan::v1::layers::common::FORWARD);
  set->set_z_level(-2);
  set->set_physical(2);
  tile.geometries.mutable_roads(0)->mutable_geometry()->add_xy_coords(1024);
  tile.geometries.mutable_roads(0)->mutable_geometry()->add_xy_coords(0);

  const json collection = Road().Convert(Successful(tile.Entries()), TileKey(0, 0, 14));
  const json expected = json::parse(R"({"type":"FeatureCollection","features":[{"type":"Feature",
    "geometry":{"type":"LineString","coordinates":[[-179.97802734375,-90.0]]},
    "properties":{"local_id":100,
      "street_names":[{"language":"zh","full_name":"中山北路"}],
      "route_numbers":[{"language":"en","number":"1"},{"language":"en","number":"2A"}],
      "attributes":[
        {"access":[],"administrative_road_context_id":0,"functional_class":"FUNCTIONAL_CLASS_UNKNOWN",
         "has_polygonal_geometry":false,"local_road":[],"min_zoom_level":0,"physical":"PHYSICAL_EMPTY",
         "road_usage":[],"state_code":"","travel_direction":"RELATIVE_DIRECTION_UNKNOWN","truck_toll":false,
         "under_construction":false,"z_level":0},
        {"access":[],"administrative_road_context_id":0,"functional_class":"",
         "has_polygonal_geometry":false,"local_road":[],"min_zoom_level":0,"physical":"BRIDGE",
         "road_usage":[],"start_offset":{"shape_point_index":3,"shape_point_ratio":0},"state_code":"",
         "travel_direction":"FORWARD","truck_toll":false,"under_construction":false,"z_level":-2}]}}]})");
  EXPECT_EQ(collection, expected);
  EXPECT_TRUE(log.Contains("[INFO] RoadDataToGeoJsonConverter - 开始转换 GeoJson..."));
  EXPECT_TRUE(log.Contains("[INFO] RoadDataToGeoJsonConverter - 完成转换 GeoJson..."));
}

TEST(RoadConverterTest, MissingMismatchedOrUncastLayers) {
  RoadTile tile(1);
  EXPECT_EQ(RoadErrorOf(Successful({})), "Required layer not found: Road");
  // A response that failed as a whole reads like one without layers: the lookup of Road is the
  // first to fail.
  EXPECT_EQ(RoadErrorOf(TileLoadResponse(tesk::quellan::datastore::Error::kNotFound)),
            "Required layer not found: Road");
  TileLoadResult without_name = tile.Entries();
  without_name.erase(without_name.begin());
  EXPECT_EQ(RoadErrorOf(Successful(without_name)), "Required layer not found: RoadName");

  TileLoadResult encoded = tile.Entries();
  // The layer is found by name in this case and the next two, but its data is still encoded, of
  // another message type, or null. All three end in the same cast error.
  encoded[0] = EncodedEntry("RoadName");
  EXPECT_EQ(RoadErrorOf(Successful(encoded)), "Failed to cast one or more layer data pointers.");
  TileLoadResult wrong_type = tile.Entries();
  wrong_type[1] = DecodedEntry("Road", tile.names);
  EXPECT_EQ(RoadErrorOf(Successful(wrong_type)), "Failed to cast one or more layer data pointers.");
  TileLoadResult no_layer = tile.Entries();
  no_layer[2] = sorv::maps::ulvo::test::MakeEntry("RoadGeometry", nullptr);
  EXPECT_EQ(RoadErrorOf(Successful(no_layer)), "Failed to cast one or more layer data pointers.");

  // One geometry too many. The counts are checked before the conversion logs its start, so neither
  // the start nor the end line may appear.
  tile.geometries.add_roads();
  tesk::test::LogCapture log;
  EXPECT_EQ(RoadErrorOf(Successful(tile.Entries())),
            "Layer road count mismatch: RoadLayer=1, RoadNameLayer=1, RoadGeometryLayer=2, RoadAttributeLayer=1");
  EXPECT_FALSE(log.Contains("GeoJson..."));
}

TEST(RoadConverterTest, LayersWithoutDataHoldNoRoads) {
  using tesk::quellan::datastore::Error;
  TileLoadResult none;
  for (const char* name : {"Road", "RoadAttribute", "RoadGeometry", "RoadName"}) {
    // kNoContent stands for a layer of zero roads, so four of them agree in count and give an
    // empty collection.
    none.push_back(FailedEntry(name, Error::kNoContent));
  }
  EXPECT_EQ(Road().Convert(Successful(none), TileKey(0, 0, 14)),
            json::parse(R"({"type":"FeatureCollection","features":[]})"));

  // Roads whose names have no data cannot be paired; a layer that could not
  // be loaded is no empty layer.
  RoadTile tile(1);
  TileLoadResult unnamed = tile.Entries();
  unnamed[0] = FailedEntry("RoadName", Error::kNoContent);
  EXPECT_EQ(RoadErrorOf(Successful(unnamed)),
            "Layer road count mismatch: RoadLayer=1, RoadNameLayer=0, RoadGeometryLayer=1, RoadAttributeLayer=1");
  TileLoadResult failed = none;
  // Position 2 of this list is RoadGeometry too. Any error but kNoContent would hide roads if it
  // were read as an empty layer; kInvalidData therefore has to fail the conversion.
  failed[2] = FailedEntry("RoadGeometry", Error::kInvalidData);
  EXPECT_EQ(RoadErrorOf(Successful(failed)), "Failed to cast one or more layer data pointers.");
}

TEST(RoadConverterTest, BitCountsWithoutMeaningAreRefusedOnlyForPoints) {
  RoadTile tile(2);
  // Roads without points convert whatever the bit count.
  EXPECT_EQ(Road().Convert(Successful(tile.Entries(0)), TileKey(0, 0, 14))["features"].size(), 2U);
  tile.geometries.mutable_roads(1)->mutable_geometry()->add_xy_coords(1);
  tile.geometries.mutable_roads(1)->mutable_geometry()->add_xy_coords(2);
  // A tile starts at its index times 2^(bits - 14) units. 13 bits would make that exponent
  // negative, and 46 would make it 32, past the width of a 32-bit value.
  for (const std::uint32_t bits : {0U, 13U, 46U, 4000000000U}) {
    SCOPED_TRACE(bits);
    EXPECT_EQ(RoadErrorOf(Successful(tile.Entries(bits))).rfind("Invalid world coordinate bits: ", 0), 0U);
  }
  // The largest meaningful count keeps the unsigned 32-bit sum.
  const json wrapped = Road().Convert(Successful(tile.Entries(45)), TileKey(1, 1, 14));
  // With 45 bits tile 1 starts at 2^31 = 2147483648, and the point's x of 1 is added to it, which
  // still fits 32 unsigned bits. The comparison is exact, so the order of the floating-point
  // operations counts.
  EXPECT_EQ(wrapped["features"][1]["geometry"]["coordinates"][0][0], 1.0 * 360 / (1ULL << 45) * (2147483648ULL + 1) - 180);
}

// As for the ISA converter: out of memory anywhere fails the conversion
// with bad_alloc, and nothing left behind allocates as it is destroyed.
TEST(RoadConverterTest, RunningOutOfMemoryAnywhereFailsTheConversion) {
  RoadTile tile(2);
  for (int i = 0; i < 2; ++i) {
    auto* street = tile.names.mutable_roads(i)->add_street_names();
    street->set_language("en");
    street->set_full_name("North Road");
    tile.names.mutable_roads(i)->add_route_numbers()->set_number("2A");
    auto* attributes = tile.attributes.mutable_roads(i)->add_attributes();
    // 49 is 1 + 16 + 32, three named access flags, so the list of names has to grow during the
    // conversion.
    attributes->set_access(49);
    attributes->mutable_start_offset()->set_shape_point_index(1);
    for (const std::uint32_t value : {512U, 256U, 600U, 300U}) {
      tile.geometries.mutable_roads(i)->mutable_geometry()->add_xy_coords(value);
    }
  }
  // The response and the clean result are made before any refusal starts, so the refused
  // allocations are those of Convert. The same converter serves every run, so state left by a
  // failed run would show in a later one.
  const TileLoadResponse response = Successful(tile.Entries());
  const Road converter;
  const json clean = converter.Convert(response, TileKey(0, 0, 14));
  ASSERT_EQ(clean["features"].size(), 2U);
  const std::size_t thrown = sorv::maps::ulvo::test::RunsThrownRefusingEachAllocation(
      clean, [&] { return converter.Convert(response, TileKey(0, 0, 14)); });
  // Guards against a run in which the refusals never reach the converter: the helper would then
  // return 0 and the test would prove nothing.
  EXPECT_GT(thrown, 50U);
}

}  // namespace
