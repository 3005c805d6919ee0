// Every top-level routing and regulation layer decoded from a payload written
// column by column, every field of the layer's own messages set, and printed
// as the loader prints raw JSON.
#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/util/json_util.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "mapsdk/packed/MervaneMessage.h"
#include "schema/tests/RoutingLayersFixtures.h"
#include "schema/tests/support/SameJson.h"
#include "tests/support/PackedTreeWriter.h"
#include "tests/support/RandomPackedTree.h"

namespace tesk::test::routing {
namespace {

using google::protobuf::Message;
using packed::Level;

/// The loader's raw JSON of a message: whitespace, defaults left out, enum
/// names, JSON field names.
std::string LoaderJson(const Message& message) {
  google::protobuf::util::JsonPrintOptions options;
  options.add_whitespace = true;
  // Zero, false and empty scalars do not appear in the text, so the fixtures use nonzero values
  // wherever a field has to be seen.
  options.always_print_primitive_fields = false;
  options.always_print_enums_as_ints = false;
  options.preserve_proto_field_names = false;
  std::string text;
  // A failed conversion is recorded without stopping, and the caller still gets whatever text was
  // written.
  EXPECT_TRUE(google::protobuf::util::MessageToJsonString(message, &text, options).ok());
  return text;
}

// One layer's name, its encoded bytes and the JSON expected after decoding. The two pointers own
// nothing and refer to string literals, which outlive the fixture; the payload is binary, so its
// length has to come from size().
struct Fixture {
  const char* layer;  // the message name in the layers package
  std::string payload;
  const char* json;
};

// Each level has one parent; enum numbers are chosen for the names they print.
Fixture AdministrativeRoutingContext() {
  // The nine limits all differ, so a value landing in the wrong field changes the JSON.
  const std::string speed_limits = Level({{1, NativeU({130})}, {2, NativeU({60})}, {3, NativeU({110})},
                                          {4, NativeU({100})}, {5, NativeU({50})}, {6, NativeU({90})},
                                          {7, NativeU({80})}, {8, DictU({5})}, {9, NativeU({120})}});
  // WrapU and WrapB write a child level whose field 1 is the value, so these print as objects such
  // as {"value": 50}, not as bare numbers.
  const std::string legal = Level({{1, WrapU(1)}, {2, WrapU(2)}, {3, WrapU(3)}, {4, WrapU(4)}, {5, WrapU(50)},
                                   {6, WrapU(20)}, {7, WrapU(10)}, {8, WrapB(true)}, {9, WrapB(true)},
                                   {10, WrapB(true)}});
  const std::string trip = Level({{1, WrapB(true)}, {2, WrapB(true)}, {3, WrapB(true)}, {4, WrapB(true)},
                                  {5, WrapB(true)}, {6, WrapB(true)}, {7, WrapB(true)}, {8, WrapB(true)},
                                  {9, Texts({"11-01/03-31"})}});
  // Fields 1 to 9 are wrapper children, while 10 to 17 are plain integer columns and print bare,
  // as in "dashedWidthLar": 15.
  const std::string had = Level({{1, WrapU(2)}, {2, WrapB(true)}, {3, WrapB(true)}, {4, WrapU(8)}, {5, WrapU(1)},
                                 {6, WrapB(true)}, {7, WrapB(true)}, {8, WrapU(32)}, {9, WrapU(4)},
                                 {10, NativeU({15})}, {11, NativeU({16})}, {12, NativeU({17})}, {13, NativeU({18})},
                                 {14, NativeU({19})}, {15, NativeU({21})}, {16, NativeU({350})},
                                 {17, NativeU({300})}});
  // Seven consecutive numbers as text, one per field, so that swapped string columns would show.
  const std::string phones = Level({{1, Texts({"112"})}, {2, Texts({"113"})}, {3, Texts({"114"})},
                                    {4, Texts({"115"})}, {5, Texts({"116"})}, {6, Texts({"117"})},
                                    {7, Texts({"118"})}});
  // The encodings vary by field. NativeI carries the time zone because -1 needs a signed type, and
  // the host tile 4294967295 is the largest value a fixed32 holds. Enums are given by number: 60
  // in field 2 prints as "DEU" and 235 in field 20 as "USA".
  const std::string context = Level({
      {1, DeltaU({101})},
      {2, NativeU({60})},
      {3, NativeI({-1})},
      {4, DictTexts({"EU"})},
      {5, FixedU({3})},
      {6, FixedU({1})},
      {7, Bools({true})},
      {8, One(Level({{1, DictF32({4294967295})}, {2, DeltaU({77})}}))},
      {9, FixedU({100})},
      {10, One(speed_limits)},
      {11, One(legal)},
      {12, One(trip)},
      {13, One(had)},
      {14, NativeU({44})},
      {15, WrapU(2)},
      {16, Texts({"de"})},
      {17, NativeU({2})},
      {18, One(Level({{1, NativeU({9})}, {2, Texts({"Maut"})}}))},
      {19, Texts({"BY"})},
      {20, NativeU({235})},
      {21, One(phones)},
  });
  // One writes the same count of 1 for singular and repeated children; the schema decides how they
  // print. Thus speedLimits appears as an object and tollSystems as an array with one element.
  return {"AdministrativeRoutingContextLayer", Level({{1, One(context)}}), R"j({"contexts": [{
      "id": 101, "countryCode": "DEU", "timeZone": -1, "daylightSavingTime": "EU", "drivingSide": "RIGHT_SIDE",
      "measurementSystem": "METRIC", "uturnRestricted": true,
      "adminUnitReference": {"hostTile": 4294967295, "localId": 77}, "parentId": 100,
      "speedLimits": {"maxSpeedMotorways": 130, "minSpeedMotorways": 60, "recomSpeedMotorways": 110,
                      "maxSpeedRural": 100, "maxSpeedBuiltUp": 50, "maxSpeedNight": 90, "maxSpeedSnowing": 80,
                      "maxSpeedRaining": 5, "maxSpeedRainingValue": 120},
      "legalRequirements": {"parkingSide": {"value": 1}, "freeTurnOnRed": {"value": 2},
                            "roadSpaceRationing": {"value": 3}, "headLightRequirement": {"value": 4},
                            "bacLimitStandard": {"value": 50}, "bacLimitCommercial": {"value": 20},
                            "bacLimitNovice": {"value": 10}, "tollSticker": {"value": true},
                            "toll": {"value": true}, "cleanAirVehicle": {"value": true}},
      "preTripPlanning": {"warningTriangle": {"value": true}, "firstAidKit": {"value": true},
                          "safetyVest": {"value": true}, "lightBulbs": {"value": true},
                          "alcTester": {"value": true}, "fireExtinguisher": {"value": true},
                          "towRope": {"value": true}, "winterTires": {"value": true},
                          "winterSeason": "11-01/03-31"},
      "hadProfile": {"moveOver": {"value": 2}, "makeWay": {"value": true}, "overtakePass": {"value": true},
                     "merging": {"value": 8}, "rightOfWay": {"value": 1}, "keepRight": {"value": true},
                     "solidLaneTraversalGeneral": {"value": true}, "solidLaneTraversalException": {"value": 32},
                     "colorTempMarking": {"value": 4}, "dashedWidthLar": 15, "dashedWidthNonLar": 16,
                     "spacesMarkingLar": 17, "spacesMarkingNonLar": 18, "solidEdgeWidthLar": 19,
                     "solidEdgeWidthNonLar": 21, "averageLaneWidthMotorway": 350,
                     "averageLaneWidthNonMotorway": 300},
      "currencyCode": "CURRENCY_CODE_EUR", "currencyPrecision": {"value": 2}, "language": "de",
      "speedLimitUnit": "MILES_PER_HOUR", "tollSystems": [{"tollSystemId": 9, "systemName": "Maut"}],
      "stateCode": "BY", "isoCountryCode": "USA",
      "emergencyPhoneNumber": {"general": "112", "ambulance": "113", "fire": "114", "police": "115",
                               "touristPolice": "116", "trafficPolice": "117", "roadsideAssist": "118"}}]})j"};
}

Fixture CommercialVehicleRegulation() {
  // Field 6 is a child with no columns at all. The count alone makes it exist, and it prints as an
  // empty object inside vehicleProfiles.
  const std::string speed = Level({
      {1, FixedU({2})},
      {2, DictU({80})},
      {3, One(Level({{1, FixedU({1})}}))},
      {4, FixedU({1})},
      {5, One(Level({{1, DictTexts({"(h22){h8}"})}}))},
      {6, One(Level({}))},
  });
  // Weather number 2 prints as "SNOW" here, against 1 for "RAIN" in the speed regulation, so the
  // two weather fields cannot be confused. Fields 1, 5 and 6 are empty children.
  const std::string access = Level({
      {1, One(Level({}))},
      {2, FixedU({2})},
      {3, Bools({true})},
      {4, FixedU({2})},
      {5, One(Level({}))},
      {6, One(Level({}))},
      {7, NativeU({3})},
  });
  // WrapU(0) checks presence apart from value: the maxDailyDriveTime child exists, but its zero is
  // left out, so the JSON holds "maxDailyDriveTime": {}. The other three wrappers print their
  // values.
  const std::string regulation = Level({
      {1, DeltaU({7})},
      {2, One(speed)},
      {3, One(access)},
      {4, One(Level({{1, DictU({40})}}))},
      {5, One(Level({{1, WrapU(0)}, {2, WrapU(660)}, {3, WrapU(45)}, {4, WrapU(15)}}))},
  });
  return {"CommercialVehicleRegulationLayer", Level({{1, One(regulation)}}), R"j({"regulations": [{
      "localId": 7,
      "speedLimitRegulations": [{"speedLimitType": "ADVISORY", "speedLimit": 80, "roadProfile": {"roadType": "HIGHWAY"},
                                 "weatherType": "RAIN", "appliesDuring": [{"appliesDuring": "(h22){h8}"}],
                                 "vehicleProfiles": [{}]}],
      "accessRegulations": [{"roadProfile": {}, "weatherType": "SNOW", "permitBased": true,
                             "physicalStructure": "TUNNEL_STRUCTURE", "appliesDuring": [{}], "vehicleProfiles": [{}],
                             "noTruckInnermostLane": 3}],
      "buaOverride": [{"maxOverrideSpeed": 40}],
      "driveRestRegulations": {"maxDailyDriveTime": {}, "dailyRestMin": {"value": 660}, "midDriveRest": {"value": 45},
                               "midDriveRestMin": {"value": 15}}}]})j"};
}

Fixture EnvironmentalZone() {
  // Name, description and vehicle profile are repeated children with one element each, the last of
  // them empty, while the website is a plain text column.
  const std::string zone = Level({
      {1, NativeU({31})},
      {2, One(Level({{1, NativeU({1})}}))},
      {3, One(Level({{1, Texts({"en"})}, {2, Texts({"Low emission zone"})}}))},
      {4, Texts({"https://example.org/lez"})},
      {5, One(Level({}))},
  });
  return {"EnvironmentalZoneLayer", Level({{1, One(zone)}}), R"j({"environmentalZones": [{
      "environmentalZoneId": 31, "name": [{"nameType": "BASE_NAME"}],
      "description": [{"language": "en", "text": "Low emission zone"}], "website": "https://example.org/lez",
      "vehicleProfile": [{}]}]})j"};
}

// The two turn-cost files differ only in the encoding of virtual_cost.
Fixture TurnCost(const char* layer, std::string (*virtual_cost)(const std::vector<int64_t>&)) {
  // The encoder passed in is called here and again for the transition below, so both places where
  // virtual_cost occurs follow the file under test. The ordinary cost stays a dictionary column in
  // both files.
  const std::string node = Level({{1, One(Level({{1, DictU({5})}, {2, virtual_cost({6})}}))}});
  // Offset 7 gets a Rice parameter of 3, since BitsFor counts three bits in it. Costs 8 and 9
  // differ from the node's 5 and 6, so a mix-up between the two parents would show.
  const std::string transition = Level({
      {1, RiceU({7})},
      {2, Bools({true})},
      {3, Bools({true})},
      {4, One(Level({{1, DictU({8})}, {2, virtual_cost({9})}}))},
  });
  // Turn costs sit directly under a node but one level deeper under a segment, whose transitions
  // each hold one. Both branches are fields of the same root level.
  return {layer, Level({{1, One(node)}, {2, One(Level({{1, One(transition)}}))}}),
          R"j({"nodes": [{"turnCosts": [{"cost": 5, "virtualCost": 6}]}],
              "segments": [{"transitions": [{"offset": 7, "fromInverted": true, "toInverted": true,
                                             "turnCost": {"cost": 8, "virtualCost": 9}}]}]})j"};
}

// The three-column segment level shared by InconvenientManeuver and TruckManeuver. Both repeat
// these values in their expected JSON, so a change here has to be made in both texts.
std::string OrientedSegment() {
  return Level({{1, DictF32({123456789})}, {2, DeltaU({42})}, {3, Bools({true})}});
}

Fixture Maneuver() {
  // Written out here instead of calling OrientedSegment because this layer's segment has a fourth
  // column, the offset.
  const std::string segment =
      Level({{1, DictF32({123456789})}, {2, DeltaU({42})}, {3, Bools({true})}, {4, DeltaU({17})}});
  // The type number 10 takes four bits in the fixed-width column and prints as
  // "INCONVENIENT_WITH_RESTRICTION".
  const std::string maneuver = Level({
      {1, One(segment)},
      {2, One(Level({{1, DictU({32})}}))},
      {3, FixedU({10})},
  });
  return {"ManeuverLayer", Level({{1, One(maneuver)}}), R"j({"maneuvers": [{
      "segments": [{"hostTileId": 123456789, "localId": 42, "inverted": true, "offset": 17}],
      "conditions": [{"appliesTo": 32}], "type": "INCONVENIENT_WITH_RESTRICTION"}]})j"};
}

Fixture InconvenientManeuver() {
  // Here appliesDuring is a repeated string, so its column needs a count before the values, which
  // Counted supplies. In the commercial vehicle fixture it is a repeated message, and the text
  // sits one level further down.
  const std::string maneuver = Level({
      {1, One(OrientedSegment())},
      {2, One(Level({{2, Counted(1, DictTexts({"(d1)"}))}}))},
  });
  return {"InconvenientManeuverLayer", Level({{1, One(maneuver)}}), R"j({"inconvenientManeuvers": [{
      "segments": [{"hostTileId": 123456789, "localId": 42, "inverted": true}],
      "restrictionConditions": [{"appliesDuring": ["(d1)"]}]}]})j"};
}

Fixture TruckManeuver() {
  // Weather occurs twice, inside the condition and on the maneuver itself. The numbers 3 and 2
  // print as "FOG" and "SNOW", so reading one in place of the other fails the comparison.
  const std::string maneuver = Level({
      {1, One(OrientedSegment())},
      {2, One(Level({{4, FixedU({3})}}))},
      {3, FixedU({4})},
      {4, FixedU({3})},
      {5, NativeU({400})},
      {6, One(Level({{1, DictU({1})}}))},
      {7, FixedU({2})},
      {8, One(Level({}))},
  });
  return {"TruckManeuverLayer", Level({{1, One(maneuver)}}), R"j({"restrictedManeuvers": [{
      "segments": [{"hostTileId": 123456789, "localId": 42, "inverted": true}],
      "condition": {"weatherType": "FOG"}, "permitType": "FLAMMABLE_PERMIT", "restrictionType": "HEIGHT",
      "value": 400, "timedAccess": {"appliesTo": 1}, "weatherType": "SNOW", "vehicleProfile": {}}]})j"};
}

// Fields 2 to 5 of both truck Attributes: one common child each.
std::vector<std::pair<int, std::string>> TruckAttributes(std::string start_offset, std::string road_type) {
  // The two arguments are finished column bodies, not values, which lets the caller choose both
  // shape and encoding for fields 1 and 6. They are taken by value and moved into the list, and
  // the remaining fields are the same for both layers.
  return {{1, std::move(start_offset)}, {2, One(Level({}))}, {3, One(Level({}))}, {4, One(Level({}))},
          {5, One(Level({}))},          {6, std::move(road_type)}, {7, Bools({true})}};
}

Fixture RoadTruckAttribute() {
  // The start offset is a child message with a point index and a ratio, so it is wrapped in One.
  // Passing a bare column would leave out the child count.
  const std::string attributes =
      Level(TruckAttributes(One(Level({{1, RiceU({3})}, {2, RiceU({500})}})), NativeU({5})));
  return {"RoadTruckAttributeLayer", Level({{1, One(Level({{1, One(attributes)}}))}}), R"j({"roads": [{"attributes": [{
      "startOffset": {"shapePointIndex": 3, "shapePointRatio": 500}, "accessRestrictions": [{}],
      "speedLimits": [{}], "hazMatPermits": [{}], "preferredRoutes": [{}], "roadType": "B4",
      "transportVerified": true}]}]})j"};
}

Fixture SegmentTruckAttribute() {
  // The start offset is a plain delta column here, and the road type is fixed width: 12 needs four
  // bits and prints as "BK4".
  const std::string attributes = Level(TruckAttributes(DeltaU({250}), FixedU({12})));
  return {"SegmentTruckAttributeLayer", Level({{1, One(Level({{1, One(attributes)}}))}}),
          R"j({"segments": [{"attributes": [{
      "startOffset": 250, "accessRestrictions": [{}], "speedLimits": [{}], "hazMatPermits": [{}],
      "preferredRoutes": [{}], "roadType": "BK4", "transportVerified": true}]}]})j"};
}

Fixture SegmentTollStructure() {
  // Local ids 21, 22 and 23 belong to the segment, the maneuver and the destination. Keeping them
  // distinct shows that nested levels are attached to the right parent.
  const std::string destination = Level({{1, DictF32({4294967295})}, {2, DeltaU({23})}, {3, Bools({true})}});
  // The guidance file child writes only fields 1 and 3. A level may skip field numbers, and the
  // skipped field keeps its default and does not print.
  const std::string maneuver = Level({
      {1, DeltaU({22})},
      {2, Bools({true})},
      {3, One(Level({{1, DictU({8})}}))},
      {4, Bools({true})},
      {5, One(destination)},
      {6, One(Level({{1, DictF32({5})}, {3, Texts({"etc.png"})}}))},
  });
  // 4294967294 needs 32 bits, but BitsFor caps the delta parameters at 31, so this column
  // exercises the cap. The value is also one less than the destination's tile, which tells the two
  // apart in the JSON.
  const std::string segment = Level({
      {1, DeltaU({4294967294})},
      {2, DeltaU({21})},
      {3, One(Level({{1, DeltaU({33})}, {2, One(maneuver)}}))},
  });
  return {"SegmentTollStructureLayer", Level({{1, One(segment)}}), R"j({"segments": [{
      "hostTileId": 4294967294, "localId": 21,
      "attributes": [{"offset": 33, "structureManeuvers": [{
          "localId": 22, "inverted": true, "tollStructure": {"structureType": 8}, "isCheckpoint": true,
          "destinations": [{"hostTile": 4294967295, "localId": 23, "inverted": true}],
          "etcGuidanceFile": {"hostTileId": 5, "fileName": "etc.png"}}]}]}]})j"};
}

Fixture TollCost() {
  // Two nested levels suffice: the root holds one toll system, which holds a number and a name.
  return {"TollCostLayer", Level({{1, One(Level({{1, NativeU({12})}, {2, Texts({"Vignette"})}}))}}),
          R"j({"tollSystems": [{"tollSystemId": 12, "systemName": "Vignette"}]})j"};
}

Fixture SegmentTrafficPattern() {
  // The forward and backward children have the same layout, with fields 1 and 3 written. Their
  // values 3, 4 and 5, 6 do not overlap, so swapped directions would be seen.
  const std::string patterns = Level({
      {1, DeltaU({12})},
      {2, One(Level({{1, FixedU({3})}, {3, RiceU({4})}}))},
      {3, One(Level({{1, FixedU({5})}, {3, RiceU({6})}}))},
  });
  return {"SegmentTrafficPatternLayer", Level({{1, One(Level({{1, One(patterns)}}))}}),
          R"j({"segments": [{"trafficPatterns": [{"offset": 12,
              "forwardAttribute": {"calendarId": 3, "patternId": 4},
              "backwardAttribute": {"calendarId": 5, "patternId": 6}}]}]})j"};
}

Fixture TrafficPatternLookup() {
  // Three levels deep: a pattern holds one graph, which holds one epoch with its speed. A separate
  // One at each step supplies the child count.
  const std::string pattern =
      Level({{1, DeltaU({1})}, {2, One(Level({{1, One(Level({{1, DeltaU({96})}, {2, DeltaU({55})}}))}}))}});
  // The two dates use different encodings, delta for the start and fixed width for the end.
  // 20261231 lies between 2^24 and 2^25, so its column is 25 bits wide; 127 fills a width of seven
  // bits.
  const std::string range =
      Level({{1, DeltaU({20260101})}, {2, FixedU({20261231})}, {4, FixedU({3})}, {5, FixedU({127})}});
  const std::string calendar = Level({{1, DeltaU({2})}, {2, One(range)}});
  return {"TrafficPatternLookupLayer", Level({{1, One(pattern)}, {2, One(calendar)}}),
          R"j({"trafficPatterns": [{"id": 1, "graphs": [{"epochs": [{"epoch": 96, "speed": 55}]}]}],
              "calendars": [{"id": 2, "dateRanges": [{"from": 20260101, "to": 20261231, "graphIndex": 3,
                                                      "dayOfWeek": 127}]}]})j"};
}

Fixture TrafficLocationIndex() {
  // Two tile ids under one parent: the count of 2 has to equal the number of values in the column.
  // DeltaU puts both in one chain, with parameters taken from the larger value: 9000 has 14 bits,
  // so k_first and k_delta are both 14.
  const std::string table = Level({{1, DeltaU({17})}, {2, Counted(2, DeltaU({377, 9000}))}});
  return {"TrafficLocationIndexLayer", Level({{1, One(Level({{1, NativeU({58})}, {3, One(table)}}))}}),
          R"j({"countries": [{"countryCode": 58, "locationTables": [{"number": 17, "tileIds": [377, 9000]}]}]})j"};
}

Fixture TrafficMessageLocation() {
  // The disposition is a dictionary column of enum type, so Dict is called directly with
  // TYPE_ENUM; DictU would encode the entries as uint32. The location id 4711 takes 13 bits in its
  // fixed-width column.
  const std::string location =
      Level({{1, FixedU({4711})}, {2, Dict(FieldType::TYPE_ENUM, {3})}, {3, One(Level({{1, DeltaU({7})}, {2, DeltaU({9})}}))}});
  // Number 12 belongs to the table and 40 to the country, two levels that both hold one native
  // integer and one child.
  const std::string table = Level({{1, NativeU({12})}, {2, One(location)}});
  return {"TrafficMessageLocationLayer", Level({{1, One(Level({{1, NativeU({40})}, {2, One(table)}}))}}),
          R"j({"countries": [{"countryCode": 40, "locationTables": [{"number": 12, "locations": [{
              "id": 4711, "disposition": "INTERNAL_POSITIVE_DIRECTION",
              "segments": [{"hostTileId": 7, "localId": 9}]}]}]}]})j"};
}

Fixture TrafficSign() {
  // The sign value is nested twice, a child that holds a name that holds the text "50". The last
  // three children share one layout and differ only in their number, 2, 3 or 4, which print as
  // three different name types.
  const std::string sign = Level({
      {1, DeltaU({10})},
      {2, Bools({true})},
      {3, FixedU({67})},
      {4, FixedU({3})},
      {5, FixedU({1})},
      {6, FixedU({4})},
      {7, DictU({33})},
      {8, FixedU({3})},
      {9, One(Level({{2, One(Level({{2, Texts({"50"})}}))}}))},
      {10, One(Level({{1, NativeU({2})}}))},
      {11, One(Level({{1, NativeU({3})}}))},
      {12, One(Level({{1, NativeU({4})}}))},
  });
  // The host tile is field 3, after the child level, and uses the four-byte native form. At
  // 4294967295 it has to print unsigned; read as a signed 32-bit value it would come out as -1.
  return {"TrafficSignLayer", Level({{1, One(Level({{1, DeltaU({5})}, {2, One(sign)}, {3, NativeF32({4294967295})}}))}}),
          R"j({"segments": [{"localId": 5, "hostTileId": 4294967295, "trafficSigns": [{
              "offset": 10, "inverted": true, "trafficSignType": "TWO_STAGE_RIGHT", "category": "WARNING_SIGN",
              "subCategory": "PRIORITY_SIGN", "generalWarningSignType": "GENERAL_ACCIDENT_HAZARD",
              "applicableAccess": 33, "weatherType": "FOG", "signValue": {"name": {"text": "50"}},
              "preWarning": {"nameType": "FULL_NAME"}, "duration": {"nameType": "ABBREVIATION"},
              "validityTime": {"nameType": "SYNONYM"}}]}]})j"};
}

Fixture TrafficSignal() {
  // The signal location stays a number in the JSON, 5, whereas the location in VariableSpeedSign
  // prints as an enum name.
  const std::string signal = Level({{1, DeltaU({11})}, {2, Bools({true})}, {3, DictU({5})}});
  return {"TrafficSignalLayer", Level({{1, One(Level({{1, DeltaU({6})}, {2, One(signal)}, {3, NativeF32({99})}}))}}),
          R"j({"segments": [{"localId": 6, "hostTileId": 99,
              "trafficSignals": [{"offset": 11, "inverted": true, "signalLocation": 5}]}]})j"};
}

Fixture VariableSpeedSign() {
  // Lane index 2 and sign id 77 are integers, but the 1 in field 4 is an enum number and prints as
  // "OVERHEAD".
  const std::string sign =
      Level({{1, DeltaU({13})}, {2, DeltaU({2})}, {3, Bools({true})}, {4, FixedU({1})}, {5, FixedU({77})}});
  return {"VariableSpeedSignLayer", Level({{1, One(Level({{1, DeltaU({8})}, {2, One(sign)}, {3, NativeF32({123})}}))}}),
          R"j({"segments": [{"localId": 8, "hostTileId": 123, "variableSpeedSigns": [{
              "offset": 13, "laneIndex": 2, "inverted": true, "location": "OVERHEAD", "signId": 77}]}]})j"};
}

Fixture JunctionView() {
  // Three children share the file layout, but only the junction sign gives a host tile; the other
  // two print just their file name. The sign components are a repeated string, so two texts follow
  // a count of 2. The lane's arrow "A7" and the destination's "A1" are separate fields with the
  // same JSON name.
  const std::string destination = Level({
      {1, DictF32({4294967295})},
      {2, NativeU({4})},
      {3, RiceU({90})},
      {4, FixedU({4})},
      {5, One(Level({{1, DictF32({1})}, {3, Texts({"sign.svg"})}}))},
      {6, One(Level({{3, Texts({"view.svg"})}}))},
      {7, One(Level({{1, FixedU({1})}, {2, FixedU({2})}, {3, Texts({"A7"})}}))},
      {8, Texts({"A1"})},
      {9, Bools({true})},
      {10, Counted(2, Texts({"exit", "12"}))},
      {11, One(Level({{3, Texts({"park.svg"})}}))},
  });
  // Local id and bearing occur on this level and on the destination, with 3 and 270 here against 4
  // and 90 there. The bearings also give different Rice parameters, nine bits for 270 and seven
  // for 90.
  const std::string offset = Level({
      {1, NativeU({3})},
      {2, NativeU({40})},
      {3, RiceU({270})},
      {4, One(destination)},
      {5, Bools({true})},
      {6, Bools({true})},
  });
  return {"JunctionViewLayer", Level({{1, One(offset)}}), R"j({"segmentOffsets": [{
      "localId": 3, "offset": 40, "bearing": 270, "multipleDecisionPoint": true, "tunnel": true,
      "destinations": [{"hostTileId": 4294967295, "localId": 4, "bearing": 90, "side": "MIDDLE",
                        "junctionSignFile": {"hostTileId": 1, "fileName": "sign.svg"},
                        "junctionViewFile": {"fileName": "view.svg"},
                        "lanes": [{"originLaneIndex": 1, "destLaneIndex": 2, "arrowId": "A7"}],
                        "arrowId": "A1", "bifurcation": true, "signComponents": ["exit", "12"],
                        "serviceAreaParkingAreaFile": {"fileName": "park.svg"}}]}]})j"};
}

Fixture SpecialExplication() {
  // The local id is Rice coded in this layer, with parameter 4 for the value 14, while
  // OrientedSegment writes the same field as a delta column.
  const std::string segment = Level({{1, DictF32({4294967295})}, {2, RiceU({14})}, {3, Bools({true})}});
  return {"SpecialExplicationLayer", Level({{1, One(Level({{1, One(segment)}}))}}),
          R"j({"specialExplications": [{"segments": [{"hostTileId": 4294967295, "localId": 14, "inverted": true}]}]})j"};
}

Fixture WarningSegmentAttribute() {
  // Offsets run from 10 to 60 across the three zone and crossing children, with no value used
  // twice, so a start or end read from the wrong child shows up. The camera has its own offset of
  // 100.
  const std::string segment = Level({
      {1, DeltaU({19})},
      {2, One(Level({{1, DeltaU({100})}, {2, NativeU({5})}, {3, DictU({50})}, {4, NativeU({2})}}))},
      {3, One(Level({{1, DeltaU({10})}, {2, DeltaU({20})}, {3, FixedU({1})}}))},
      {4, One(Level({{1, DeltaU({30})}, {2, DeltaU({40})}, {3, Bools({true})}, {4, Bools({true})},
                     {5, Bools({true})}}))},
      {5, One(Level({{1, DeltaU({50})}, {2, DeltaU({60})}}))},
  });
  return {"WarningSegmentAttributeLayer", Level({{1, One(segment)}}), R"j({"segments": [{"localId": 19,
      "safetyCameras": [{"offset": 100, "cameraType": "RED_LIGHT_AND_SPEED", "speedLimit": 50,
                         "relativeDirection": "FORWARD"}],
      "railwayCrossings": [{"startOffset": 10, "endOffset": 20, "crossingType": "PROTECTED_CROSSING"}],
      "safetyZones": [{"startOffset": 30, "endOffset": 40, "isZoneStart": true, "isZoneEnd": true,
                       "inverted": true}],
      "lowSpeedZones": [{"startOffset": 50, "endOffset": 60}]}]})j"};
}

Fixture SafetyCameraAttribute() {
  // A feature's attributes are a singular child, so the expected JSON has an object inside the
  // features array, not a second array.
  return {"SafetyCameraAttributeLayer", Level({{1, One(Level({{1, One(Level({{1, NativeU({8})}}))}}))}}),
          R"j({"features": [{"attributes": {"cameraType": "DANGEROUS_ZONE_START"}}]})j"};
}

// Creates an empty message of the generated class, so callers can cast it to MervaneMessage. The
// factory keeps the prototype; the copy made by New belongs to the caller. An unknown name gives
// null, which both tests check before use.
std::unique_ptr<Message> NewLayer(const std::string& name) {
  const auto* type = google::protobuf::DescriptorPool::generated_pool()->FindMessageTypeByName(
      "com.varnok.platform.schema.quellan.v1.layers." + name);
  if (type == nullptr) return nullptr;
  return std::unique_ptr<Message>(google::protobuf::MessageFactory::generated_factory()->GetPrototype(type)->New());
}

// Random trees in every layer, written by the tree writer from the files'
// own options: the packed decode gives back the message, wire form and all.
TEST(RoutingLayersTest, RandomTreesDecodeToTheirSource) {
  for (const char* name : kLayerMessages) {
    SCOPED_TRACE(name);
    // Eight seeds for each of the 23 layers make 184 trees. The two traces put the layer and the
    // seed into a failure message.
    for (uint64_t seed = 1; seed <= 8; ++seed) {
      SCOPED_TRACE("seed " + std::to_string(seed));
      std::unique_ptr<Message> source = NewLayer(name);
      ASSERT_NE(source, nullptr);
      RandomPackedTree(seed, {.max_depth = 5, .max_repeated = 2}).Fill(source.get());
      PackedTreeWriter::Hooks hooks;
      // Seeds 1 to 8 give the modes 1, 2, 0, 1, 2, 0, 1, 2, so all three values are used for every
      // layer.
      hooks.mapping = static_cast<PackedTreeWriter::MappingMode>(seed % 3);
      const std::string bytes = PackedTreeWriter(hooks).Write(*source);
      // Made from the source itself, so both have the same descriptor, as the differencer
      // requires.
      std::unique_ptr<Message> decoded(source->New());
      ::testing::internal::CaptureStderr();
      // The reference form of the cast throws std::bad_cast if the class is not a MervaneMessage,
      // so no null check follows.
      const bool ok =
          dynamic_cast<mervane::MervaneMessage&>(*decoded).ParseColumnar(bytes.data(), static_cast<int>(bytes.size()));
      // Ends the capture before the fatal assertion. GoogleTest allows one stderr capture at a
      // time, so returning with it still open would break the next test that starts one.
      const std::string lines = ::testing::internal::GetCapturedStderr();
      ASSERT_TRUE(ok) << lines;
      std::string difference;
      google::protobuf::util::MessageDifferencer differencer;
      // Has to be set before Compare, which fills the string as it finds differences.
      differencer.ReportDifferencesToString(&difference);
      EXPECT_TRUE(differencer.Compare(*source, *decoded)) << difference;
    }
  }
}

TEST(RoutingLayersTest, EveryTopLevelLayerDecodesEveryField) {
  // TurnCost appears twice, once with RiceU and once with DictU, passed as functions and not
  // called here.
  const Fixture fixtures[] = {
      AdministrativeRoutingContext(), CommercialVehicleRegulation(), EnvironmentalZone(),
      TurnCost("TurnCostLayer", RiceU), TurnCost("LongTruckTurnCostLayer", DictU), Maneuver(),
      InconvenientManeuver(), TruckManeuver(), RoadTruckAttribute(), SegmentTruckAttribute(),
      SegmentTollStructure(), TollCost(), SegmentTrafficPattern(), TrafficPatternLookup(),
      TrafficLocationIndex(), TrafficMessageLocation(), TrafficSign(), TrafficSignal(), VariableSpeedSign(),
      JunctionView(), SpecialExplication(), WarningSegmentAttribute(), SafetyCameraAttribute(),
  };
  // The same number as kLayerMessages has entries. Only the count is checked, so a new layer needs
  // both a name there and a fixture here.
  ASSERT_EQ(std::size(fixtures), 23u);
  for (const Fixture& fixture : fixtures) {
    SCOPED_TRACE(fixture.layer);
    std::unique_ptr<Message> layer = NewLayer(fixture.layer);
    ASSERT_NE(layer, nullptr);
    auto* packed = dynamic_cast<mervane::MervaneMessage*>(layer.get());
    // The pointer form of the cast gives null for a class of another kind, which is reported here
    // before the parse call.
    ASSERT_NE(packed, nullptr);
    ::testing::internal::CaptureStderr();
    // The explicit size matters because the payload may contain zero bytes.
    const bool ok = packed->ParseColumnar(fixture.payload.data(), static_cast<int>(fixture.payload.size()));
    const std::string lines = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ok) << lines;
    // Stricter than the random test: a successful decode must also write nothing to stderr. There
    // the captured lines only explain a failure.
    EXPECT_EQ(lines, "");
    // Not fatal, so the wire check below and the remaining fixtures still run, and the actual JSON
    // is printed for comparison.
    EXPECT_TRUE(SameJson(LoaderJson(*layer), fixture.json)) << LoaderJson(*layer);

    // The ordinary wire form carries the same message.
    std::unique_ptr<Message> parsed(layer->New());
    // Serializes the decoded layer in the standard protobuf form and reads it into a fresh
    // message. A mismatch in Equals would mean the columnar decode left state that does not
    // survive that trip.
    ASSERT_TRUE(parsed->ParseFromString(layer->SerializeAsString()));
    EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(*layer, *parsed));
  }
}

}  // namespace
}  // namespace tesk::test::routing
