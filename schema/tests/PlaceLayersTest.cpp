// The place, category and landmark layers: each layer decoded from columns
// written by hand and printed as the loader prints it, the shapes their
// decoders meet (counts, chains, three-state flags, numbers the enumerations
// do not name), random trees against the wire format, and bad payloads.
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "com/varnok/platform/schema/quellan/v1/layers/CategoryIndexLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/CategoryLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/CategoryNameIndexLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/LandmarkLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/LandmarkReferenceLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/PlaceAttributeLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/PlaceEvChargingStationAttributeLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/PlaceEvChargingStationPortAttributeLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/PlaceFuelingStationAttributeLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/PlaceInfoLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/PlaceLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/PlaceNameIndexLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/PlaceTruckServiceAttributeLayer.pb.h"
#include "mapsdk/packed/MervaneMessage.h"
#include "mapsdk/packed/ParseColumnarByReflection.h"
#include "mervane/options.pb.h"
#include "schema/tests/support/PlaceColumns.h"
#include "schema/tests/support/SameJson.h"
#include "tests/support/PackedSchemaBuilder.h"
#include "tests/support/PackedTreeWriter.h"
#include "tests/support/RandomPackedTree.h"

namespace com::varnok::platform::schema::quellan::v1::layers {
namespace {
// Kept apart from the helpers of the other test files built alongside.
namespace place_layers {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::util::MessageDifferencer;
using tesk::test::SameJson;
using namespace tesk::test::packed;
using namespace tesk::test::place;

// These shorten the type arguments of Native and DictInts, so a payload below reads as column
// number, type and values. The type given must suit the field the column lands in: host tiles of
// index references are written as kFixed32, while the host tile of a place is kU32.
constexpr FieldType kU32 = FieldDescriptor::TYPE_UINT32;
constexpr FieldType kU64 = FieldDescriptor::TYPE_UINT64;
constexpr FieldType kFixed32 = FieldDescriptor::TYPE_FIXED32;
constexpr FieldType kEnum = FieldDescriptor::TYPE_ENUM;

// Tests look for this text inside the captured stderr output, so other words around it do no harm.
// It has to be looked for because a column with mismatched counts can be dropped while the decoder
// still returns true.
const char kBadMapping[] = "ERROR: Bad mapping, the number of counts doesn't match the number of parents.";

// Both halves of a result are needed. A column dropped over its counts leaves ok true and shows
// itself only in lines, so a test that checks ok alone would miss it.
struct Decoded {
  bool ok = false;
  std::string lines;  // what the runtime wrote to stderr
};

// The message is filled in place and stays with the caller, who can inspect what was decoded even
// when ok is false. The reference cast throws std::bad_cast for a message that is not a
// MervaneMessage. GoogleTest allows one stderr capture at a time, so Decode must not be called
// while a test has its own capture open.
Decoded Decode(Message* message, const std::string& bytes) {
  Decoded out;
  ::testing::internal::CaptureStderr();
  out.ok = dynamic_cast<mervane::MervaneMessage&>(*message).ParseColumnar(bytes.data(), static_cast<int>(bytes.size()));
  out.lines = ::testing::internal::GetCapturedStderr();
  return out;
}

// One common::Name: its type and one representation.
std::string Name(int type, const std::string& language, const std::string& text) {
  // The counts for the names themselves are left to the caller, who writes Counts({1}) + Name(...)
  // or whatever mapping the case needs. Only the inner Children({1}, ...) is fixed here: one
  // representation under one name. Type 1 prints as BASE_NAME and type 3 as ABBREVIATION.
  return Level({{1, Native(kEnum, {type})}, {2, Children({1}, {{1, Texts({language})}, {2, Texts({text})}})}});
}

// ---------------------------------------------------------------------------
// One fixture per layer message: every field of the layer and of the place
// value types under it set, the payload written column by column.

std::string PlacePayload() {
  // A repeated field starts with counts, one for each parent. Column 5 has Counts({2}) for the
  // single place, so both category ids go to it. The singular columns carry one value for each
  // place and need no counts.
  const std::string place = Level({
      {1, Chain({7})},
      {2, Counts({1}) + Name(1, "de", "Hauptbahnhof")},
      {3, Fixed({1000})},
      {4, Fixed({2000})},
      {5, Counts({2}) + DictTexts({"700-7000", "100-1000"})},
      {6, Fixed({3})},
      {7, DictInts(kU32, {377894440})},
      {8, Native(kEnum, {60})},
      {9, Native(kU32, {42})},
      {10, Native(kEnum, {235})},
      {11, Texts({"place:4711"})},
  });
  // At the top the layer is the only parent, so Counts({1}) means one place in the layer. The
  // columns of `place` must then hold values for exactly one place.
  return Level({{1, Counts({1}) + place}});
}

std::string PlaceInfoPayload() {
  // Some child levels leave columns out on purpose. The last one writes column 1 (host tile 5) and
  // column 3 (x 10) but no y, and the expected JSON shows only hostTileId and x, since a field
  // left at its default is not printed.
  const std::string info = Level({
      {1, Children({1}, {{3, Rice({12})}})},
      {2, Children({1}, {{2, Rice({9})}})},
      {3, Children({1}, {{1, Native(kEnum, {2})}, {2, Texts({"+49 30 1234567"})}})},
      {4, Counts({2}) + Texts({"Mo-Fr 08:00-18:00", "Sa 09:00-13:00"})},
      {5, Children({1}, {{1, Chain({300})}, {2, Chain({400})}})},
      {6, Children({1}, {{1, DictInts(kU32, {5})}, {3, Chain({10})}})},
  });
  // Column 1 belongs to the layer and not to a place: it nests a companion with one foreign road,
  // whose local id is 55. The places follow in column 2.
  return Level({
      {1, Children({1}, {{2, Children({1}, {{1, Chain({55})}})}})},
      {2, Counts({1}) + info},
  });
}

std::string PlaceNameIndexPayload() {
  // Column 2 is a message column inside the entry, with its own mapping and two columns of its
  // own: host tile 99 and local id 4 together make one reference. The token and the number in
  // column 3 sit beside it at entry level.
  const std::string entry = Level({
      {1, Texts({"bahnhof"})},
      {2, Children({1}, {{1, DictInts(kFixed32, {99})}, {2, Chain({4})}})},
      {3, Rice({2})},
  });
  return Level({{1, Counts({1}) + entry}});
}

std::string TransitStopLevel() {
  // Column 1 is the stop type, where 5 prints as BOARDING_AREA. The loop then sets columns 2 to
  // 20, which are the 19 flags in the expected JSON. These are plain bools that print as true,
  // unlike the Flag columns of other layers, which print as an object with a value.
  std::vector<std::pair<int, std::string>> columns = {{1, Fixed({5})}};
  for (int number = 2; number <= 20; ++number) columns.emplace_back(number, Bools({true}));
  return Level(columns);
}

std::string PlaceAttributePayload() {
  // Each child message has a mapping of its own, even where it holds a single field. The transit
  // stop level comes without one, so Counts({1}) is put in front of it here.
  const std::string place = Level({
      {1, DictTexts({"ext-1"})},
      {2, Children({1}, {{1, Bools({true})}})},
      {3, Counts({1}) + TransitStopLevel()},
      {4, Children({1}, {{1, Chain({1200})}})},
      {5, Children({1}, {{1, DictInts(kU32, {10})}, {2, DictInts(kU32, {17})}})},
  });
  return Level({{1, Counts({1}) + place}});
}

std::string EvStationPayload() {
  // Column 5 is a flag that is set but false, and it must print as "reservable":{} and not vanish.
  // Column 8 has its top bit set: 0x80000005 is 2147483653, above the int32 maximum, so a decoder
  // that went through a signed type would print a negative number.
  const std::string charge = Level({
      {1, Flag(true)},
      {2, DictTexts({"NetA"})},
      {3, DictTexts({"Owner B"})},
      {4, Flag(true)},
      {5, Flag(false)},
      {6, Flag(true)},
      {7, Native(kU32, {4})},
      {8, DictInts(kU32, {0x80000005})},
  });
  // Two mappings are stacked here: the outer one gives the layer one place, the inner one gives
  // that place one electric charge message.
  return Level({{1, Counts({1}) + Level({{1, Counts({1}) + charge}})}});
}

std::string EvPortPayload() {
  // The columns mix dictionary texts, plain integers, enumerations, a float and a wrapped flag in
  // one level, so a column read with the wrong length would spoil those after it. 22.5 has an
  // exact binary form, which lets the arena test compare it with ==.
  const std::string port = Level({
      {1, DictTexts({"IEC_62196_T2"})},
      {2, Native(kU32, {32})},
      {3, Native(kU32, {63})},
      {4, Native(kEnum, {2})},
      {5, Native(kEnum, {4})},
      {6, Native(kU32, {400})},
      {7, Native(kU32, {800})},
      {8, Floats({22.5f})},
      {9, DictTexts({"Level 2"})},
      {10, DictTexts({"Type 2"})},
      {11, Flag(true)},
      {12, DictTexts({"L3"})},
      {13, DictTexts({"Maker"})},
      {14, Native(kEnum, {4})},
      {15, Native(kU32, {2})},
      {16, Fixed({11})},
  });
  return Level({{1, Counts({1}) + Level({{1, Counts({1}) + port}})}});
}

std::string FuelTypeLevel() {
  std::vector<std::pair<int, std::string>> columns;
  // Of the numbers 1 to 23, 20 and 22 are no fields of the fuel type, which leaves 21 columns and
  // as many entries in the expected JSON. Columns 2, 5 and 6 are texts and 15 is an enumeration;
  // the rest are wrapped flags. A number that changes its kind needs its own branch here.
  for (int number = 1; number <= 23; ++number) {
    if (number == 20 || number == 22) continue;
    if (number == 2) {
      columns.emplace_back(number, DictTexts({"B20"}));
    } else if (number == 5) {
      columns.emplace_back(number, DictTexts({"AdBlue"}));
    } else if (number == 6) {
      columns.emplace_back(number, DictTexts({"urea"}));
    } else if (number == 15) {
      columns.emplace_back(number, Native(kEnum, {4}));
    } else {
      columns.emplace_back(number, Flag(true));
    }
  }
  return Level(columns);
}

std::string FuelingPayload() {
  const std::string place = Level({
      {1, Children({1}, {{1, Bools({true})}})},
      {2, Children({1}, {{1, Bools({true})}})},
      {3, Counts({1}) + FuelTypeLevel()},
      {4, Children({1}, {{1, Bools({true})}})},
  });
  return Level({{1, Counts({1}) + place}});
}

std::string TruckPayload() {
  // Columns 1 to 10 are wrapped flags except column 3, the number of showers, which is a plain 6.
  std::vector<std::pair<int, std::string>> truck;
  for (int number = 1; number <= 10; ++number) {
    truck.emplace_back(number, number == 3 ? Native(kU32, {6}) : Flag(true));
  }
  // Column 2 uses the same fuel type message as the fueling layer but writes only its highest
  // column, 23. The decoder must reach lng without any of the lower columns being present.
  const std::string place = Level({
      {1, Children({1}, {{1, Bools({true})}})},
      {2, Children({1}, {{23, Flag(true)}})},
      {3, Counts({1}) + Level(truck)},
  });
  return Level({{1, Counts({1}) + place}});
}

std::string CategoryPayload() {
  // Category systems and categories are two separate lists in the layer, each with its own counts.
  const std::string system = Level({
      {1, Texts({"sys-A"})},
      {2, Counts({1}) + Name(1, "en", "Transport")},
  });
  // The parent indices 3 and 5 point past the single category in this payload. The test expects
  // them back as stored, so decoding does not resolve or check them.
  const std::string category = Level({
      {1, Texts({"cat-1"})},
      {2, Rice({1})},
      {3, Counts({1}) + Name(3, "en", "Stn")},
      {4, Counts({2}) + Rice({3, 5})},
  });
  return Level({{1, Counts({1}) + system}, {2, Counts({1}) + category}});
}

std::string CategoryIndexPayload() {
  // Two references belong to one entry, so each column under them holds two values that pair up by
  // position: host tile 7 with local id 1, and 8 with 2.
  const std::string entry = Level({
      {1, Texts({"cat-1"})},
      {2, Children({2}, {{1, DictInts(kFixed32, {7, 8})}, {2, Chain({1, 2})}})},
  });
  return Level({{1, Counts({1}) + entry}});
}

std::string CategoryNameIndexPayload() {
  // The second argument picks entries from the dictionary in the first. Indices 0, 1, 0 over two
  // texts give three ids, "cat-1", "cat-2", "cat-1", so the count is 3 although only two texts are
  // stored.
  const std::string group = Level({{1, Counts({3}) + DictTexts({"cat-1", "cat-2"}, {0, 1, 0})}});
  // The name refers to tokens, languages and groups by number only. Those numbers are expected
  // back unchanged: group index 3 is kept although the layer has one group.
  const std::string name = Level({
      {1, Counts({2}) + Fixed({1, 2})},
      {2, Fixed({1})},
      {3, Fixed({3})},
  });
  return Level({
      {1, Counts({3}) + Texts({"central", "bahn", "hof"})},
      {2, Counts({2}) + Texts({"de", "en"})},
      {3, Counts({1}) + group},
      {4, Counts({1}) + name},
  });
}

// The length must be given: the data has a zero byte after "glTF", and the constructor that takes
// only a pointer would stop there with 4 bytes. All 7 bytes appear in the expected JSON as the
// base64 text Z2xURgAB/w==.
const std::string kModel("glTF\0\1\377", 7);

std::string LandmarkPayload() {
  // Both elevation columns pass true as the second argument of Rice, since elevations can be
  // negative, as -5 is here. The columns start at 2; a column 1 at this level is covered by a
  // later test.
  const std::string landmark = Level({
      {2, Children({1}, {{1, Chain({100})}, {2, Chain({200})}})},
      {3, Counts({1}) + Name(1, "fr", "Tour")},
      {4, Blobs({kModel})},
      {5, Rice({-5}, true)},
      {6, Rice({320}, true)},
  });
  return Level({{1, Counts({1}) + landmark}});
}

// The box is given as min x, y, z and then max x, y, z. It must hold at least six floats, because
// the loop indexes it without a check.
std::string LandmarkReferencePayload(const std::vector<float>& box) {
  std::vector<std::pair<int, std::string>> corners;
  // Column numbers start at 1 and the vector at 0, hence the minus one: column 4, the max x, takes
  // box[3].
  for (int number = 1; number <= 6; ++number) corners.emplace_back(number, Floats({box[number - 1]}));
  const std::string entry = Level({
      {1, Native(kU64, {-1})},  // 2^64 − 1 as a varint
      {3, Counts({1}) + Level(corners)},
  });
  return Level({{1, Counts({1}) + entry}});
}

// One row drives both the column test and the random tree test, so a layer added to the list is
// covered by both. The layer text only labels failures.
struct Fixture {
  const char* layer;
  // Points to the default instance, which lives as long as the program; a row neither owns nor
  // changes it. Tests call New() on it to get an empty message of the right type without naming
  // that type.
  const Message* prototype;
  std::string payload;
  const char* json;
};

// The rows are built anew on each call and returned by value; a range-for over the call keeps them
// alive until the loop ends. The JSON texts are broken over lines for reading, so they are
// compared through SameJson and not as strings. A 64-bit integer appears in quotes, as the
// protobuf JSON form writes it.
std::vector<Fixture> Fixtures() {
  return {
      {"Place", &PlaceLayer::default_instance(), PlacePayload(),
       R"({"places":[{"localId":7,
           "name":[{"nameType":"BASE_NAME","name":{"language":"de","text":"Hauptbahnhof"}}],
           "x":1000,"y":2000,"categoryIds":["700-7000","100-1000"],"priority":3,"hostTileId":377894440,
           "countryCode":"DEU","chainId":42,"isoCountryCode":"USA","varnokId":"place:4711"}]})"},
      {"PlaceInfo", &PlaceInfoLayer::default_instance(), PlaceInfoPayload(),
       R"({"addressCompanion":{"foreignRoads":[{"localId":55}]},
           "places":[{"address":{"roadId":12},"accessLocation":{"localId":9},
             "contactInfo":[{"type":"MOBILE_PHONE","value":"+49 30 1234567"}],
             "operatingTimes":["Mo-Fr 08:00-18:00","Sa 09:00-13:00"],
             "accessCoordinates":{"x":300,"y":400},
             "allNamedAccessCoordinates":[{"hostTileId":5,"x":10}]}]})"},
      {"PlaceNameIndex", &PlaceNameIndexLayer::default_instance(), PlaceNameIndexPayload(),
       R"({"index":[{"token":"bahnhof","placeReferences":[{"hostTile":99,"localId":4}],
           "numberOfAdditionalTokens":2}]})"},
      {"PlaceAttribute", &PlaceAttributeLayer::default_instance(), PlaceAttributePayload(),
       R"({"places":[{"categoryExtension":"ext-1","other":{"nationalImportance":true},
           "transitStop":{"stopType":"BOARDING_AREA","isHighSpeed":true,"isIntercity":true,"isRegional":true,
             "isAirportTerminal":true,"isTouristic":true,"isTrain":true,"isSuburban":true,"isSubway":true,
             "isMonorail":true,"isTram":true,"isTramTouristic":true,"isAerial":true,"isFunicular":true,
             "isFerry":true,"isWaterTransit":true,"isBus":true,"isBusStation":true,"isTrolleybus":true,
             "isMultiModal":true},
           "mountain":{"elevation":1200},"zoomLevel":{"min":10,"max":17}}]})"},
      {"PlaceEvChargingStationAttribute", &PlaceEvChargingStationAttributeLayer::default_instance(),
       EvStationPayload(),
       R"({"places":[{"electricCharge":{"evChargingOnSite":{"value":true},"evNetwork":"NetA",
           "ownerInformation":"Owner B","pay":{"value":true},"reservable":{},"subscription":{"value":true},
           "totalNumberOfPorts":4,"restrictionReasons":2147483653}}]})"},
      {"PlaceEvChargingStationPortAttribute", &PlaceEvChargingStationPortAttributeLayer::default_instance(),
       EvPortPayload(),
       R"({"places":[{"chargingPorts":[{"connectorType":"IEC_62196_T2","current":32,"currentMax":63,
           "currentType":"DC","phase":"TWO_PHASE_SPLIT","voltage":400,"voltageMax":800,"kilowatt":22.5,
           "customerChargeLevel":"Level 2","customerConnectorNames":"Type 2","fixedCable":{"value":true},
           "level":"L3","manufacturer":"Maker","chargeMode":"CHARGE_MODE_4","numberOfPorts":2,
           "connectorTypeId":11}]}]})"},
      {"PlaceFuelingStationAttribute", &PlaceFuelingStationAttributeLayer::default_instance(), FuelingPayload(),
       R"({"places":[{"amenities":{"restroomsAvailable":true},"access":{"privateAccess":true},
           "fuelType":{"biodiesel":{"value":true},"biodieselGrade":"B20","cng":{"value":true},
             "diesel":{"value":true},"dieselAdditive":"AdBlue","dieselAdditiveType":"urea",
             "dieselWithAdditives":{"value":true},"e85":{"value":true},"e10":{"value":true},
             "ethanol":{"value":true},"ethanolWithAdditives":{"value":true},"gasoline":{"value":true},
             "highVolumePumps":{"value":true},"hydrogen":{"value":true},"hydrogenPressureClass":"H70",
             "lpg":{"value":true},"midgrade":{"value":true},"payAtPump":{"value":true},
             "premium":{"value":true},"regular":{"value":true},"lng":{"value":true}},
           "vehicleService":{"airStation":true}}]})"},
      {"PlaceTruckServiceAttribute", &PlaceTruckServiceAttributeLayer::default_instance(), TruckPayload(),
       R"({"places":[{"amenities":{"restroomsAvailable":true},"fuelType":{"lng":{"value":true}},
           "truck":{"highCanopy":{"value":true},"showers":{"value":true},"numberOfShowers":6,
             "truckParking":{"value":true},"truckScales":{"value":true},"truckService":{"value":true},
             "truckWash":{"value":true},"truckSecureParking":{"value":true},
             "truckNightParkingOnly":{"value":true},"truckStop":{"value":true}}}]})"},
      {"PlaceCategory", &CategoryLayer::default_instance(), CategoryPayload(),
       R"({"categorySystem":[{"id":"sys-A",
             "name":[{"nameType":"BASE_NAME","name":{"language":"en","text":"Transport"}}]}],
           "category":[{"id":"cat-1","categorySystemIndex":1,
             "name":[{"nameType":"ABBREVIATION","name":{"language":"en","text":"Stn"}}],
             "parentCategoryIndices":[3,5]}]})"},
      {"PlaceCategoryIndex", &CategoryIndexLayer::default_instance(), CategoryIndexPayload(),
       R"({"index":[{"categoryId":"cat-1","references":[{"hostTile":7,"localId":1},{"hostTile":8,"localId":2}]}]})"},
      {"PlaceCategoryNameIndex", &CategoryNameIndexLayer::default_instance(), CategoryNameIndexPayload(),
       R"({"tokens":["central","bahn","hof"],"languageTags":["de","en"],
           "categoryGroups":[{"categoryIds":["cat-1","cat-2","cat-1"]}],
           "names":[{"tokenIndices":[1,2],"languageIndex":1,"categoryGroupIndex":3}]})"},
      {"Landmark", &LandmarkLayer::default_instance(), LandmarkPayload(),
       R"({"landmarks":[{"anchorPoint":{"x":100,"y":200},
           "name":[{"nameType":"BASE_NAME","name":{"language":"fr","text":"Tour"}}],
           "gltfModel":"Z2xURgAB/w==","minElevation":-5,"maxElevation":320}]})"},
      {"LandmarkReference", &LandmarkReferenceLayer::default_instance(),
       LandmarkReferencePayload({1.5f, -2.25f, 3.0f, 4.5f, 5.75f, 6.0f}),
       R"({"landmarkReferences":[{"hostTileId":"18446744073709551615",
           "boundingBox":{"minX":1.5,"minY":-2.25,"minZ":3,"maxX":4.5,"maxY":5.75,"maxZ":6}}]})"},
  };
}

TEST(PlaceLayersTest, EveryLayerDecodesItsColumnsAndPrintsAsTheLoaderDoes) {
  for (const Fixture& fixture : Fixtures()) {
    SCOPED_TRACE(fixture.layer);
    // New() hands ownership to the caller, so the unique_ptr frees each message at the end of its
    // round.
    std::unique_ptr<Message> layer(fixture.prototype->New());
    const Decoded decoded = Decode(layer.get(), fixture.payload);
    // A failed ASSERT leaves the whole test, so the fixtures after the failing one are not run.
    // The runtime's own output is added to the failure message.
    ASSERT_TRUE(decoded.ok) << decoded.lines;
    // True alone is not enough, because a dropped column also returns true. Empty output shows
    // that the runtime had nothing to report about the payload.
    EXPECT_EQ(decoded.lines, "");
    EXPECT_TRUE(SameJson(LoaderJson(*layer), fixture.json)) << LoaderJson(*layer);

    // The wire format carries the same message.
    std::unique_ptr<Message> reparsed(fixture.prototype->New());
    ASSERT_TRUE(reparsed->ParseFromString(layer->SerializeAsString()));
    EXPECT_TRUE(MessageDifferencer::Equals(*layer, *reparsed));
  }
}

TEST(PlaceLayersTest, LayersOnAnArenaDecodeAsWithout) {
  google::protobuf::Arena arena;
  // The arena owns the layer, so it is held by a plain pointer and must not be deleted. References
  // taken from it below are valid only while the arena lives.
  auto* layer = google::protobuf::Arena::CreateMessage<PlaceEvChargingStationPortAttributeLayer>(&arena);
  ASSERT_TRUE(Decode(layer, EvPortPayload()).ok);
  const auto& port = layer->places(0).charging_ports(0);
  // Checked for a port in a repeated field and for the wrapped flag one level deeper. Both must
  // sit on the same arena as the layer, so the decoder has to pass the arena on wherever it
  // creates a child.
  EXPECT_EQ(port.GetArena(), &arena);
  EXPECT_EQ(port.fixed_cable().GetArena(), &arena);
  EXPECT_EQ(port.kilowatt(), 22.5f);
}

// A layer filled with random trees, written by the tree writer: the generated
// decoder and the reflection decoder both give back the source, and so does
// the wire format.
TEST(PlaceLayersTest, RandomTreesComeBackFromColumnsAsFromTheWireFormat) {
  // Declared before the messages made from it, so it is destroyed after them; a dynamic message
  // must not outlive its factory.
  google::protobuf::DynamicMessageFactory factory;
  for (const Fixture& fixture : Fixtures()) {
    SCOPED_TRACE(fixture.layer);
    // The seeds are fixed numbers, so each run covers the same four trees for each layer.
    for (uint64_t seed = 1; seed <= 4; ++seed) {
      std::unique_ptr<Message> source(fixture.prototype->New());
      tesk::test::RandomPackedTree(seed).Fill(source.get());
      const std::string bytes = tesk::test::PackedTreeWriter().Write(*source);
      std::unique_ptr<Message> generated(fixture.prototype->New());
      const Decoded decoded = Decode(generated.get(), bytes);
      ASSERT_TRUE(decoded.ok) << decoded.lines;
      // The factory builds a dynamic message from the same descriptor, so this one has the layer's
      // fields but not its generated class. It therefore goes through the reflection decoder,
      // which is a free function, and not through Decode.
      std::unique_ptr<Message> reflected(factory.GetPrototype(source->GetDescriptor())->New());
      ASSERT_TRUE(
          mervane::ParseColumnarByReflection(reflected.get(), bytes.data(), static_cast<int>(bytes.size()), &factory));
      // The first check names fields that differ, with the decoded message printed beside it. The
      // two below compare serialized bytes, which also puts the dynamic message on equal terms
      // with the generated one.
      EXPECT_TRUE(MessageDifferencer::Equals(*source, *generated)) << generated->ShortDebugString();
      EXPECT_EQ(generated->SerializeAsString(), source->SerializeAsString());
      EXPECT_EQ(reflected->SerializeAsString(), source->SerializeAsString());
    }
  }
}

// ---------------------------------------------------------------------------

TEST(PlaceLayersTest, ThreePlacesWithNamesOnTheFirstOnly) {
  // This level holds the names of all places together. Here that is two names, with types 1 and 2,
  // and Children({1, 1}, ...) gives each name one representation.
  const std::string names = Level({
      {1, Native(kEnum, {1, 2})},
      {2, Children({1, 1}, {{1, Texts({"de", "en"})}, {2, Texts({"Ostkreuz", "East Cross"})}})},
  });
  // Three places need three counts for the name column, even where a count is 0. Counts 2, 0, 0
  // give both names to the first place. No x column is written, so x stays at 0 below.
  const std::string example = Level({{1, Counts({3}) + Level({
                                                       {1, Chain({1, 2, 3})},
                                                       {2, Counts({2, 0, 0}) + names},
                                                       {11, Texts({"a", "b", "c"})},
                                                   })}});
  PlaceLayer layer;
  ASSERT_TRUE(Decode(&layer, example).ok);
  ASSERT_EQ(layer.places_size(), 3);
  EXPECT_EQ(layer.places(0).name_size(), 2);
  EXPECT_EQ(layer.places(0).name(1).name().text(), "East Cross");
  EXPECT_EQ(layer.places(1).name_size(), 0);
  EXPECT_EQ(layer.places(2).local_id(), 3u);
  EXPECT_EQ(layer.places(2).varnok_id(), "c");
  EXPECT_EQ(layer.places(1).x(), 0u);

  // A column 12 at the place level is skipped; a country the enumeration
  // does not name is kept as its number.
  const std::string extra = Level({{1, Counts({1}) + Level({
                                                     {1, Chain({9})},
                                                     {8, Native(kEnum, {300})},
                                                     {11, Texts({"z"})},
                                                     {12, Native(kU32, {77})},
                                                 })}});
  PlaceLayer other;
  ASSERT_TRUE(Decode(&other, extra).ok);
  // The cast to int is needed to compare with a number for which the enumeration has no constant.
  EXPECT_EQ(static_cast<int>(other.places(0).country_code()), 300);
  EXPECT_EQ(other.places(0).varnok_id(), "z");
}

// One EV station, whose `pay` column is the case's.
const place::ElectricChargeAttribute& StationOf(const PlaceEvChargingStationAttributeLayer& layer) {
  return layer.places(0).electric_charge();
}

// The flag is a message around a bool, so presence and value are separate: it can be unset, set to
// false or set to true. The count decides presence, the value column decides the value.
TEST(PlaceLayersTest, BoolValueFlagsHaveThreeStates) {
  struct Case {
    const char* name;
    std::string column;
    bool has;
    bool value;
  };
  // With count 0 no child is made and the flag stays unset. Count 1 without a value column makes
  // the child but leaves its value false. With count 2 both children land in the one singular
  // field, so the later value wins: true, then false, ends as false.
  const Case cases[] = {
      {"count 0", Children({0}, {}), false, false},
      {"count 1, true", Flag(true), true, true},
      {"count 1, no value column", Children({1}, {}), true, false},
      {"count 2, true then false", Children({2}, {{1, Bools({true, false})}}), true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Column 7 follows the flag in each case. Reading 3 ports back shows that the decoder left the
    // flag column at the right place, whatever its count.
    const std::string payload =
        Level({{1, Counts({1}) + Level({{1, Counts({1}) + Level({{4, c.column}, {7, Native(kU32, {3})}})}})}});
    PlaceEvChargingStationAttributeLayer layer;
    ASSERT_TRUE(Decode(&layer, payload).ok);
    EXPECT_EQ(StationOf(layer).has_pay(), c.has);
    EXPECT_EQ(StationOf(layer).pay().value(), c.value);
    EXPECT_EQ(StationOf(layer).total_number_of_ports(), 3u);
  }
  // Set and false prints as an empty object; unset does not print.
  PlaceEvChargingStationAttributeLayer layer;
  ASSERT_TRUE(Decode(&layer, Level({{1, Counts({1}) + Level({{1, Counts({1}) + Level({{4, Children({1}, {})}})}})}}))
                  .ok);
  EXPECT_TRUE(SameJson(LoaderJson(layer), R"({"places":[{"electricCharge":{"pay":{}}}]})"));
}

// Each number is stored as it came and read back through a cast to int. Replacing an unknown
// number with 0 would lose data that a newer enumeration may name.
TEST(PlaceLayersTest, NumbersTheEnumerationsDoNotNameAreStored) {
  PlaceAttributeLayer stop;
  ASSERT_TRUE(
      Decode(&stop, Level({{1, Counts({1}) + Level({{3, Children({1}, {{1, Fixed({9})}})}})}})).ok);
  EXPECT_EQ(static_cast<int>(stop.places(0).transit_stop().stop_type()), 9);

  PlaceEvChargingStationPortAttributeLayer port;
  ASSERT_TRUE(Decode(&port, Level({{1, Counts({1}) + Level({{1, Children({1}, {{5, Native(kEnum, {7})}})}})}})).ok);
  EXPECT_EQ(static_cast<int>(port.places(0).charging_ports(0).phase()), 7);

  PlaceFuelingStationAttributeLayer fuel;
  ASSERT_TRUE(
      Decode(&fuel, Level({{1, Counts({1}) + Level({{3, Children({1}, {{15, Native(kEnum, {200})}})}})}})).ok);
  EXPECT_EQ(static_cast<int>(fuel.places(0).fuel_type().hydrogen_pressure_class()), 200);

  PlaceEvChargingStationAttributeLayer station;
  ASSERT_TRUE(
      Decode(&station, Level({{1, Counts({1}) + Level({{1, Children({1}, {{8, DictInts(kU32, {0x80000000})}})}})}}))
          .ok);
  // This field is a plain uint32 and no enumeration. With only the top bit set, the value would
  // turn negative if it passed through a signed type.
  EXPECT_EQ(StationOf(station).restriction_reasons(), 0x80000000u);
}

TEST(PlaceLayersTest, FuelTypeSkipsTheColumnsItNeverAsksFor) {
  // Columns 20, 22 and 24 are unknown to the fuel type and differ in shape: a nested flag, plain
  // integers and a text. Each must be stepped over in full, or the known columns 21 and 23 behind
  // them would be read from the wrong place.
  const std::string fuel = Level({
      {19, Flag(true)},
      {20, Flag(true)},
      {21, Flag(true)},
      {22, Native(kU32, {5})},
      {23, Flag(true)},
      {24, Texts({"x"})},
  });
  PlaceTruckServiceAttributeLayer layer;
  ASSERT_TRUE(Decode(&layer, Level({{1, Counts({1}) + Level({{2, Counts({1}) + fuel}})}})).ok);
  const auto& decoded = layer.places(0).fuel_type();
  EXPECT_TRUE(decoded.premium().value());
  EXPECT_TRUE(decoded.regular().value());
  EXPECT_TRUE(decoded.lng().value());
  // Column 1 is not in the payload, so the flag stays unset, which is different from being set to
  // false.
  EXPECT_FALSE(decoded.has_biodiesel());
}

TEST(PlaceLayersTest, MountainsOfOneLayerFormOneChain) {
  // Places 1 and 3 have mountains: the elevation column is 1200, then −20.
  DeltaColumn chain;
  // These are the values wanted, not the differences. The second comes out as 1180 only if the
  // running value carries over from the first place to the third; a chain restarted at each place
  // would give -20, which is 4294967276 in a uint32.
  chain.values = {1200, 1180};
  const std::string payload =
      Level({{1, Counts({3}) + Level({{4, Children({1, 0, 1}, {{1, Delta(chain)}})}})}});
  PlaceAttributeLayer layer;
  ASSERT_TRUE(Decode(&layer, payload).ok);
  EXPECT_EQ(layer.places(0).mountain().elevation(), 1200u);
  EXPECT_FALSE(layer.places(1).has_mountain());
  EXPECT_EQ(layer.places(2).mountain().elevation(), 1180u);
}

TEST(PlaceLayersTest, CountsNestChildrenUnderTheirParents) {
  PlaceEvChargingStationAttributeLayer stations;
  // The column holds values only for stations that exist: counts 1, 0, 1 send 2 to the first place
  // and 6 to the third. Reading by place number instead would give 6 to the second.
  ASSERT_TRUE(Decode(&stations, Level({{1, Counts({3}) + Level({{1, Children({1, 0, 1}, {{7, Native(kU32, {2, 6})}})}})}}))
                  .ok);
  ASSERT_EQ(stations.places_size(), 3);
  EXPECT_EQ(stations.places(0).electric_charge().total_number_of_ports(), 2u);
  EXPECT_FALSE(stations.places(1).has_electric_charge());
  EXPECT_EQ(stations.places(2).electric_charge().total_number_of_ports(), 6u);

  PlaceEvChargingStationPortAttributeLayer ports;
  // Five values are split by the counts 2, 0, 3: the first place takes 1 and 2, the second none,
  // the third 3, 4 and 5.
  ASSERT_TRUE(Decode(&ports, Level({{1, Counts({3}) + Level({{1, Children({2, 0, 3}, {{15, Native(kU32, {1, 2, 3, 4, 5})}})}})}}))
                  .ok);
  ASSERT_EQ(ports.places_size(), 3);
  ASSERT_EQ(ports.places(0).charging_ports_size(), 2);
  EXPECT_EQ(ports.places(0).charging_ports(1).number_of_ports(), 2u);
  EXPECT_EQ(ports.places(1).charging_ports_size(), 0);
  ASSERT_EQ(ports.places(2).charging_ports_size(), 3);
  EXPECT_EQ(ports.places(2).charging_ports(0).number_of_ports(), 3u);
  EXPECT_EQ(ports.places(2).charging_ports(2).number_of_ports(), 5u);

  // A fuel type whose string column runs dry fails the layer; what came
  // before it stays decoded.
  PlaceFuelingStationAttributeLayer fueling;
  // The mapping asks for one fuel type, but the dictionary column for its grade has no text to
  // give. Amenities and access are columns 1 and 2, read before column 3 fails, and the message is
  // not cleared on failure.
  const Decoded failed = Decode(&fueling, Level({{1, Counts({1}) + Level({
                                                                      {1, Children({1}, {{1, Bools({true})}})},
                                                                      {2, Children({1}, {{1, Bools({true})}})},
                                                                      {3, Children({1}, {{2, DictTexts({})}})},
                                                                  })}}));
  EXPECT_FALSE(failed.ok);
  ASSERT_EQ(fueling.places_size(), 1);
  EXPECT_TRUE(fueling.places(0).amenities().restrooms_available());
  EXPECT_TRUE(fueling.places(0).access().private_access());

  CategoryNameIndexLayer groups;
  ASSERT_TRUE(Decode(&groups, CategoryNameIndexPayload()).ok);
  ASSERT_EQ(groups.category_groups(0).category_ids_size(), 3);
  EXPECT_EQ(groups.category_groups(0).category_ids(0), "cat-1");
  EXPECT_EQ(groups.category_groups(0).category_ids(1), "cat-2");
  EXPECT_EQ(groups.category_groups(0).category_ids(2), "cat-1");
}

TEST(PlaceLayersTest, LandmarkValuesComeOutAsStored) {
  LandmarkLayer landmarks;
  ASSERT_TRUE(Decode(&landmarks, LandmarkPayload()).ok);
  EXPECT_EQ(landmarks.landmarks(0).gltf_model(), kModel);
  EXPECT_EQ(landmarks.landmarks(0).min_elevation(), -5);

  LandmarkReferenceLayer references;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Each of the first three values would hide an error under a normal comparison: negative zero
  // equals zero, and NaN equals nothing, itself included.
  const float box[] = {-0.0f, std::numeric_limits<float>::infinity(), nan, 1.0f, 2.0f, 3.0f};
  ASSERT_TRUE(Decode(&references, LandmarkReferencePayload(std::vector<float>(std::begin(box), std::end(box)))).ok);
  const auto& entry = references.landmark_references(0);
  EXPECT_EQ(entry.host_tile_id(), std::numeric_limits<uint64_t>::max());
  const float decoded[] = {entry.bounding_box().min_x(), entry.bounding_box().min_y(), entry.bounding_box().min_z(),
                           entry.bounding_box().max_x(), entry.bounding_box().max_y(), entry.bounding_box().max_z()};
  for (int i = 0; i < 6; ++i) {
    uint32_t want, got;
    // The bits are copied into integers and compared there, so the sign of zero and the exact NaN
    // pattern count too.
    std::memcpy(&want, &box[i], 4);
    std::memcpy(&got, &decoded[i], 4);
    EXPECT_EQ(got, want) << i;
  }

  // Two anchor children fall onto one point, the second's values last; a
  // column 1 at the landmark level is skipped.
  LandmarkLayer two;
  // The x column holds 10 and 30, the y column 20 and 40. The first child writes (10, 20) into the
  // single anchor point and the second writes (30, 40) over it. Column 5 follows, so -7 shows that
  // the level is still read in step.
  ASSERT_TRUE(Decode(&two, Level({{1, Counts({1}) + Level({
                                                       {1, Native(kU32, {99})},
                                                       {2, Children({2}, {{1, Chain({10, 30})}, {2, Chain({20, 40})}})},
                                                       {5, Rice({-7}, true)},
                                                   })}}))
                  .ok);
  EXPECT_EQ(two.landmarks(0).anchor_point().x(), 30u);
  EXPECT_EQ(two.landmarks(0).anchor_point().y(), 40u);
  EXPECT_EQ(two.landmarks(0).min_elevation(), -7);
}

// ---------------------------------------------------------------------------
// Bad payloads: each ends cleanly under the sanitizers.

TEST(PlaceLayersTest, HugeOrOverflowingChildTotalsEndAtOnce) {
  // 2147483647, the largest int32. Two of them add up to 4294967294, which wraps to -2 in 32 bits,
  // so the sum has to be checked before it is used as a size.
  const uint64_t big = uint64_t{INT32_MAX};
  // A BoolValue column of two stations whose counts sum past int32.
  PlaceEvChargingStationAttributeLayer flags;
  const Decoded flag = Decode(
      &flags, Level({{1, Counts({2}) + Level({{1, Children({1, 1}, {{4, MappingPlain(30, {big, big}) + Level({})}})}})}}));
  // The flag column sits below the stations, so the two places must already exist when its counts
  // are found to be impossible. No flag may be created from them.
  EXPECT_EQ(flags.places_size(), 2) << flag.lines;
  for (const auto& station : flags.places()) EXPECT_FALSE(station.electric_charge().has_pay());

  // A places column asking for 2^31 − 1 places, or for a count that reads
  // as negative.
  for (const uint64_t count : {big, uint64_t{0xFFFFFFFF}, uint64_t{1} << 40}) {
    SCOPED_TRACE(count);
    PlaceAttributeLayer places;
    const Decoded decoded = Decode(&places, Level({{1, MappingCount(count) + Level({{1, DictTexts({"x"})}})}}));
    // Two outcomes are accepted: the decoder fails, or it succeeds with no places. Places together
    // with success would mean that the count was believed although the column holds a single text.
    EXPECT_FALSE(decoded.ok && places.places_size() != 0);
    // A failed decode may leave some places behind, so the number is only held below 2^24, or
    // 16777216, far under the 2147483647 asked for.
    EXPECT_LT(places.places_size(), 1 << 24);
  }
}

TEST(PlaceLayersTest, ShortCountsOnRepeatedScalarsReadNothingPastThem) {
  // Three groups, but the category_ids mapping holds two counts.
  const std::string groups =
      Level({{3, Counts({3}) + Level({{1, MappingPlain(2, {1, 1}) + DictTexts({"a", "b", "c"})}})}});
  CategoryNameIndexLayer layer;
  const Decoded decoded = Decode(&layer, groups);
  EXPECT_NE(decoded.lines.find(kBadMapping), std::string::npos) << decoded.lines;
  ASSERT_EQ(layer.category_groups_size(), 3);
  for (const auto& group : layer.category_groups()) EXPECT_EQ(group.category_ids_size(), 0);

  const std::string categories =
      Level({{2, Counts({2}) + Level({{1, Texts({"p", "q"})}, {4, MappingPlain(2, {1}) + Rice({4})}})}});
  CategoryLayer category;
  const Decoded short_parents = Decode(&category, categories);
  EXPECT_NE(short_parents.lines.find(kBadMapping), std::string::npos) << short_parents.lines;
  ASSERT_EQ(category.category_size(), 2);
  EXPECT_EQ(category.category(1).id(), "q");
  EXPECT_EQ(category.category(0).parent_category_indices_size(), 0);
}

// A message column whose counts miss the parents is dropped with the
// runtime's error line; the rest of its level decodes.
TEST(PlaceLayersTest, MessageColumnsWithCountsForOtherParentsAreDropped) {
  // In each row one message column has fewer counts than there are parents, next to a column that
  // is in order. The expected JSON keeps the good column for all parents and has no trace of the
  // other, not even for the parents that did have a count.
  const struct {
    const char* name;
    const Message* prototype;
    std::string payload;
    const char* json;
  } cases[] = {
      {"place names, two counts for three places", &PlaceLayer::default_instance(),
       Level({{1, Counts({3}) + Level({{2, Counts({1, 1}) + Name(1, "de", "x")}, {11, Texts({"a", "b", "c"})}})}}),
       R"({"places":[{"varnokId":"a"},{"varnokId":"b"},{"varnokId":"c"}]})"},
      {"pay, two counts for three stations", &PlaceEvChargingStationAttributeLayer::default_instance(),
       Level({{1, Counts({3}) + Level({{1, Children({1, 1, 1}, {
                                                           {4, Children({1, 1}, {{1, Bools({true, true})}})},
                                                           {7, Native(kU32, {1, 2, 3})},
                                                       })}})}}),
       R"({"places":[{"electricCharge":{"totalNumberOfPorts":1}},{"electricCharge":{"totalNumberOfPorts":2}},
                     {"electricCharge":{"totalNumberOfPorts":3}}]})"},
      {"category names, one count for two categories", &CategoryLayer::default_instance(),
       Level({{2, Counts({2}) + Level({{1, Texts({"p", "q"})}, {3, MappingPlain(2, {1}) + Name(1, "en", "x")}})}}),
       R"({"category":[{"id":"p"},{"id":"q"}]})"},
      {"anchor points, one count for two landmarks", &LandmarkLayer::default_instance(),
       Level({{1, Counts({2}) + Level({
                                    {2, MappingPlain(2, {1}) + Level({{1, Chain({5})}, {2, Chain({6})}})},
                                    {5, Rice({-1, -2}, true)},
                                })}}),
       R"({"landmarks":[{"minElevation":-1},{"minElevation":-2}]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<Message> layer(c.prototype->New());
    const Decoded decoded = Decode(layer.get(), c.payload);
    // Dropping the column is no failure: the decoder returns true, and the error line is the only
    // sign that data was left out.
    EXPECT_TRUE(decoded.ok);
    EXPECT_NE(decoded.lines.find(kBadMapping), std::string::npos) << decoded.lines;
    EXPECT_TRUE(SameJson(LoaderJson(*layer), c.json)) << LoaderJson(*layer);
  }
}

TEST(PlaceLayersTest, OptionsTheRuntimeCannotServe) {
  using Builder = tesk::test::PackedSchemaBuilder;
  // The schema is built at run time so that fields can carry options the layers above do not use.
  // Its messages have no generated class, which is why this test calls the reflection decoder
  // directly. The builder comes first and so outlives the factory and the messages made from its
  // descriptors.
  Builder builder;
  builder.AddMessage("Text", {Builder::MakeField(1, "s", google::protobuf::FieldDescriptorProto::TYPE_STRING,
                                                 google::protobuf::FieldDescriptorProto::LABEL_OPTIONAL,
                                                 mervane::FieldOptions::DELTA_RICE)});
  // Field v gets the encoding number 9, which the option does not name; field w is given no
  // encoding at all and serves as the working neighbour.
  builder.AddMessage("Odd", {Builder::MakeField(1, "v", google::protobuf::FieldDescriptorProto::TYPE_UINT32,
                                                google::protobuf::FieldDescriptorProto::LABEL_OPTIONAL, 9),
                             Builder::MakeField(2, "w", google::protobuf::FieldDescriptorProto::TYPE_UINT32,
                                                google::protobuf::FieldDescriptorProto::LABEL_OPTIONAL)});
  google::protobuf::DynamicMessageFactory factory;

  // A string cannot be delta-coded: the warning line, and false.
  std::unique_ptr<Message> text(factory.GetPrototype(builder.Find("Text"))->New());
  const std::string chain = Level({{1, Chain({1})}});
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(mervane::ParseColumnarByReflection(text.get(), chain.data(), static_cast<int>(chain.size()), &factory));
  const std::string lines = ::testing::internal::GetCapturedStderr();
  // The warning carries a type between the brackets. The text before and after it is checked in
  // two parts, so the test does not depend on how that type is written.
  EXPECT_NE(lines.find("WARNING: Unsupported field type ["), std::string::npos) << lines;
  EXPECT_NE(lines.find("] or encoding for the requested C++ template type."), std::string::npos) << lines;

  // An encoding the option does not name: the column is skipped.
  std::unique_ptr<Message> odd(factory.GetPrototype(builder.Find("Odd"))->New());
  const std::string both = Level({{1, Native(kU32, {5})}, {2, Native(kU32, {6})}});
  ASSERT_TRUE(mervane::ParseColumnarByReflection(odd.get(), both.data(), static_cast<int>(both.size()), &factory));
  // Only w is printed, so v was left unset and not filled with 5 by guesswork. Reading 6 for w
  // also shows that the bytes of v's column were stepped over in full.
  EXPECT_EQ(odd->ShortDebugString(), "w: 6");
}

TEST(PlaceLayersTest, InvalidUtf8IsStoredAndPrintsWithoutCrashing) {
  // 0xC3 opens a two-byte UTF-8 sequence, and here the second byte is absent. Decoding from
  // columns keeps the four bytes as they are.
  const std::string bad("Caf\xc3", 4);
  PlaceAttributeLayer layer;
  ASSERT_TRUE(Decode(&layer, Level({{1, Counts({1}) + Level({{1, DictTexts({bad})}})}})).ok);
  EXPECT_EQ(layer.places(0).category_extension(), bad);
  ::testing::internal::CaptureStderr();
  (void)LoaderJson(layer);
  // Serializing still writes the bytes, but parsing a proto3 string checks its UTF-8, so the way
  // back through the wire format fails. A message decoded from columns can therefore hold text
  // that the wire format will not read again. The open capture keeps protobuf's complaints out of
  // the test output and must be closed at the end.
  const std::string wire = layer.SerializeAsString();
  PlaceAttributeLayer parsed;
  EXPECT_FALSE(parsed.ParseFromString(wire));
  ::testing::internal::GetCapturedStderr();
}

}  // namespace place_layers
}  // namespace
}  // namespace com::varnok::platform::schema::quellan::v1::layers
