// The road-network layers decoded from packed columns written by hand: each
// column states its field number, its encoding, its delta restart points and
// continue flag, so that a wrong option in a schema file shows here. The
// decoded layer is printed as the loader prints it and compared with JSON
// written from the layer tables.
#include <google/protobuf/arena.h>
#include <google/protobuf/util/json_util.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "com/varnok/platform/schema/quellan/v1/layers/LaneLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/LinkIdMappingLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/NodeAdasAttributeLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/NodeLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/PvqSegmentIdMappingLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/RoadAddressRangeLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/RoadAttributeLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/RoadGeometryLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/RoadLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/RoadNameIndexLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/RoadNameLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/RoadPhonemeLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/RoadSectionLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/SegmentAdasAttributeLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/SegmentAttributeLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/SegmentConnectionLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/SegmentGeometryAccuracyLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/SegmentGeometryLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/SegmentLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/SegmentOvertakeAttributeLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/SegmentReferenceLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/SegmentSignAttributeLayer.pb.h"
#include "mapsdk/packed/MervaneMessage.h"
#include "tests/support/PackedColumns.h"

namespace com::varnok::platform::schema::quellan::v1::layers {
namespace {
// Kept apart from the helpers of the other test files built alongside.
namespace road_network_layers {

using google::protobuf::Arena;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using namespace tesk::test::packed;

// These types tell Native and Dict how the plain values of a column are laid out, and each fixture
// picks the one its column needs. hostTileId of SegmentLayer is written with kF32, for example,
// while toTile of SegmentConnectionLayer is written with kU32.
constexpr FieldType kU32 = FieldDescriptor::TYPE_UINT32;
constexpr FieldType kF32 = FieldDescriptor::TYPE_FIXED32;
// Enum columns are given by number, as in Native(kEnum, {60}). The expected JSON then shows the
// name that the schema gives to that number, here "DEU", so a wrong enumeration shows up as well.
constexpr FieldType kEnum = FieldDescriptor::TYPE_ENUM;

// The helpers take their values as initializer lists of trivial types: the
// fixtures below are one long expression each, and every std::vector or
// std::string temporary in it costs the sanitized build a cleanup region.
template <typename T>
using List = std::initializer_list<T>;
using Columns = List<std::pair<int, std::string>>;

// Takes the columns of one message level as pairs of field number and encoded bytes, and passes
// them on as the vector that the shared helper expects. Nested calls build a payload from the
// inside out: the bytes of an inner level become part of a column of the level around it.
std::string Level(Columns columns) {
  // The qualified name is needed. A plain Level would find this function itself, which hides the
  // one brought in by the using directive and does not accept a vector.
  return tesk::test::packed::Level(std::vector<std::pair<int, std::string>>(columns));
}

// Counts the bits that the largest magnitude in the list needs; Rice and Deltas derive their
// parameters from it. {120, 45} gives 7, {-5} gives 3, and an empty list or one of zeros gives 0.
int Width(List<int64_t> values) {
  uint64_t largest = 0;
  for (const int64_t value : values) {
    // Negative values are negated in unsigned arithmetic, where wrapping is defined; negating the
    // smallest int64_t as a signed number would overflow. For -5 the subtraction from zero yields
    // 5.
    largest = std::max(largest, value < 0 ? uint64_t{0} - static_cast<uint64_t>(value) : static_cast<uint64_t>(value));
  }
  // std::bit_width returns 0 for 0 and otherwise the position of the highest set bit: 120 lies
  // between 64 and 127 and gives 7.
  return static_cast<int>(std::bit_width(largest));
}

// A parent mapping by counts: one count for a single parent, else plain counts.
std::string Counts(List<uint64_t> counts) {
  // Counts({3}) says that a single parent has three children or values. This short form fits one
  // parent only; a plain list of length one, as some tests below need it, has to be written with
  // MappingPlain directly.
  if (counts.size() == 1) return MappingCount(*counts.begin());
  // std::max over a list needs at least one element, so Counts is not to be called with an empty
  // list.
  const uint64_t largest = std::max(counts);
  // The counts share one bit width, taken from the largest. Counts({4, 2}) uses 3 bits because of
  // the 4, and Counts({1, 1}) uses 1.
  return MappingPlain(static_cast<int>(std::bit_width(largest)), std::vector<uint64_t>(counts));
}

// A message column: the mapping, then the children's level.
std::string Children(List<uint64_t> counts, Columns columns) { return Counts(counts) + Level(columns); }

// Makes owned strings from the views. The braces pick the constructor for a pair of iterators,
// because pointers to string_view cannot be turned into std::string elements. Lengths come from
// the views, so a string with unusual bytes passes through unchanged.
std::vector<std::string> Strings(List<std::string_view> values) { return {values.begin(), values.end()}; }

// Value streams, one per encoding. Singular columns carry no mapping; a
// repeated column puts Counts(...) in front.
std::string Native(FieldType type, List<int64_t> values) { return RunLength({}, NativeInts(type, values)); }
// One bool per parent. A false is the field's default and does not show in the JSON, so the
// fixtures use it to check that a value landed in the right row.
std::string Bools(List<bool> values) { return RunLength({}, BoolStream(values)); }
// The strings are laid out natively as one block, the block is deflated, and the result is wrapped
// as a run-length column. The test for wrong sizes builds the same chain by hand to state another
// size.
std::string Texts(List<std::string_view> values) { return RunLength({}, Deflated(NativeStrings(Strings(values)))); }
// The entries hold the distinct values and the indexes say which one each row takes. Dict(kEnum,
// {13, 21}, {0, 1}) decodes to 13 and 21. Indexes count from zero and have to stay below the
// number of entries.
std::string Dict(FieldType type, List<int64_t> entries, List<uint64_t> indexes) {
  return Dictionary(NativeInts(type, entries), indexes);
}
// The same idea for text: only the entries are deflated, the indexes follow as numbers. With
// entries "a", "b", "c" and indexes 0, 1, 2, each row gets its own string.
std::string DictTexts(List<std::string_view> entries, List<uint64_t> indexes) {
  return Dictionary(Deflated(NativeStrings(Strings(entries))), indexes);
}
// The Rice parameter is the width of the largest magnitude, so each value fits in the remainder
// bits. {120, 45} gives 7, and both numbers are below 128. The cap of 31 holds for wider values,
// whose upper part then goes into the quotient. A list with negative numbers needs is_signed, as
// in Rice({-5}, true).
std::string Rice(List<int64_t> values, bool is_signed = false) {
  return RunLength({}, RiceStream(std::min(Width(values), 31), values, is_signed));
}
// The caller states the bit width instead of having it derived, so it must hold the largest value:
// Fixed({1, 6, 2}, 3) needs its 3 bits for the 6.
std::string Fixed(List<int64_t> values, int width) { return RunLength({}, FixedStream(width, values)); }

// Describes one delta column for Deltas. Calls fill it by position, so a later member can be given
// only after those in front of it: a stride of 2 has to spell out the resets and both flags. The
// two lists refer to temporary arrays, which is why a Chain is used within the call that creates
// it and not kept.
struct Chain {
  // The values are the absolute ones that the decoder should return, not the differences: {7, 9}
  // stands for 7 and 9.
  List<int64_t> values;
  // Positions count single values of the whole column, not parents or pairs. With line strings of
  // 4 and 2 coordinates the second chain starts at 4.
  List<int32_t> resets = {};  // none stated: one chain from the first value
  // The flag is written into the column beside the restart points. A test below decodes the same
  // values and restart points with it on and off and expects the same result.
  bool continued = false;
  // Needed as soon as a value is negative, as for slope, elevation and curvature.
  bool is_signed = false;
  // Stays 1 for plain lists. The coordinate columns use 2, since their values come in pairs.
  int stride = 1;
};
// Translates a Chain into the shared DeltaColumn and encodes it. The derived parameters follow the
// widest value, so a fixture has to state nothing but its numbers.
std::string Deltas(const Chain& chain) {
  DeltaColumn column;
  column.values = chain.values;
  // An empty list is replaced by a single restart at the first value, because a chain has to begin
  // somewhere. Most fixtures with one parent rely on this.
  column.reset_points = chain.resets.size() == 0 ? std::vector<int32_t>{0} : std::vector<int32_t>(chain.resets);
  column.continue_flag = chain.continued;
  column.is_signed = chain.is_signed;
  column.stride = chain.stride;
  // The first value of a chain is a full value and gets the width of the largest one, at most 31.
  // A single 4294967295 has 32 bits and therefore runs into the cap.
  column.k_first = std::min(Width(chain.values), 31);
  // The difference of two values can need one bit more than either of them. For {7, -7, 3} the
  // width is 3, but the step from 7 to -7 is 14 and takes 4 bits, which is what this gives.
  column.k_delta = std::min(Width(chain.values) + 1, 63);
  return Delta(column);
}

// Keeps the outcome of the decode apart from that of the printing, so a test can accept or refuse
// either. It owns its strings and stays valid after the message is gone.
struct Decoded {
  bool ok = false;
  std::string lines;  // what the decode wrote to stderr
  // Holds the message as it stood after the decode, also when the decode failed part of the way.
  std::string json;
  bool printed = false;
};

// Decodes a payload into a new message of the prototype's type and records the return value, the
// error output and the JSON. It asserts nothing itself, so the same path serves fixtures that must
// succeed and payloads that must be refused.
Decoded DecodeAndPrint(const Message& prototype, const std::string& payload) {
  // The arena owns the message and everything the decode allocates in it, so nothing is deleted by
  // hand. It has to outlive the printing below.
  Arena arena;
  // The prototype is a shared default instance and stays untouched; New makes an empty message of
  // the same type, so no state passes from one payload to the next.
  Message* layer = prototype.New(&arena);
  Decoded out;
  ::testing::internal::CaptureStderr();
  // ParseColumnar belongs to mervane::MervaneMessage, not to protobuf's Message, hence the cast. A
  // prototype has to be of a type that derives from both.
  out.ok = dynamic_cast<mervane::MervaneMessage*>(layer)->ParseColumnar(payload.data(),
                                                                        static_cast<int>(payload.size()));
  // The capture ends before the JSON is printed, so the recorded lines come from the decode alone.
  // GoogleTest allows one stderr capture at a time, so this function cannot be called while
  // another one is running.
  out.lines = ::testing::internal::GetCapturedStderr();
  // The printer leaves out singular fields that hold their default and writes an enum number
  // without a name as a number. The expected texts depend on both habits.
  out.printed = google::protobuf::util::MessageToJsonString(*layer, &out.json).ok();
  return out;
}

// One decode case: the columns that go in and the JSON that must come out.
struct Fixture {
  const char* name;
  // Points at a default instance, which lives as long as the program, so the fixture does not own
  // it. It also decides which layer the payload is decoded as.
  const Message* prototype;
  std::string payload;
  // Refers to a string literal. The comparison is exact, including the order of the fields.
  const char* json;
};

// Runs the positive check for a list of fixtures: the decode succeeds, writes nothing to stderr
// and prints the expected JSON.
void ExpectFixtures(const std::vector<Fixture>& fixtures) {
  for (const Fixture& fixture : fixtures) {
    // Without this name a failure would only point at the shared lines below, not at the layer
    // that caused it.
    SCOPED_TRACE(fixture.name);
    const Decoded decoded = DecodeAndPrint(*fixture.prototype, fixture.payload);
    EXPECT_TRUE(decoded.ok);
    // A decode can return true and still report a bad mapping, so silence is checked on its own.
    EXPECT_EQ(decoded.lines, "");
    // This assertion leaves the function, since there is no JSON to compare when printing failed;
    // the fixtures after it are then not run. The checks above only record a failure and go on.
    ASSERT_TRUE(decoded.printed);
    EXPECT_EQ(decoded.json, fixture.json);
  }
}

// Lane, lane attribute and connectivity levels of one segment, one block and
// one lane, around the given lane attribute columns.
std::string OneLane(Columns attributes) {
  // The field numbers form the path 1, 2, 2, 2 from the layer through segment, block and lane to
  // the lane attributes. Each count is {1} because there is one parent with one child at each
  // step. The numbers in the attributes list are those of the lane attribute message.
  return Level({{1, Children({1}, {{2, Children({1}, {{2, Children({1}, {{2, Children({1}, attributes)}})}})}})}});
}

// Each fixture has a function of its own: one function holding all of them
// took the sanitized build several times longer to compile.
Fixture SegmentLayerFixture() {
  // The layer is the single parent, so Children({2}, ...) makes two segments and each column
  // inside holds two values in row order: 7, 120 and 4294967295 for the first, 9, 45 and 3 for the
  // second. 4294967295 is the largest uint32 and would come out differently if it passed through a
  // signed 32-bit number.
  return {"SegmentLayer", &SegmentLayer::default_instance(),
          // local_id: one chain over all segments.
          Level({{1, Children({2}, {{1, Deltas({{7, 9}})},
                                    {2, Rice({120, 45})},
                                    {3, Native(kF32, {4294967295, 3})}})}}),
          R"({"segments":[{"localId":7,"meterLength":120,"hostTileId":4294967295},)"
          R"({"localId":9,"meterLength":45,"hostTileId":3}]})"};
}

Fixture SegmentGeometryLayerFixture() {
  // Two parts with one geometry each. The coordinate counts {4, 2} split six values into two
  // strings, so the second chain restarts at 4; the meter offsets have counts {2, 1} and restart
  // at 2. The restart points have to agree with the counts. The first isLastPart is false, so the
  // JSON shows it on the second part only.
  return {"SegmentGeometryLayer", &SegmentGeometryLayer::default_instance(),
          // xy_coords restarts at each line string, meter_offsets at each part.
          Level({{1, Children({1}, {{1, Children({2}, {
                                             {1, Native(kU32, {1, 2})},
                                             {2, Children({1, 1}, {{1, Counts({4, 2}) +
                                                                           Deltas({{100, 200, 110, 190, 50, 60},
                                                                                   {0, 4}, false, false, 2})}})},
                                             {3, Counts({2, 1}) + Deltas({{5, 8, 3}, {0, 2}})},
                                             {4, Bools({false, true})},
                                         })}})}}),
          R"({"segments":[{"parts":[{"number":1,"geometry":{"xyCoords":[100,200,110,190]},"meterOffsets":[5,8]},)"
          R"({"number":2,"geometry":{"xyCoords":[50,60]},"meterOffsets":[3],"isLastPart":true}]}]})"};
}

Fixture SegmentAttributeLayerFixture() {
  // One segment with one attribute entry, so each column holds a single row. Singular scalars need
  // no mapping, messages go through Children, and repeated scalars carry Counts in front: column
  // 34 puts three route levels into one parent. Within the message columns only one member is
  // filled, for example appliesTo or tollSystemId, which is enough to show that the column reaches
  // the right child type.
  return {"SegmentAttributeLayer", &SegmentAttributeLayer::default_instance(),
          Level({{1, Children({1}, {{1, Children({1}, {
                                             {1, Deltas({{10}})},
                                             {2, Fixed({2}, 2)},
                                             {3, Dict(kU32, {5}, {0})},
                                             {4, Fixed({9}, 4)},
                                             {5, Dict(kU32, {6}, {0})},
                                             {6, Rice({7})},
                                             {7, Fixed({2}, 2)},
                                             {8, Dict(kU32, {11}, {0})},
                                             {9, Dict(kEnum, {3}, {0})},
                                             {10, Dict(kU32, {90}, {0})},
                                             {11, Bools({true})},
                                             {12, Dict(kU32, {70}, {0})},
                                             {13, Bools({true})},
                                             {14, Deltas({{85}})},
                                             {15, Deltas({{65}})},
                                             {16, Fixed({1}, 1)},
                                             {17, Fixed({2}, 2)},
                                             {18, Children({1}, {{1, Dict(kU32, {1}, {0})}})},
                                             {19, Children({1}, {{1, Dict(kU32, {2}, {0})}})},
                                             {20, Children({1}, {{2, Counts({1}) + DictTexts({"(h8){h2}"}, {0})}})},
                                             {21, Children({1}, {{1, Dict(kU32, {4}, {0})}})},
                                             {22, Native(kU32, {12})},
                                             {23, Children({1}, {{2, Dict(kU32, {30}, {0})}})},
                                             {24, Children({1}, {{5, Native(kU32, {44})}})},
                                             {25, Dict(kEnum, {3}, {0})},
                                             {26, Bools({true})},
                                             {27, Fixed({3}, 2)},
                                             {28, Fixed({2}, 2)},
                                             {29, Fixed({1}, 1)},
                                             {30, Fixed({1}, 1)},
                                             {31, Children({1}, {{1, Native(kU32, {77})}})},
                                             {32, Bools({true})},
                                             {33, Bools({true})},
                                             {34, Counts({3}) + Fixed({1, 6, 2}, 3)},
                                             {35, Bools({true})},
                                         })}})}}),
          R"({"segments":[{"attributes":[{"startOffset":10,"travelDirection":"FORWARD","access":5,"functionalClass":9,)"
          R"("physical":6,"localRoad":7,"roadDivider":"PHYSICAL_DIVIDER","roadUsage":11,)"
          R"("speedCategory":"BTW_91_100_KMPH__55_64_MPH","forwardSpeedLimit":90,"forwardSpeedLimitUnlimited":true,)"
          R"("backwardSpeedLimit":70,"backwardSpeedLimitUnlimited":true,"forwardFreeFlowSpeed":85,)"
          R"("backwardFreeFlowSpeed":65,"specialTrafficAreaCategory":"ROUNDABOUT","intersectionCategory":"MANEUVER",)"
          R"("forwardAccessPermissions":[{"appliesTo":1}],"backwardAccessPermissions":[{"appliesTo":2}],)"
          R"("accessRestrictions":[{"appliesDuring":["(h8){h2}"]}],"constructionStatuses":[{"appliesTo":4}],)"
          R"("administrativeRoutingContextId":12,"specialSpeedSituations":[{"specialSpeedLimit":30}],)"
          R"("usageFeeRequired":[{"tollSystemId":44}],"builtUpArea":"BUILT_UP_AREA_YES_VERIFIED","urban":true,)"
          R"("forwardThroughLaneCount":3,"backwardThroughLaneCount":2,"forwardSpeedLimitSource":"POSTED",)"
          R"("backwardSpeedLimitSource":"POSTED","environmentalZone":[{"environmentalZoneId":77}],)"
          R"("forwardVariableSpeedLimit":true,"backwardVariableSpeedLimit":true,)"
          R"("routeLevels":["LEVEL_1","LEVEL_6","LEVEL_2"],"restArea":true}]}]})"};
}

Fixture NodeLayerFixture() {
  // Two columns stand at the top, segments and nodes, and each has its own rows. The connected
  // segments use 3 and then 1 as index, so the chain also runs downwards in an unsigned field. The
  // second isSegmentStart is false and therefore absent from the JSON.
  return {"NodeLayer", &NodeLayer::default_instance(),
          Level({{1, Children({2}, {{1, Native(kF32, {4294967295, 8})}, {2, Deltas({{20, 25}})}})},
                 {2, Children({1}, {{1, Children({2}, {{1, Deltas({{3, 1}})},
                                                       {2, Bools({true, false})},
                                                       {3, Dict(kF32, {8, 9}, {0, 1})}})},
                                    {2, Deltas({{1000}})},
                                    {3, Deltas({{2000}})}})}}),
          R"({"segments":[{"hostTileId":4294967295,"localId":20},{"hostTileId":8,"localId":25}],)"
          R"("nodes":[{"connectedSegments":[{"segmentIndex":3,"isSegmentStart":true,"otherEndTileId":8},)"
          R"({"segmentIndex":1,"otherEndTileId":9}],"x":1000,"y":2000}]})"};
}

Fixture RoadLayerFixture() {
  // The smallest fixture: one repeated message with a single delta field. 5 and 8 belong to two
  // roads but form one chain.
  return {"RoadLayer", &RoadLayer::default_instance(), Level({{1, Children({2}, {{1, Deltas({{5, 8}})}})}}),
          R"({"roads":[{"localId":5},{"localId":8}]})"};
}

Fixture RoadGeometryLayerFixture() {
  // Here the geometry hangs directly on the road, without parts in between. The restart at 0
  // equals the default and is spelled out only because the stride behind it is given by position.
  return {"RoadGeometryLayer", &RoadGeometryLayer::default_instance(),
          Level({{1, Children({1}, {{1, Children({1}, {{1, Counts({4}) +
                                                               Deltas({{10, 20, 30, 40}, {0}, false, false, 2})}})}})}}),
          R"({"roads":[{"geometry":{"xyCoords":[10,20,30,40]}}]})"};
}

Fixture RoadAttributeLayerFixture() {
  // startOffset is a message in this layer, so it takes Children with an index and a ratio,
  // whereas SegmentAttributeLayer has a plain number. zLevel is -1 and checks a signed value in a
  // fixed-width column. The two country columns are given by number, 60 and 235, and must print as
  // DEU and USA.
  return {"RoadAttributeLayer", &RoadAttributeLayer::default_instance(),
          Level({{1, Children({1}, {{1, Children({1}, {
                                             {1, Children({1}, {{1, Rice({3})}, {2, Rice({40})}})},
                                             {2, Fixed({3}, 2)},
                                             {3, Dict(kU32, {5}, {0})},
                                             {4, Fixed({2}, 2)},
                                             {5, Dict(kU32, {6}, {0})},
                                             {6, Dict(kU32, {7}, {0})},
                                             {7, Bools({true})},
                                             {8, Native(kEnum, {60})},
                                             {9, Fixed({-1}, 2)},
                                             {10, Texts({"BY"})},
                                             {11, Bools({true})},
                                             {12, Rice({8})},
                                             {13, Children({1}, {{1, Dict(kEnum, {4}, {0})}})},
                                             {14, Bools({true})},
                                             {15, Native(kEnum, {235})},
                                             {16, Native(kU32, {12})},
                                             {17, Native(kU32, {99})},
                                         })}})}}),
          R"({"roads":[{"attributes":[{"startOffset":{"shapePointIndex":3,"shapePointRatio":40},)"
          R"("travelDirection":"BACKWARD","access":5,"functionalClass":"FUNCTIONAL_CLASS_2","physical":6,)"
          R"("roadUsage":7,"underConstruction":true,"countryCode":"DEU","zLevel":-1,"stateCode":"BY",)"
          R"("hasPolygonalGeometry":true,"localRoad":8,)"
          R"("originatingRoadAttributes":{"originatingFunctionalClass":"FUNCTIONAL_CLASS_4"},"truckToll":true,)"
          R"("isoCountryCode":"USA","minZoomLevel":12,"administrativeRoadContextId":99}]}]})"};
}

Fixture RoadNameLayerFixture() {
  // Street names and route numbers are separate columns of one road, each with its own
  // transliterations below it. The field numbers of the two entries differ: 6 is the shield text
  // of a route number, while a transliteration has it at 3. Column 5 of the route number is left
  // out here and fed in a later test.
  return {"RoadNameLayer", &RoadNameLayer::default_instance(),
          Level({{1, Children({1}, {
                         {1, Children({1}, {
                                 {1, Texts({"de"})},
                                 {2, Texts({"Hauptstrasse"})},
                                 {3, Children({1}, {{1, Rice({2})},
                                                    {2, Rice({3})},
                                                    {3, Dict(kU32, {6}, {0})},
                                                    {4, Bools({true})}})},
                                 {4, Children({1}, {{1, Texts({"en"})}, {2, Texts({"Main Street"})}})},
                                 {5, Dict(kU32, {3}, {0})},
                             })},
                         {2, Children({1}, {
                                 {1, Texts({"de"})},
                                 {2, Texts({"A9"})},
                                 {3, Fixed({9}, 4)},
                                 {4, Children({1}, {{1, Texts({"en"})}, {2, Texts({"A 9"})}, {3, Texts({"E45"})}})},
                                 {6, Texts({"A9s"})},
                             })},
                     })}}),
          R"({"roads":[{"streetNames":[{"language":"de","fullName":"Hauptstrasse",)"
          R"("splitting":{"prefixLength":2,"suffixLength":3,"typeLength":6,"typeBeforeBase":true},)"
          R"("transliterations":[{"language":"en","fullName":"Main Street"}],"nameProperties":3}],)"
          R"("routeNumbers":[{"language":"de","number":"A9","level":9,)"
          R"("transliterations":[{"language":"en","number":"A 9","shieldText":"E45"}],"shieldText":"A9s"}]}]})"};
}

Fixture RoadPhonemeLayerFixture() {
  // Phonemes hang one level deeper than the names they belong to. Street names and route numbers
  // both have them in column 1, but the entries differ: the third column is a splitting message
  // for the one and a shield text for the other.
  return {"RoadPhonemeLayer", &RoadPhonemeLayer::default_instance(),
          Level({{1, Children({1}, {
                         {1, Children({1}, {{1, Children({1}, {{1, Texts({"de"})},
                                                               {2, Texts({"haUpt"})},
                                                               {3, Children({1}, {{1, Rice({1})}})}})}})},
                         {2, Children({1}, {{1, Children({1}, {{1, Texts({"en"})},
                                                               {2, Texts({"eI naIn"})},
                                                               {3, Texts({"aI"})}})}})},
                     })}}),
          R"({"roads":[{"streetNames":[{"phonemes":[{"language":"de","fullName":"haUpt",)"
          R"("splitting":{"prefixLength":1}}]}],)"
          R"("routeNumbers":[{"phonemes":[{"language":"en","number":"eI naIn","shieldText":"aI"}]}]}]})"};
}

Fixture RoadNameIndexLayerFixture() {
  // Three independent columns at the top. The admin context indices are 0 and 4: the 0 does appear
  // in the JSON, because elements of a repeated field are printed even when they are zero, unlike
  // singular fields. The place and address references fill different members, hostTile and
  // localId, so that a swap of the two lists would be seen.
  return {"RoadNameIndexLayer", &RoadNameIndexLayer::default_instance(),
          Level({{1, Children({1}, {{1, Children({1}, {{1, Fixed({2}, 2)},
                                                       {2, Dict(kU32, {77}, {0})},
                                                       {3, Rice({5})}})}})},
                 {2, Children({1}, {{1, Children({1}, {{1, Dict(kF32, {11}, {0})}, {2, Deltas({{12}})}})},
                                    {2, Counts({2}) + Dict(kU32, {0, 4}, {0, 1})},
                                    {3, Children({1}, {{1, Dict(kF32, {13}, {0})}})},
                                    {4, Children({1}, {{2, Deltas({{14}})}})}})},
                 {3, Children({1}, {{1, Texts({"haupt"})},
                                    {2, Counts({2}) + Deltas({{1, 3}})},
                                    {3, Rice({2})}})}}),
          R"({"adminContexts":[{"references":[{"type":"STATE_TYPE","hostTile":77,"localId":5}]}],)"
          R"("roadGroups":[{"roadReferences":[{"hostTile":11,"localId":12}],"adminContextIndices":[0,4],)"
          R"("placeReferences":[{"hostTile":13}],"addressLocationReferences":[{"localId":14}]}],)"
          R"("index":[{"token":"haupt","roadGroupIndices":[1,3],"numberOfAdditionalTokens":2}]})"};
}

Fixture LaneLayerFixture() {
  // The fixture with the longest path: segment, block, lane, connectivity, link chain and link are
  // nested in each other. Each inner Level belongs to the count right in front of it, so braces
  // have to be moved together with their Children call. The second lane type, 21, prints as a
  // number because the enumeration has no name for it. The segment's own hostTileId follows after
  // all the nested bytes.
  return {"LaneLayer", &LaneLayer::default_instance(),
          Level({{1, Children({1}, {
                         {1, Deltas({{31}})},
                         {2, Children({1}, {
                                 {1, Deltas({{5}})},
                                 {2, Children({1}, {
                                         {1, Deltas({{2}})},
                                         {2, Children({1}, {
                                                 {1, Rice({6})},
                                                 {2, Counts({2}) + Dict(kEnum, {13, 21}, {0, 1})},
                                                 {3, Dict(kU32, {9}, {0})},
                                                 {4, Children({1}, {{1, Dict(kEnum, {13}, {0})},
                                                                    {2, Dict(kEnum, {3}, {0})},
                                                                    {3, Counts({1}) + Dict(kEnum, {1}, {0})}})},
                                                 {5, Children({1}, {{1, Native(kU32, {80})},
                                                                    {2, Native(kU32, {400})},
                                                                    {3, Native(kU32, {350})},
                                                                    {4, Fixed({4}, 3)}})},
                                                 {6, Fixed({2}, 2)},
                                                 {7, Children({1}, {{1, Dict(kU32, {16}, {0})}})},
                                                 {8, Children({1}, {{1, Dict(kU32, {32}, {0})}})},
                                                 {9, Children({1}, {{1, Children({1}, {{1, Dict(kU32, {8}, {0})}})}})},
                                                 {10, Bools({true})},
                                             })},
                                         {3, Fixed({1}, 2)},
                                         {4, Children({1}, {
                                                 {1, Children({1}, {{1, Dict(kU32, {64}, {0})}})},
                                                 {2, Counts({2}) + Deltas({{1, 2}})},
                                                 {3, Children({1}, {{1, Children({1}, {
                                                                            {1, Dict(kF32, {4294967295}, {0})},
                                                                            {2, Rice({33})},
                                                                            {3, Counts({1}) + Deltas({{3}})},
                                                                            {4, Bools({true})},
                                                                        })}})},
                                             })},
                                     })},
                             })},
                         {3, Native(kF32, {4294967295})},
                     })}}),
          R"({"segments":[{"localId":31,"segmentLaneBlocks":[{"startOffset":5,"lanes":[{"laneIndex":2,)"
          R"("laneAttributes":[{"startOffset":6,"laneTypes":["CENTRE_TURN",21],"access":9,)"
          R"("laneMarking":{"centerDividerMarker":"CENTER_TURN_LANE","laneDividerMarker":"SINGLE_SOLID_LINE",)"
          R"("directionCategoryMarker":["STRAIGHT"]},)"
          R"("laneRestriction":{"speedLimit":80,"heightRestriction":400,"width":350,"crossingRestriction":"BOTH_SIDES"},)"
          R"("laneFormEnding":"FORMING","timedAccessRestrictions":[{"appliesTo":16}],)"
          R"("timedAccessPermissions":[{"appliesTo":32}],"tollStructures":[{"tollStructure":{"structureType":8}}],)"
          R"("variableSpeedLimit":true}],"travelDirection":"BOTH",)"
          R"("laneConnectivity":[{"laneTraversalConditions":[{"appliesTo":64}],"localLaneIndexes":[1,2],)"
          R"("segmentLinkChains":[{"segmentLinks":[{"hostTileId":4294967295,"localId":33,"laneIndexes":[3],)"
          R"("isSegmentStart":true}]}]}]}]}],"hostTileId":4294967295}]})"};
}

Fixture LinkIdMappingLayerFixture() {
  // The link ids 1000 and 1003 share one chain, as do the offsets 4 and 9. The second link is not
  // inverted, and the JSON omits the default false.
  return {"LinkIdMappingLayer", &LinkIdMappingLayer::default_instance(),
          Level({{1, Children({1}, {{1, Children({2}, {{1, Deltas({{4, 9}})},
                                                       {2, Deltas({{1000, 1003}})},
                                                       {3, Bools({true, false})}})}})}}),
          R"({"segments":[{"links":[{"startOffset":4,"linkId":1000,"inverted":true},{"startOffset":9,"linkId":1003}]}]})"};
}

Fixture PvqSegmentIdMappingLayerFixture() {
  // namespaces is a repeated string at the top level, so its column is a count followed by texts,
  // with no child level. namespaceIndex is 1 because a 0 would be left out of the JSON and could
  // not be told from a column that was not read.
  return {"PvqSegmentIdMappingLayer", &PvqSegmentIdMappingLayer::default_instance(),
          Level({{1, Counts({2}) + Texts({"here", "osm"})},
                 {2, Children({1}, {{1, Rice({1})}, {2, Texts({"abc-1"})}})}}),
          R"({"namespaces":["here","osm"],"segments":[{"namespaceIndex":1,"pvqId":"abc-1"}]})"};
}

Fixture RoadAddressRangeLayerFixture() {
  // Column 5 is left out because 5 and 6 are members of the same oneof and only one can be set;
  // the oneof test below covers the other. The start offset fills only the index and the end
  // offset only the ratio, which keeps the two columns distinguishable.
  return {"RoadAddressRangeLayer", &RoadAddressRangeLayer::default_instance(),
          Level({{1, Children({1}, {{1, Children({1}, {
                                             {1, Children({1}, {{1, Rice({1})}})},
                                             {2, Children({1}, {{2, Rice({7})}})},
                                             {3, Native(kEnum, {30})},
                                             {4, Dict(kEnum, {3}, {0})},
                                             {6, Children({1}, {{1, Deltas({{2}})},
                                                                {2, Deltas({{40}})},
                                                                {3, DictTexts({"A"}, {0})},
                                                                {4, DictTexts({"b"}, {0})}})},
                                             {7, Dict(kEnum, {3}, {0})},
                                             {8, Fixed({8}, 4)},
                                             {9, Rice({10})},
                                             {10, Rice({20})},
                                         })}})}}),
          R"({"roads":[{"addressRanges":[{"startOffset":{"shapePointIndex":1},"endOffset":{"shapePointRatio":7},)"
          R"("format":"KILOMETER_MARKER","scheme":"ODD",)"
          R"("splitHouseNumberRange":{"firstHouseNumber":2,"lastHouseNumber":40,"prefix":"A","suffix":"b"},)"
          R"("side":"RIGHT_SIDE","addressType":"ENHANCED","clippingRatioFromStart":10,"clippingRatioFromEnd":20}]}]})"};
}

Fixture RoadSectionLayerFixture() {
  // The admin contexts are at the top, and the sections refer to them by index. Both indexes are
  // other than zero so that they appear in the JSON; they are plain numbers to the decoder and
  // need no matching entry.
  return {"RoadSectionLayer", &RoadSectionLayer::default_instance(),
          Level({{1, Children({1}, {{1, Children({1}, {{1, Fixed({1}, 1)}})}})},
                 {2, Children({1}, {{1, Children({1}, {{1, Children({1}, {{1, Rice({2})}})},
                                                       {2, Rice({1})},
                                                       {3, Rice({3})}})}})}}),
          R"({"adminContexts":[{"references":[{"type":"COUNTRY_TYPE"}]}],)"
          R"("roads":[{"roadSections":[{"startOffset":{"shapePointIndex":2},)"
          R"("leftAdminContextIndex":1,"rightAdminContextIndex":3}]}]})"};
}

Fixture SegmentConnectionLayerFixture() {
  // downReferences and bottomReferences are singular messages of the segment and print as objects,
  // not lists. The down references fill all six members, with different values in the start and
  // end halves; the bottom references fill only the first.
  return {"SegmentConnectionLayer", &SegmentConnectionLayer::default_instance(),
          Level({{1, Children({1}, {{1, Rice({3})},
                                    {2, Bools({true})},
                                    {3, Native(kU32, {4294967295})},
                                    {4, Rice({4})},
                                    {5, Bools({true})}})},
                 {2, Children({1}, {{1, Fixed({5}, 3)},
                                    {2, Children({1}, {{1, Dict(kF32, {1}, {0})},
                                                       {2, Rice({2})},
                                                       {3, Bools({true})},
                                                       {4, Dict(kF32, {3}, {0})},
                                                       {5, Rice({4})},
                                                       {6, Bools({true})}})},
                                    {3, Children({1}, {{1, Dict(kF32, {6}, {0})}})}})}}),
          R"({"upReferences":[{"fromLocalId":3,"fromForwardOrientation":true,"toTile":4294967295,"toLocalId":4,)"
          R"("toForwardOrientation":true}],"segments":[{"maxRoutingLevel":5,)"
          R"("downReferences":{"startTile":1,"startLocalId":2,"startForwardOrientation":true,"endTile":3,)"
          R"("endLocalId":4,"endForwardOrientation":true},"bottomReferences":{"startTile":6}}]})"};
}

Fixture SegmentReferenceLayerFixture() {
  // Road references occur in two places, below the layer's own segments and below foreign
  // segments. The first fills all seven columns, the second only the local id, so a value that
  // lands in the wrong list changes the JSON.
  return {"SegmentReferenceLayer", &SegmentReferenceLayer::default_instance(),
          Level({{1, Children({1}, {{1, Children({1}, {{1, Deltas({{1}})},
                                                       {2, Deltas({{9}})},
                                                       {3, Dict(kF32, {5}, {0})},
                                                       {4, Rice({6})},
                                                       {5, Children({1}, {{1, Rice({1})}})},
                                                       {6, Children({1}, {{2, Rice({2})}})},
                                                       {7, Bools({true})}})}})},
                 {2, Children({1}, {{1, Native(kF32, {4294967295})},
                                    {2, Deltas({{8}})},
                                    {3, Children({1}, {{4, Rice({7})}})}})}}),
          R"({"segments":[{"roadReferences":[{"startOffset":1,"endOffset":9,"roadHostTileId":5,"roadLocalId":6,)"
          R"("roadStartOffset":{"shapePointIndex":1},"roadEndOffset":{"shapePointRatio":2},"inverted":true}]}],)"
          R"("foreignSegments":[{"hostTileId":4294967295,"localId":8,"roadReferences":[{"roadLocalId":7}]}]})"};
}

Fixture SegmentAdasAttributeLayerFixture() {
  // Slope goes -3, 2, -4, so its differences are 5 and -6. The restart at 0 and the false are
  // there to reach the signed flag by position. Columns 5 and 6 are not written; a later test
  // gives them. hasCurvature is false for the second sample, which still prints its curvature of
  // -7.
  return {"SegmentAdasAttributeLayer", &SegmentAdasAttributeLayer::default_instance(),
          // Signed chains whose differences change sign.
          Level({{1, Children({1}, {{1, Children({3}, {
                                             {1, Deltas({{5, 10, 20}})},
                                             {2, Deltas({{-3, 2, -4}, {0}, false, true})},
                                             {3, Deltas({{-100, -90, -120}, {0}, false, true})},
                                             {4, Deltas({{7, -7, 3}, {0}, false, true})},
                                             {7, Bools({true, false, true})},
                                         })}})}}),
          R"({"segments":[{"attributes":[{"offset":5,"slope":-3,"elevation":-100,"curvature":7,"hasCurvature":true},)"
          R"({"offset":10,"slope":2,"elevation":-90,"curvature":-7},)"
          R"({"offset":20,"slope":-4,"elevation":-120,"curvature":3,"hasCurvature":true}]}]})"};
}

Fixture NodeAdasAttributeLayerFixture() {
  // The one fixture with a signed Rice column: -5 has a width of 3, and the flag tells the stream
  // that negative values can occur.
  return {"NodeAdasAttributeLayer", &NodeAdasAttributeLayer::default_instance(),
          Level({{1, Children({1}, {{1, Children({1}, {{1, Rice({1})}, {2, Rice({2})}, {3, Rice({-5}, true)}})}})}}),
          R"({"nodes":[{"curvatures":[{"segmentInIndex":1,"segmentOutIndex":2,"curvature":-5}]}]})"};
}

Fixture SegmentGeometryAccuracyLayerFixture() {
  // Shows both ways an enum can print: 9 has no name in the enumeration and appears as a number,
  // while 6 appears as "ACCURACY_6".
  return {"SegmentGeometryAccuracyLayer", &SegmentGeometryAccuracyLayer::default_instance(),
          Level({{1, Children({1}, {{1, Children({2}, {{1, Rice({3, 8})}, {2, Dict(kEnum, {9, 6}, {0, 1})}})}})}}),
          R"({"segments":[{"attributes":[{"startOffset":3,"geometryAccuracy":9},)"
          R"({"startOffset":8,"geometryAccuracy":"ACCURACY_6"}]}]})"};
}

Fixture SegmentOvertakeAttributeLayerFixture() {
  // The host tile id is a delta column here and holds the largest uint32. Its width is 32, so
  // k_first is capped at 31 and k_delta becomes 33, which exercises the limits in Deltas.
  // timedAccess and protectedOvertaking both have appliesTo, with the values 1 and 3 to keep them
  // apart.
  return {"SegmentOvertakeAttributeLayer", &SegmentOvertakeAttributeLayer::default_instance(),
          Level({{1, Children({1}, {
                         {1, Deltas({{4294967295}})},
                         {2, Deltas({{6}})},
                         {3, Children({1}, {
                                 {1, Deltas({{2}})},
                                 {2, Children({1}, {{1, Children({1}, {{1, Dict(kU32, {1}, {0})}})},
                                                    {2, Fixed({7}, 3)},
                                                    {3, Fixed({2}, 2)}})},
                                 {3, Children({1}, {{1, Native(kU32, {3})}, {2, Native(kEnum, {3})}})},
                             })},
                     })}}),
          R"({"segments":[{"hostTileId":4294967295,"localId":6,"attributes":[{"startOffset":2,)"
          R"("overtakingRestrictions":[{"timedAccess":{"appliesTo":1},"weatherType":7,"relativeDirection":"FORWARD"}],)"
          R"("protectedOvertaking":[{"appliesTo":3,"relativeDirection":"BACKWARD"}]}]}]})"};
}

Fixture SegmentSignAttributeLayerFixture() {
  // A destination holds three kinds of children: the segments it leads to, the sign entries and
  // the exit number. The texts "A9" and "12" sit in column 2 of messages of different depth. In
  // the text, phoneme and shield messages a single member is enough to show that the nesting is
  // right.
  return {"SegmentSignAttributeLayer", &SegmentSignAttributeLayer::default_instance(),
          Level({{1, Children({1}, {{1, Children({1}, {
                                             {1, Deltas({{15}})},
                                             {2, Bools({true})},
                                             {3, Children({1}, {
                                                     {1, Children({1}, {{1, Dict(kF32, {7}, {0})},
                                                                        {2, Rice({8})},
                                                                        {3, Bools({true})}})},
                                                     {2, Children({1}, {
                                                             {1, Native(kEnum, {2})},
                                                             {2, Children({1}, {
                                                                     {1, Native(kEnum, {1})},
                                                                     {2, Native(kEnum, {3})},
                                                                     {3, Children({1}, {{1, Native(kEnum, {1})}})},
                                                                     {4, Children({1}, {{1, Texts({"de"})}})},
                                                                     {5, Native(kEnum, {9})},
                                                                     {6, Children({1}, {{2, Texts({"A9"})}})},
                                                                 })},
                                                         })},
                                                     {3, Children({1}, {{2, Children({1}, {{2, Texts({"12"})}})}})},
                                                 })},
                                         })}})}}),
          R"({"segments":[{"signs":[{"startOffset":15,"inverted":true,"destinations":[{)"
          R"("segments":[{"hostTileId":7,"localId":8,"inverted":true}],)"
          R"("signEntries":[{"entryType":"TOWARD","signText":[{"textType":"ROUTE_NUMBER","directionCode":"EAST",)"
          R"("text":{"nameType":"BASE_NAME"},"phonemes":[{"language":"de"}],"routeType":9,"shieldText":{"text":"A9"}}]}],)"
          R"("signExitNumber":{"name":{"text":"12"}}}]}]}]})"};
}

// One fixture per layer message: every field of the layer's own messages
// holds a value other than its default, common-type children at least one.
std::vector<Fixture> LayerFixtures() {
  // The list is built anew on each call and is shared by three tests: the full decode, the mapping
  // test and the prefix test. A layer added here takes part in all of them, and the expected
  // numbers in the first two have to be raised to match.
  return {
      SegmentLayerFixture(),
      SegmentGeometryLayerFixture(),
      SegmentAttributeLayerFixture(),
      NodeLayerFixture(),
      RoadLayerFixture(),
      RoadGeometryLayerFixture(),
      RoadAttributeLayerFixture(),
      RoadNameLayerFixture(),
      RoadPhonemeLayerFixture(),
      RoadNameIndexLayerFixture(),
      LaneLayerFixture(),
      LinkIdMappingLayerFixture(),
      PvqSegmentIdMappingLayerFixture(),
      RoadAddressRangeLayerFixture(),
      RoadSectionLayerFixture(),
      SegmentConnectionLayerFixture(),
      SegmentReferenceLayerFixture(),
      SegmentAdasAttributeLayerFixture(),
      NodeAdasAttributeLayerFixture(),
      SegmentGeometryAccuracyLayerFixture(),
      SegmentOvertakeAttributeLayerFixture(),
      SegmentSignAttributeLayerFixture(),
  };
}

// The JSON omits a field whose column was not read, so a wrong number, type or encoding in a
// schema file shows up as a difference in the text.
TEST(RoadNetworkLayersTest, EveryLayerDecodesEachFieldFromItsColumn) {
  const std::vector<Fixture> fixtures = LayerFixtures();
  // Guards against a fixture that exists as a function but was left out of the list.
  EXPECT_EQ(fixtures.size(), 22u);
  ExpectFixtures(fixtures);
}

// A restart point is the index of the first value of a new parent within the whole column, so it
// follows from the counts one level up.
TEST(RoadNetworkLayersTest, DeltaChainsRestartWhereTheirParentsBegin) {
  // Blocks with 3 and 2 lanes put the second restart at 3, and the lane indexes read 1, 2, 3 and
  // then 1, 2. In the other two cases the segments have 2 and 1 attributes, so the restart is at 2
  // and the 5 begins a chain of its own. They differ only in the continue flag and expect
  // identical JSON.
  ExpectFixtures({
      {"lane_index of two blocks", &LaneLayer::default_instance(),
       Level({{1, Children({1}, {{2, Children({2}, {{2, Children({3, 2}, {{1, Deltas({{1, 2, 3, 1, 2}, {0, 3}})}})}})}})}}),
       R"({"segments":[{"segmentLaneBlocks":[{"lanes":[{"laneIndex":1},{"laneIndex":2},{"laneIndex":3}]},)"
       R"({"lanes":[{"laneIndex":1},{"laneIndex":2}]}]}]})"},
      {"start_offset restarts at the second segment", &SegmentAttributeLayer::default_instance(),
       Level({{1, Children({2}, {{1, Children({2, 1}, {{1, Deltas({{10, 20, 5}, {0, 2}})}})}})}}),
       R"({"segments":[{"attributes":[{"startOffset":10},{"startOffset":20}]},{"attributes":[{"startOffset":5}]}]})"},
      {"start_offset continues over both segments", &SegmentAttributeLayer::default_instance(),
       Level({{1, Children({2}, {{1, Children({2, 1}, {{1, Deltas({{10, 20, 5}, {0, 2}, true})}})}})}}),
       R"({"segments":[{"attributes":[{"startOffset":10},{"startOffset":20}]},{"attributes":[{"startOffset":5}]}]})"},
  });
}

// A mapping can give one parent two children although the schema field is singular. They are
// merged in order: a later scalar replaces the earlier one, and repeated fields are appended.
TEST(RoadNetworkLayersTest, SeveralChildrenOfASingularFieldFillOneMessage) {
  // The offsets 3/40 and 5/60 end as 5/60, and the local ids 4 and 9 end as 9. The coordinates {1,
  // 2} and {3, 4} join to [1,2,3,4]. The direction markers have counts {1, 2}, so STRAIGHT comes
  // from the first child and LEFT and RIGHT from the second; the texts "a", "b", "c" join in the
  // same way.
  ExpectFixtures({
      {"two geometry children", &SegmentGeometryLayer::default_instance(),
       Level({{1, Children({1}, {{1, Children({1}, {{2, Children({2}, {{1, Counts({2, 2}) +
                                                                              Deltas({{1, 2, 3, 4}, {0, 2},
                                                                                      false, false, 2})}})}})}})}}),
       R"({"segments":[{"parts":[{"geometry":{"xyCoords":[1,2,3,4]}}]}]})"},
      {"two start_offset children", &RoadAttributeLayer::default_instance(),
       Level({{1, Children({1}, {{1, Children({1}, {{1, Children({2}, {{1, Rice({3, 5})},
                                                                       {2, Rice({40, 60})}})}})}})}}),
       R"({"roads":[{"attributes":[{"startOffset":{"shapePointIndex":5,"shapePointRatio":60}}]}]})"},
      {"a bottom_references count of 2", &SegmentConnectionLayer::default_instance(),
       Level({{2, Children({1}, {{3, Children({2}, {{2, Rice({4, 9})}})}})}}),
       R"({"segments":[{"bottomReferences":{"startLocalId":9}}]})"},
      {"two lane_marking children", &LaneLayer::default_instance(),
       OneLane({{4, Children({2}, {{1, Dict(kEnum, {1, 13}, {0, 1})},
                                   {2, Dict(kEnum, {2, 3}, {0, 1})},
                                   {3, Counts({1, 2}) + Dict(kEnum, {1, 7, 3}, {0, 1, 2})}})}}),
       R"({"segments":[{"segmentLaneBlocks":[{"lanes":[{"laneAttributes":[{"laneMarking":{)"
       R"("centerDividerMarker":"CENTER_TURN_LANE","laneDividerMarker":"SINGLE_SOLID_LINE",)"
       R"("directionCategoryMarker":["STRAIGHT","LEFT","RIGHT"]}}]}]}]}]})"},
      {"two timed_access children", &SegmentOvertakeAttributeLayer::default_instance(),
       Level({{1, Children({1}, {{3, Children({1}, {{2, Children({1}, {{1, Children({2}, {
                                                                           {1, Dict(kU32, {4, 8}, {0, 1})},
                                                                           {2, Counts({1, 2}) +
                                                                                   DictTexts({"a", "b", "c"},
                                                                                             {0, 1, 2})},
                                                                       })}})}})}})}}),
       R"({"segments":[{"attributes":[{"overtakingRestrictions":[{"timedAccess":{"appliesTo":8,)"
       R"("appliesDuring":["a","b","c"]}}]}]}]})"},
  });
}

// Two kinds of columns that must not disturb their neighbours: members of a oneof that exclude
// each other, and field numbers that the schema does not define.
TEST(RoadNetworkLayersTest, OneofKeepsTheHigherMemberAndUnknownColumnsAreSkipped) {
  // With both house number ranges present, column 6 comes after 5 and replaces it, so nothing of
  // "1a" is left. The second case decodes column 5 alone, which proves that the first result comes
  // from the oneof and not from an unreadable column. In the last two cases the values behind the
  // unknown columns still decode, so the decoder steps over exactly the right number of bytes.
  ExpectFixtures({
      {"children in both house number ranges", &RoadAddressRangeLayer::default_instance(),
       Level({{1, Children({1}, {{1, Children({1}, {{5, Children({1}, {{1, DictTexts({"1a"}, {0})}})},
                                                    {6, Children({1}, {{1, Deltas({{2}})},
                                                                       {3, DictTexts({"A"}, {0})}})}})}})}}),
       R"({"roads":[{"addressRanges":[{"splitHouseNumberRange":{"firstHouseNumber":2,"prefix":"A"}}]}]})"},
      {"the full house number range alone", &RoadAddressRangeLayer::default_instance(),
       Level({{1, Children({1}, {{1, Children({1}, {{5, Children({1}, {{1, DictTexts({"1a"}, {0})},
                                                                       {2, DictTexts({"9b"}, {0})}})}})}})}}),
       R"({"roads":[{"addressRanges":[{"fullHouseNumberRange":{"firstHouseNumber":"1a","lastHouseNumber":"9b"}}]}]})"},
      {"a column for the reserved route number field", &RoadNameLayer::default_instance(),
       Level({{1, Children({1}, {{2, Children({1}, {{1, Texts({"de"})},
                                                    {5, Native(kU32, {7})},
                                                    {6, Texts({"A9"})}})}})}}),
       R"({"roads":[{"routeNumbers":[{"language":"de","shieldText":"A9"}]}]})"},
      {"columns 5 and 6 of an ADAS sample", &SegmentAdasAttributeLayer::default_instance(),
       Level({{1, Children({1}, {{1, Children({1}, {{1, Deltas({{4}})},
                                                    {5, Native(kU32, {1})},
                                                    {6, Native(kU32, {2})},
                                                    {7, Bools({true})}})}})}}),
       R"({"segments":[{"attributes":[{"offset":4,"hasCurvature":true}]}]})"},
  });
  // The same rule without any values: both children are empty levels, and still the presence of
  // column 6 has to decide the case. It is read from the message directly instead of through the
  // JSON.
  RoadAddressRangeLayer layer;
  const std::string both = Level({{1, Children({1}, {{1, Children({1}, {{5, Children({1}, {})},
                                                                        {6, Children({1}, {})}})}})}});
  // Has to be an assertion, since the next line reads the first road and the first address range,
  // which exist only after a successful decode.
  ASSERT_TRUE(layer.ParseColumnar(both.data(), static_cast<int>(both.size())));
  EXPECT_EQ(layer.roads(0).address_ranges(0).house_number_range_case(),
            RoadAddressRangeLayer_AddressRange::kSplitHouseNumberRange);
}

// The full text of one report, with its newline. Tests compare it with the whole captured output,
// so a second message in the same decode fails them as well.
const std::string kBadMapping = "ERROR: Bad mapping, the number of counts doesn't match the number of parents.\n";

// Every layer with a message column below the top level: that column's
// mapping counts three parents where the level has two. The field stays
// absent in both parents and the decode goes on.
TEST(RoadNetworkLayersTest, AMappingForAnotherNumberOfParentsLeavesOnlyThatFieldAbsent) {
  // Counts the layers that were really tried. The loop picks its columns by reflection and could
  // otherwise pass without testing anything.
  int checked = 0;
  for (const Fixture& fixture : LayerFixtures()) {
    const google::protobuf::Descriptor* top = fixture.prototype->GetDescriptor();
    for (int f = 0; f < top->field_count(); ++f) {
      // A candidate for the list with two entries. If its elements are scalars, as in the
      // namespaces of PvqSegmentIdMappingLayer, child is null and the search moves on.
      const FieldDescriptor* list = top->field(f);
      const google::protobuf::Descriptor* child = list->message_type();
      const FieldDescriptor* nested = nullptr;
      // Finds the first field of the child that is itself a message. The condition on child comes
      // first because it protects the field count from a null pointer, and the one on nested ends
      // the search at the first hit.
      for (int g = 0; child != nullptr && nested == nullptr && g < child->field_count(); ++g) {
        if (child->field(g)->message_type() != nullptr) nested = child->field(g);
      }
      // Continues with the next top-level field: in NodeLayer the segments have no message field,
      // but the nodes do.
      if (nested == nullptr) continue;
      SCOPED_TRACE(std::string(fixture.name) + " " + nested->full_name());
      // The list gets two children, while the nested column states the counts 1, 1, 1 for three
      // parents, one bit each. An empty level stands behind the mapping as the children's content.
      const std::string payload =
          Level({{list->number(), Children({2}, {{nested->number(), MappingPlain(1, {1, 1, 1}) + Level({})}})}});
      const Decoded decoded = DecodeAndPrint(*fixture.prototype, payload);
      EXPECT_TRUE(decoded.ok);
      EXPECT_EQ(decoded.lines, kBadMapping);
      // Both parents exist but are empty. For SegmentAttributeLayer the text is
      // {"segments":[{},{}]}, with the list's name taken from the descriptor.
      EXPECT_EQ(decoded.json, "{\"" + list->json_name() + "\":[{},{}]}");
      ++checked;
      // One column per layer is enough, so checked rises by at most one for each fixture.
      break;
    }
  }
  // Of the 22 layers, three have no message below their top-level lists: SegmentLayer, RoadLayer
  // and PvqSegmentIdMappingLayer. That leaves 19.
  EXPECT_EQ(checked, 19);

  // The columns around the bad one still decode.
  const Decoded decoded = DecodeAndPrint(
      SegmentAttributeLayer::default_instance(),
      Level({{1, Children({1}, {{1, Children({2}, {{14, Deltas({{85, 80}})},
                                                   {18, MappingPlain(1, {1, 1, 1}) + Level({})},
                                                   {22, Native(kU32, {12, 13})}})}})}}));
  // Column 18 has the bad mapping and stands between 14 and 22, which are sound. The decode
  // reports it once and then finds the start of column 22, so both attributes keep their speeds 85
  // and 80 and their context ids 12 and 13.
  EXPECT_TRUE(decoded.ok);
  EXPECT_EQ(decoded.lines, kBadMapping);
  EXPECT_EQ(decoded.json,
            R"({"segments":[{"attributes":[{"forwardFreeFlowSpeed":85,"administrativeRoutingContextId":12},)"
            R"({"forwardFreeFlowSpeed":80,"administrativeRoutingContextId":13}]}]})");
}

// The payloads are cut short, state sizes that do not hold or ask for too much. Depending on the
// case the decode has to fail or to report and go on.
TEST(RoadNetworkLayersTest, BadPayloadsEndTheDecodeWithoutACrash) {
  // Every proper prefix of every fixture decodes without a fault. A level may
  // end where its bytes end, so only a cut inside the last value stream is
  // sure to fail.
  for (const Fixture& fixture : LayerFixtures()) {
    SCOPED_TRACE(fixture.name);
    // Starts at 1, so the empty payload is not part of the check, and stops one byte short of the
    // whole. The partly filled message is printed too, so printing has to cope with whatever a
    // broken decode leaves behind.
    for (std::size_t size = 1; size < fixture.payload.size(); ++size) {
      const Decoded decoded = DecodeAndPrint(*fixture.prototype, fixture.payload.substr(0, size));
      // True only for the longest prefix, which lacks a single byte: with 10 bytes the sizes run
      // from 1 to 9, and 9 is the one that has to fail. Shorter cuts may fall between two columns
      // and form a valid level.
      if (size + 1 == fixture.payload.size()) {
        EXPECT_FALSE(decoded.ok);
      }
    }
  }

  // A text column that inflates to another size than it states.
  for (const int64_t stated : {1, 2, 10}) {  // "de" is 3 bytes natively
    SCOPED_TRACE(stated);
    // The second argument of Deflated replaces the size that the column states. 1 and 2 are less
    // than the 3 bytes that come out, 10 is more, so both directions are tried.
    const std::string payload = Level(
        {{1, Children({1}, {{1, Children({1}, {{1, RunLength({}, Deflated(NativeStrings({"de"}), stated))}})}})}});
    EXPECT_FALSE(DecodeAndPrint(RoadNameLayer::default_instance(), payload).ok);
  }

  // A count of 2^31 - 1 children from a few bytes, at the top and further down.
  const struct {
    const Message* prototype;
    std::string payload;
  } huge[] = {
      {&LaneLayer::default_instance(), Level({{1, MappingCount(2147483647)}})},
      {&SegmentAttributeLayer::default_instance(), Level({{1, MappingCount(2147483647)}})},
      {&SegmentSignAttributeLayer::default_instance(), Level({{1, MappingCount(2147483647)}})},
      {&LaneLayer::default_instance(), Level({{1, Children({1}, {{2, MappingCount(2147483647)}})}})},
      {&SegmentAttributeLayer::default_instance(), Level({{1, Children({1}, {{1, MappingCount(2147483647)}})}})},
  };
  // 2147483647 is the largest int32 and stands for a number of children that the payload does not
  // back with any data. The cases differ in depth, since a top-level list and a nested one get
  // their counts under different parents.
  for (const auto& item : huge) {
    SCOPED_TRACE(item.prototype->GetTypeName());
    // Keeps the premise honest: the huge count must come from at most 12 bytes, even two levels
    // down.
    EXPECT_LE(item.payload.size(), 12u);
    const Decoded decoded = DecodeAndPrint(*item.prototype, item.payload);
    // Either outcome is accepted, a failed decode or one that starts its output with an error.
    // rfind with position 0 tests for the prefix only, and the captured text is added to the
    // failure message.
    EXPECT_TRUE(!decoded.ok || decoded.lines.rfind("ERROR: ", 0) == 0) << decoded.lines;
  }

  // Short repeated scalar columns: fewer values than their counts.
  const struct {
    const Message* prototype;
    std::string payload;
  } short_lists[] = {
      {&SegmentAttributeLayer::default_instance(),
       Level({{1, Children({1}, {{1, Children({1}, {{34, Counts({3}) + Fixed({1, 6}, 3)}})}})}})},
      {&SegmentGeometryLayer::default_instance(),
       Level({{1, Children({1}, {{1, Children({1}, {{3, Counts({4}) + Deltas({{5, 8}})}})}})}})},
      {&LaneLayer::default_instance(), OneLane({{2, Counts({3}) + Dict(kEnum, {13}, {0})}})},
  };
  // The mapping fits its parents here, but the values run out: 2 route levels for a count of 3, 2
  // offsets for 4, and 1 lane type for 3. Unlike a mapping for the wrong number of parents, this
  // ends the decode.
  for (const auto& item : short_lists) {
    SCOPED_TRACE(item.prototype->GetTypeName());
    EXPECT_FALSE(DecodeAndPrint(*item.prototype, item.payload).ok);
  }

  // Short mappings of repeated scalar columns: counts for one of two parents
  // are never read past; the list stays empty in both.
  const struct {
    // MappingPlain is called directly in these cases, because Counts({1}) would choose the form
    // for a single parent, while the payload has to list one count where the level has two
    // parents.
    const Message* prototype;
    std::string payload;
    const char* json;
  } short_mappings[] = {
      {&SegmentAttributeLayer::default_instance(),
       Level({{1, Children({1}, {{1, Children({2}, {{34, MappingPlain(1, {1}) + Fixed({1}, 3)}})}})}}),
       R"({"segments":[{"attributes":[{},{}]}]})"},
      {&SegmentGeometryLayer::default_instance(),
       Level({{1, Children({1}, {{1, Children({2}, {{3, MappingPlain(1, {1}) + Deltas({{5}})}})}})}}),
       R"({"segments":[{"parts":[{},{}]}]})"},
      {&LaneLayer::default_instance(),
       Level({{1, Children({1}, {{2, Children({1}, {{2, Children({1}, {{2, Children({2}, {
                                                                                {2, MappingPlain(1, {1}) +
                                                                                        Dict(kEnum, {13}, {0})},
                                                                            })}})}})}})}}),
       R"({"segments":[{"segmentLaneBlocks":[{"lanes":[{"laneAttributes":[{},{}]}]}]}]})"},
  };
  // Each case leaves the list empty in both parents instead of filling the first one. For the
  // route levels the JSON is therefore two empty attributes, although a value for the first is in
  // the payload.
  for (const auto& item : short_mappings) {
    SCOPED_TRACE(item.prototype->GetTypeName());
    const Decoded decoded = DecodeAndPrint(*item.prototype, item.payload);
    // A mapping that does not fit is reported, not fatal, for scalar lists just as for message
    // columns; the text in lines is the same as there.
    EXPECT_TRUE(decoded.ok);
    EXPECT_EQ(decoded.lines, kBadMapping);
    EXPECT_EQ(decoded.json, item.json);
  }
}

// protobuf's JSON printer answers OK for such text but leaves the broken
// character out: what it prints is never the invalid byte.
TEST(RoadNetworkLayersTest, InvalidUtf8IsStoredButRefusedByTheWireParse) {
  // The length of 5 covers the four letters and the byte 0xC3. That byte opens a two-byte UTF-8
  // sequence, and with nothing behind it the string is invalid.
  const std::string bad("Stra\xc3", 5);  // cut inside a two-byte character
  const std::string payload = Level({{3, Children({1}, {{1, Texts({bad})}})}});
  RoadNameIndexLayer layer;
  // The columnar decode takes the bytes as they are. The assertion protects the access to the
  // first index entry in the next line.
  ASSERT_TRUE(layer.ParseColumnar(payload.data(), static_cast<int>(payload.size())));
  EXPECT_EQ(layer.index(0).token(), bad);

  ::testing::internal::CaptureStderr();
  // The capture above it keeps the UTF-8 messages that protobuf may log while writing and reading
  // out of the test output.
  RoadNameIndexLayer parsed;
  // The wire format carries the bytes as they are, but parsing a proto3 string field checks for
  // valid UTF-8 and refuses this one. A layer filled from columns can therefore hold text that
  // does not survive a round trip through the wire.
  EXPECT_FALSE(parsed.ParseFromString(layer.SerializeAsString()));
  std::string json;
  const bool printed = google::protobuf::util::MessageToJsonString(layer, &json).ok();
  // Accepts a printer that refuses the message as well as one that prints it without the broken
  // byte; only the byte 0xC3 in the printed text fails the test.
  EXPECT_TRUE(!printed || json.find('\xc3') == std::string::npos) << json;
  ::testing::internal::GetCapturedStderr();
}

}  // namespace road_network_layers
}  // namespace
}  // namespace com::varnok::platform::schema::quellan::v1::layers
