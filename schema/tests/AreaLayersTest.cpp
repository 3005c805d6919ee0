// The area and cartography layers: each top-level message decoded from a
// payload written column by column and printed as the loader prints it, the
// feature geometry oneof, string against bytes columns, signed deltas, the
// layer particulars, the attribute family on both decode roads, and payloads
// that ask for more than they hold.
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/text_format.h>
#include <google/protobuf/util/json_util.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "com/varnok/platform/schema/quellan/v1/layers/AddressLocationLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/AdministrativeBorderAttributeLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/AdministrativeBorderDataLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/AdministrativeLabelAttributeLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/AdministrativeRoadContextLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/AdministrativeUnitIndexLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/AdministrativeUnitLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/AnnotationAttributeLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/BuildingAttributeLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/BuildingLabelAttributeLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/CartographyAttributeLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/CartographyLabelAttributeLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/ExtendedPostalCodeLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/ExtendedPostalCodePatternLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/FeatureBaseLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/FileLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/HeightGridLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/LandLabelAttributeLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/RailroadAttributeLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/TransitGeometryLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/TransitLineLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/WaterAttributeLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/WaterLabelAttributeLayer.pb.h"
#include "mapsdk/packed/MervaneMessage.h"
#include "mapsdk/packed/ParseColumnarByReflection.h"
#include "mervane/options.pb.h"
#include "schema/tests/support/SameJson.h"
#include "tests/support/PackedColumns.h"
#include "tests/support/PackedTreeWriter.h"

namespace com::varnok::platform::schema::quellan::v1::layers {
namespace {
// Kept apart from the helpers of the other test files built alongside.
namespace area_layers {

using google::protobuf::Descriptor;
using google::protobuf::DescriptorPool;
using google::protobuf::DynamicMessageFactory;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;
using google::protobuf::util::MessageDifferencer;
using tesk::test::PackedTreeWriter;
using tesk::test::SameJson;
using namespace tesk::test::packed;

// Unlike a bare package name this ends in a dot, so a message name can be appended directly and
// sizeof(kPackage) - 1 is the exact length to cut from a full name.
constexpr char kPackage[] = "com.varnok.platform.schema.quellan.v1.layers.";

// Handed to the payload writer as plain ints, so the numbers count and not just the names. Against
// the manifest test, kRice stands for RLE_RICE, kFixed for RLE_FIXED_AUTO, kDelta for DELTA_RICE
// and kDictionary for DICTIONARY_NATIVE; kNative covers RLE_NATIVE and fields without the option.
enum Encoding { kNative = 0, kRice = 1, kFixed = 2, kDelta = 3, kDictionary = 4 };

// The column encodings of this theme's scalar fields, as the layer tables
// give them (a field without the option is native). The test payloads are
// written in these, not in what the generated descriptors say, so a wrong
// option in a schema file fails the decode.
struct StatedEncoding {
  // Path below the layers package, nested messages included, then the field name:
  // "FileLayer.File.name". It must match the key built in StatedHooks letter for letter. Strings,
  // bytes, numbers, flags and enums have entries; fields of message type have none.
  const char* field;
  // One of the Encoding values, kept as int because the writer's hook returns an optional int.
  int encoding;
};
// A plain table, read into the map below: a map initialised from a list this
// long takes the sanitized build long to compile.
constexpr StatedEncoding kStatedEncodings[] = {
    {"FileLayer.File.name", kNative},
    {"FileLayer.File.content", kNative},
    {"HeightGridLayer.size", kNative},
    {"HeightGridLayer.border", kNative},
    {"HeightGridLayer.delta", kRice},
    {"TransitLineLayer.TransitLine.host_tile_id", kNative},
    {"TransitLineLayer.TransitLine.local_id", kDelta},
    {"TransitLineLayer.TransitLine.type", kNative},
    {"TransitLineLayer.TransitLine.type_detail", kNative},
    {"TransitLineLayer.TransitLine.color", kNative},
    {"TransitGeometryLayer.LineReferenceDetails.direction", kFixed},
    {"AdministrativeUnitLayer.AdministrativeUnit.host_tile_id", kNative},
    {"AdministrativeUnitLayer.AdministrativeUnit.local_id", kDelta},
    {"AdministrativeUnitLayer.AdministrativeUnit.unit_type", kFixed},
    {"AdministrativeUnitLayer.AdministrativeUnit.unit_sub_type", kRice},
    {"AdministrativeUnitLayer.AdministrativeUnit.area_rank", kRice},
    {"AdministrativeUnitLayer.AdministrativeUnit.population_rank", kRice},
    {"AdministrativeUnitLayer.AdministrativeUnit.preferred_level", kDictionary},
    {"AdministrativeUnitLayer.AdministrativeUnit.display_position_tile_ids", kDictionary},
    {"AdministrativeUnitLayer.AdministrativeUnit.border_tile_ids", kDictionary},
    {"AdministrativeUnitLayer.AdministrativeUnit.covered_tile_ids", kDictionary},
    {"AdministrativeUnitLayer.AdministrativeUnit.x", kFixed},
    {"AdministrativeUnitLayer.AdministrativeUnit.y", kFixed},
    {"AdministrativeUnitIndexLayer.IndexEntry.token", kNative},
    {"AdministrativeUnitIndexLayer.IndexEntry.admin_context_indices", kDelta},
    {"AdministrativeUnitIndexLayer.IndexEntry.number_of_additional_tokens", kRice},
    {"AdministrativeBorderDataLayer.AdministrativeBorderContext.host_tile_id", kDictionary},
    {"AdministrativeBorderDataLayer.AdministrativeBorderContext.local_id", kRice},
    {"AdministrativeBorderDataLayer.AdministrativeBorderContext.side", kNative},
    {"AdministrativeBorderDataLayer.AdministrativeBorderContext.border_type", kFixed},
    {"AdministrativeBorderDataLayer.AdministrativeBorderContext.unit_type", kFixed},
    {"AdministrativeBorderDataLayer.AdministrativeBorderContext.unit_sub_type", kFixed},
    {"AdministrativeRoadContextLayer.AdministrativeRoadContext.id", kDelta},
    {"AdministrativeRoadContextLayer.AdministrativeRoadContext.daylight_saving_time", kNative},
    {"AddressLocationLayer.AddressLocation.x", kDelta},
    {"AddressLocationLayer.AddressLocation.y", kDelta},
    {"ExtendedPostalCodeLayer.ExtendedPostalCode.code", kNative},
    {"ExtendedPostalCodeLayer.ExtendedPostalCode.x", kFixed},
    {"ExtendedPostalCodeLayer.ExtendedPostalCode.y", kFixed},
    {"ExtendedPostalCodePatternLayer.ExtendedPostalCodePattern.country_code", kNative},
    {"ExtendedPostalCodePatternLayer.ExtendedPostalCodePattern.pattern", kNative},
    {"ExtendedPostalCodePatternLayer.ExtendedPostalCodePattern.from_index", kRice},
    {"ExtendedPostalCodePatternLayer.ExtendedPostalCodePattern.to_index", kRice},
    {"AdministrativeBorderAttributeLayer.Attributes.border_type", kFixed},
    {"AdministrativeBorderAttributeLayer.Attributes.unit_type", kFixed},
    {"AdministrativeBorderAttributeLayer.Attributes.unit_sub_type", kFixed},
    {"AdministrativeLabelAttributeLayer.Attributes.unit_type", kFixed},
    {"AdministrativeLabelAttributeLayer.Attributes.unit_sub_type", kFixed},
    {"AdministrativeLabelAttributeLayer.Attributes.area_rank", kRice},
    {"AdministrativeLabelAttributeLayer.Attributes.population_rank", kRice},
    {"AdministrativeLabelAttributeLayer.Feature.host_tile_id", kDictionary},
    {"AdministrativeLabelAttributeLayer.Feature.local_id", kRice},
    {"AnnotationAttributeLayer.Attributes.category_id", kDictionary},
    {"AnnotationAttributeLayer.Attributes.category_extension", kDictionary},
    {"AnnotationAttributeLayer.Attributes.display_type", kFixed},
    {"AnnotationAttributeLayer.Attributes.min_zoom_level", kFixed},
    {"AnnotationAttributeLayer.Attributes.max_zoom_level", kFixed},
    {"AnnotationAttributeLayer.Attributes.country_code", kNative},
    {"BuildingAttributeLayer.Attributes.height", kRice},
    {"BuildingAttributeLayer.Attributes.ground_clearance", kRice},
    {"BuildingAttributeLayer.Attributes.z_index", kRice},
    {"BuildingAttributeLayer.Attributes.category_id", kNative},
    {"BuildingAttributeLayer.Attributes.has_landmark", kNative},
    {"BuildingAttributeLayer.Attributes.min_elevation", kRice},
    {"BuildingAttributeLayer.Attributes.max_elevation", kRice},
    {"BuildingAttributeLayer.Attributes.has_3d_model", kNative},
    {"BuildingLabelAttributeLayer.Attributes.category_id", kNative},
    {"BuildingLabelAttributeLayer.Attributes.has_landmark", kNative},
    {"CartographyAttributeLayer.Attributes.category", kFixed},
    {"CartographyAttributeLayer.Attributes.environmental_zone_id", kNative},
    {"CartographyLabelAttributeLayer.Attributes.category", kFixed},
    {"LandLabelAttributeLayer.Attributes.category", kFixed},
    {"RailroadAttributeLayer.Attributes.category", kFixed},
    {"RailroadAttributeLayer.Attributes.display_class", kFixed},
    {"WaterAttributeLayer.Attributes.category", kFixed},
    {"WaterAttributeLayer.Attributes.depth", kNative},
    {"WaterAttributeLayer.Attributes.display_class", kFixed},
    {"WaterLabelAttributeLayer.Attributes.category", kFixed},
    {"WaterLabelAttributeLayer.Attributes.display_class", kFixed},
};

// Built on the first call and kept for the rest of the run. emplace keeps the entry that came
// first, so a field listed twice would go by its first row.
const std::map<std::string, int>& StatedEncodings() {
  static const std::map<std::string, int> encodings = [] {
    std::map<std::string, int> table;
    for (const StatedEncoding& entry : kStatedEncodings) table.emplace(entry.field, entry.encoding);
    return table;
  }();
  return encodings;
}

// Hooks that make the writer take its encodings from kStatedEncodings. The lambda captures
// nothing, so the returned hooks may outlive this call and be extended by a test, as the two-row
// test does with a column hook.
PackedTreeWriter::Hooks StatedHooks() {
  PackedTreeWriter::Hooks hooks;
  hooks.encoding = [](const FieldDescriptor& field) -> std::optional<int> {
    const std::string& owner = field.containing_type()->full_name();
    // rfind with position 0 can match at the start and nowhere else, which makes it a starts-with
    // test that does not scan the whole name.
    if (owner.rfind(std::string(kPackage) + "common.", 0) == 0) {
      return std::nullopt;  // the common types keep the options of their own files
    }
    // For the delta field of the height grid the owner is the package plus "HeightGridLayer";
    // cutting the package leaves "HeightGridLayer", and the key becomes "HeightGridLayer.delta".
    const std::string key = owner.substr(sizeof(kPackage) - 1) + "." + field.name();
    const auto found = StatedEncodings().find(key);
    // A scalar field added to a layer without a row in the table fails the test here by name.
    // Returning nullopt lets the writer carry on, so one run can report several such fields.
    if (found == StatedEncodings().end()) {
      ADD_FAILURE() << "no stated encoding for " << key;
      return std::nullopt;
    }
    return found->second;
  };
  return hooks;
}

// Writes a message as a columnar payload. The default hooks are made anew for each call; a caller
// that needs to alter columns passes its own, normally StatedHooks() with something added.
std::string Packed(const Message& source, PackedTreeWriter::Hooks hooks = StatedHooks()) {
  return PackedTreeWriter(std::move(hooks)).Write(source);
}

// Decodes through the generated class. The cast is to a reference, so a message that is not a
// MervaneMessage throws std::bad_cast instead of returning false, which would look like a payload
// that failed to decode.
bool ParseColumnar(Message* message, const std::string& bytes) {
  return dynamic_cast<mervane::MervaneMessage&>(*message).ParseColumnar(bytes.data(), static_cast<int>(bytes.size()));
}

// The loader's print: whitespace added, defaults left out, enumerations by
// name, JSON field names.
std::string LoaderJson(const Message& message) {
  // Options not set here keep their defaults, which is what leaves out fields at their default
  // value and prints enums by name. An enum number without a name prints as the number, as the
  // fixtures with "unitType": 12 and "borderType": 9 expect.
  google::protobuf::util::JsonPrintOptions options;
  options.add_whitespace = true;
  std::string text;
  // A failed conversion is recorded and the function still returns, so the comparison in the
  // caller fails as well.
  EXPECT_TRUE(google::protobuf::util::MessageToJsonString(message, &text, options).ok());
  return text;
}

// Parses protobuf text into a T and hands it back as a Message, so that fixtures of different
// types share one build signature. A callback that needs the concrete type can cast back to T.
template <typename T>
std::unique_ptr<Message> FromText(const char* text) {
  auto message = std::make_unique<T>();
  // An unknown field or enum name in the text fails here, with the text in the output. The message
  // is still returned, holding what was read up to the error.
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, message.get())) << text;
  return message;
}

// Ties one layer's source message to its expected print. The tests share these rows, so a change
// to one row reaches the decode test and, for the attribute layers, the two-road tests too.
struct Fixture {
  // Has to equal the message's own name: the first test asserts it, and FixtureOf searches by it.
  const char* name;
  // A plain function pointer, which the lambdas convert to because they capture nothing. Each call
  // builds a new message, so a test may change what it gets.
  std::unique_ptr<Message> (*build)();
  const char* json;  // expected print, written by hand
};

// One fixture per top-level message, every field set.
const std::vector<Fixture>& Fixtures() {
  // Built once and not changed afterwards, so references into it, such as those FixtureOf returns,
  // stay valid for the whole run.
  static const std::vector<Fixture> fixtures = {
      {"FeatureBaseLayer",
       [] {
         // One feature per member of the geometry oneof, so each of the six geometry columns has
         // exactly one child and five features without it. Names are set on the last feature
         // alone.
         return FromText<FeatureBaseLayer>(R"(
           features { point { x: 5 y: 6 } }
           features { line_string { xy_coords: [1, 2, 3, 4] } }
           features { polygon { rings { xy_coords: [10, 20, 30, 20, 30, 40] } clip_line_indices: [1] } }
           features { multi_point { xy_coords: [7, 8] } }
           features { multi_line_string { items { xy_coords: [11, 12, 13, 14] } } }
           features { multi_polygon { items { rings { xy_coords: [50, 60, 70, 80] } } }
                      names { name_type: BASE_NAME name { language: "de" text: "Rhein" }
                              transliterations { language: "en" text: "Rhine" } } })");
       },
       R"({"features": [{"point": {"x": 5, "y": 6}},
          {"lineString": {"xyCoords": [1, 2, 3, 4]}},
          {"polygon": {"rings": [{"xyCoords": [10, 20, 30, 20, 30, 40]}], "clipLineIndices": [1]}},
          {"multiPoint": {"xyCoords": [7, 8]}},
          {"multiLineString": {"items": [{"xyCoords": [11, 12, 13, 14]}]}},
          {"multiPolygon": {"items": [{"rings": [{"xyCoords": [50, 60, 70, 80]}]}]},
           "names": [{"nameType": "BASE_NAME", "name": {"language": "de", "text": "Rhein"},
                      "transliterations": [{"language": "en", "text": "Rhine"}]}]}]})"},
      {"FileLayer",
       [] { return FromText<FileLayer>(R"(files { name: "sign.svg" content: "\000\377" })"); },
       R"({"files": [{"name": "sign.svg", "content": "AP8="}]})"},
      {"HeightGridLayer",
       [] { return FromText<HeightGridLayer>("size: 3 border: 1 delta: [-5, 2, 2, 2, 0, 7]"); },
       R"({"size": 3, "border": 1, "delta": [-5, 2, 2, 2, 0, 7]})"},
      {"TransitLineLayer",
       [] {
         // 3000000000 lies above 2^31 - 1, so a host tile id handled as a signed number on the way
         // would print as negative.
         return FromText<TransitLineLayer>(R"(lines {
           host_tile_id: 3000000000 local_id: 42 type: BUS_TRANSIT type_detail: NIGHT_TRANSIT color: "#FF0000"
           short_names { name_type: ABBREVIATION name { text: "N1" } }
           long_names { name_type: FULL_NAME name { text: "Night 1" } } })");
       },
       R"({"lines": [{"hostTileId": 3000000000, "localId": 42, "type": "BUS_TRANSIT", "typeDetail": "NIGHT_TRANSIT",
          "color": "#FF0000", "shortNames": [{"nameType": "ABBREVIATION", "name": {"text": "N1"}}],
          "longNames": [{"nameType": "FULL_NAME", "name": {"text": "Night 1"}}]}]})"},
      {"TransitGeometryLayer",
       [] {
         // The lists of one geometry differ in length, two references against one detail, so each
         // column has to go by its own counts.
         return FromText<TransitGeometryLayer>(R"(geometries {
           line_references { host_tile: 77 local_id: 3 } line_references { host_tile: 77 local_id: 4 }
           geometry { xy_coords: [100, 200, 110, 190] }
           line_reference_details { direction: BACKWARD } })");
       },
       R"({"geometries": [{"lineReferences": [{"hostTile": 77, "localId": 3}, {"hostTile": 77, "localId": 4}],
          "geometry": {"xyCoords": [100, 200, 110, 190]}, "lineReferenceDetails": [{"direction": "BACKWARD"}]}]})"},
      {"AdministrativeUnitLayer",
       [] {
         // The second unit sets two fields, which forces the other columns to say that they hold
         // nothing for it. 4294967295 is the largest 32-bit value, and unit type 12 has no name,
         // so it is expected as a number in the print.
         auto layer = FromText<AdministrativeUnitLayer>(R"(
           units { host_tile_id: 1001 local_id: 7 unit_type: POSTAL_CODE_TYPE unit_sub_type: HAMLET_SUBTYPE
                   names { name_type: BASE_NAME name { text: "Mitte" } } area_rank: 3 population_rank: 4
                   capital_indicator { capital_of_state: true } preferred_level: 5
                   display_position_tile_ids: [11, 12] covered_tile_ids: [4294967295, 14]
                   x: 500 y: 600 }
           units { local_id: 8 unit_type: 12 })");
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
         static_cast<AdministrativeUnitLayer&>(*layer).mutable_units(0)->add_border_tile_ids(13);
#pragma GCC diagnostic pop
         return layer;
       },
       R"({"units": [{"hostTileId": 1001, "localId": 7, "unitType": "POSTAL_CODE_TYPE", "unitSubType": "HAMLET_SUBTYPE",
          "names": [{"nameType": "BASE_NAME", "name": {"text": "Mitte"}}], "areaRank": 3, "populationRank": 4,
          "capitalIndicator": {"capitalOfState": true}, "preferredLevel": 5, "displayPositionTileIds": [11, 12],
          "borderTileIds": [13], "coveredTileIds": [4294967295, 14], "x": 500, "y": 600},
          {"localId": 8, "unitType": 12}]})"},
      {"AdministrativeUnitIndexLayer",
       [] {
         // Repeated and zero indices are kept as they are: 0, 0, 3 has steps of 0, 0 and 3 in the
         // delta column. Index 3 has no counterpart among the contexts, of which there is one;
         // decoding does not resolve indices.
         return FromText<AdministrativeUnitIndexLayer>(R"(
           admin_contexts { references { type: CITY_TYPE host_tile: 9 local_id: 10 } }
           index { token: "berl" admin_context_indices: [0, 0, 3] number_of_additional_tokens: 2 })");
       },
       R"({"adminContexts": [{"references": [{"type": "CITY_TYPE", "hostTile": 9, "localId": 10}]}],
          "index": [{"token": "berl", "adminContextIndices": [0, 0, 3], "numberOfAdditionalTokens": 2}]})"},
      {"AdministrativeBorderDataLayer",
       [] {
         // Two contexts in one feature, the second with just a tile id and a border type without a
         // name. The fields it leaves unset must come back at their defaults and not take over the
         // first context's values.
         return FromText<AdministrativeBorderDataLayer>(R"(features {
           contexts { host_tile_id: 21 local_id: 22 side: LEFT_SIDE border_type: LINE_OF_CONTROL
                      unit_type: COUNTRY_TYPE unit_sub_type: JP_AZA_SUBTYPE }
           contexts { host_tile_id: 23 border_type: 9 } })");
       },
       R"({"features": [{"contexts": [{"hostTileId": 21, "localId": 22, "side": "LEFT_SIDE",
          "borderType": "LINE_OF_CONTROL", "unitType": "COUNTRY_TYPE", "unitSubType": "JP_AZA_SUBTYPE"},
          {"hostTileId": 23, "borderType": 9}]}]})"},
      {"AdministrativeRoadContextLayer",
       [] {
         // Three states of a wrapped value: -300, present but zero, and absent. The last two must
         // stay apart, which the print shows as "timeZone": {} against no key at all.
         return FromText<AdministrativeRoadContextLayer>(R"(
           contexts { id: 31 time_zone { value: -300 } daylight_saving_time: "EU" }
           contexts { id: 32 time_zone { } }
           contexts { id: 33 })");
       },
       R"({"contexts": [{"id": 31, "timeZone": {"value": -300}, "daylightSavingTime": "EU"},
          {"id": 32, "timeZone": {}}, {"id": 33}]})"},
      {"AddressLocationLayer",
       [] {
         // Mixes a singular message directly under the layer with a repeated one beside it, each
         // with further messages inside, so both columns of the top level lead into deeper levels.
         return FromText<AddressLocationLayer>(R"(
           address_companion {
             admin_contexts { references { type: STATE_TYPE host_tile: 1 local_id: 2 } }
             foreign_roads { local_id: 5 road { name_type: BASE_NAME name { text: "A1" } } } }
           address_locations {
             x: 100 y: 200
             address { admin_context_indices: [0] is_foreign_road: true road_id: 5 house_number: 12 }
             access_location { host_tile_id: 3 local_id: 4 offset: 6 side: RIGHT_SIDE }
             access_coordinates { x: 101 y: 201 }
             address_label { name_type: BASE_NAME name { text: "12" } } })");
       },
       R"({"addressCompanion": {"adminContexts": [{"references": [{"type": "STATE_TYPE", "hostTile": 1, "localId": 2}]}],
          "foreignRoads": [{"localId": 5, "road": [{"nameType": "BASE_NAME", "name": {"text": "A1"}}]}]},
          "addressLocations": [{"x": 100, "y": 200,
          "address": {"adminContextIndices": [0], "isForeignRoad": true, "roadId": 5, "houseNumber": 12},
          "accessLocation": {"hostTileId": 3, "localId": 4, "offset": 6, "side": "RIGHT_SIDE"},
          "accessCoordinates": {"x": 101, "y": 201},
          "addressLabel": [{"nameType": "BASE_NAME", "name": {"text": "12"}}]}]})"},
      {"ExtendedPostalCodeLayer",
       [] { return FromText<ExtendedPostalCodeLayer>(R"(extended_postal_codes { code: "10115-1" x: 7 y: 8 })"); },
       R"({"extendedPostalCodes": [{"code": "10115-1", "x": 7, "y": 8}]})"},
      {"ExtendedPostalCodePatternLayer",
       [] {
         return FromText<ExtendedPostalCodePatternLayer>(
             R"(patterns { country_code: "DEU" pattern: "#####" from_index: 2 to_index: 9 })");
       },
       R"({"patterns": [{"countryCode": "DEU", "pattern": "#####", "fromIndex": 2, "toIndex": 9}]})"},
      {"AdministrativeBorderAttributeLayer",
       [] {
         // Border type 9 has no name and prints as a number; the second row also leaves both unit
         // types unset.
         return FromText<AdministrativeBorderAttributeLayer>(R"(
           features { attributes { border_type: DISPUTED_LINE unit_type: STATE_TYPE unit_sub_type: NEIGHBORHOOD_SUBTYPE } }
           features { attributes { border_type: 9 } })");
       },
       R"({"features": [{"attributes": {"borderType": "DISPUTED_LINE", "unitType": "STATE_TYPE",
          "unitSubType": "NEIGHBORHOOD_SUBTYPE"}}, {"attributes": {"borderType": 9}}]})"},
      {"AdministrativeLabelAttributeLayer",
       [] {
         return FromText<AdministrativeLabelAttributeLayer>(R"(features {
           attributes { unit_type: CITY_TYPE unit_sub_type: GREATER_CITY_SUBTYPE area_rank: 2 population_rank: 3
                        capital_indicator { capital_of_country: true capital_of_city: true }
                        zoom_level { min: 4 max: 12 } }
           host_tile_id: 77 local_id: 78 })");
       },
       R"({"features": [{"attributes": {"unitType": "CITY_TYPE", "unitSubType": "GREATER_CITY_SUBTYPE",
          "areaRank": 2, "populationRank": 3, "capitalIndicator": {"capitalOfCountry": true, "capitalOfCity": true},
          "zoomLevel": {"min": 4, "max": 12}}, "hostTileId": 77, "localId": 78}]})"},
      {"AnnotationAttributeLayer",
       [] {
         // Both features use the category "peak", so the dictionary column has a value that occurs
         // twice, while the extension is set in the first row alone. Country code 300 has no name
         // and prints as a number.
         return FromText<AnnotationAttributeLayer>(R"(
           features { attributes { category_id: "peak" category_extension: "volcano" display_type: ICON_WITH_LABEL
                                   min_zoom_level: 10 max_zoom_level: 18 country_code: DEU } }
           features { attributes { category_id: "peak" country_code: 300 } })");
       },
       R"({"features": [{"attributes": {"categoryId": "peak", "categoryExtension": "volcano",
          "displayType": "ICON_WITH_LABEL", "minZoomLevel": 10, "maxZoomLevel": 18, "countryCode": "DEU"}},
          {"attributes": {"categoryId": "peak", "countryCode": 300}}]})"},
      {"BuildingAttributeLayer",
       [] {
         // Negative values in three of the signed fields and a positive one in max_elevation, so a
         // lost sign shows. The JSON name of has_3d_model is has3dModel, since the digit after the
         // underscore has no upper case.
         return FromText<BuildingAttributeLayer>(R"(features { attributes {
           height: 30 ground_clearance: -2 z_index: -1 category_id: "church" has_landmark: true
           min_elevation: -12 max_elevation: 40 has_3d_model: true } })");
       },
       R"({"features": [{"attributes": {"height": 30, "groundClearance": -2, "zIndex": -1, "categoryId": "church",
          "hasLandmark": true, "minElevation": -12, "maxElevation": 40, "has3dModel": true}}]})"},
      {"BuildingLabelAttributeLayer",
       [] {
         return FromText<BuildingLabelAttributeLayer>(
             R"(features { attributes { category_id: "museum" has_landmark: true } })");
       },
       R"({"features": [{"attributes": {"categoryId": "museum", "hasLandmark": true}}]})"},
      {"CartographyAttributeLayer",
       [] {
         // Category 200 has no name and still has to survive the decode. The zone id is set in the
         // first feature alone.
         return FromText<CartographyAttributeLayer>(R"(
           features { attributes { category: OTHER_FACILITIES environmental_zone_id: 55 } }
           features { attributes { category: 200 } })");
       },
       R"({"features": [{"attributes": {"category": "OTHER_FACILITIES", "environmentalZoneId": 55}},
          {"attributes": {"category": 200}}]})"},
      {"CartographyLabelAttributeLayer",
       [] {
         return FromText<CartographyLabelAttributeLayer>(
             R"(features { attributes { category: AIRPORT zoom_level { min: 1 max: 9 } } })");
       },
       R"({"features": [{"attributes": {"category": "AIRPORT", "zoomLevel": {"min": 1, "max": 9}}}]})"},
      {"LandLabelAttributeLayer",
       [] {
         return FromText<LandLabelAttributeLayer>(
             R"(features { attributes { category: ISLAND zoom_level { min: 2 max: 8 } } })");
       },
       R"({"features": [{"attributes": {"category": "ISLAND", "zoomLevel": {"min": 2, "max": 8}}}]})"},
      {"RailroadAttributeLayer",
       [] {
         // The city flag is a message around a bool, so its presence is kept apart from its value,
         // unlike the plain bool fields of the building layers.
         return FromText<RailroadAttributeLayer>(
             R"(features { attributes { category: MONORAIL display_class: DISPLAY_CLASS_3
                                        is_present_in_city { value: true } } })");
       },
       R"({"features": [{"attributes": {"category": "MONORAIL", "displayClass": "DISPLAY_CLASS_3",
          "isPresentInCity": {"value": true}}}]})"},
      {"WaterAttributeLayer",
       [] {
         return FromText<WaterAttributeLayer>(
             R"(features { attributes { category: FJORD depth: 120 display_class: DISPLAY_CLASS_8 } })");
       },
       R"({"features": [{"attributes": {"category": "FJORD", "depth": 120, "displayClass": "DISPLAY_CLASS_8"}}]})"},
      {"WaterLabelAttributeLayer",
       [] {
         return FromText<WaterLabelAttributeLayer>(
             R"(features { attributes { category: LAKE display_class: DISPLAY_CLASS_2 zoom_level { min: 3 max: 15 } } })");
       },
       R"({"features": [{"attributes": {"category": "LAKE", "displayClass": "DISPLAY_CLASS_2",
          "zoomLevel": {"min": 3, "max": 15}}}]})"},
  };
  return fixtures;
}

// Takes each fixture through the writer and the columnar decoder, then compares the result three
// ways: with the source message, with the handwritten print, and with itself after a trip through
// the ordinary wire form.
TEST(AreaLayersTest, EveryLayerDecodesToItsSourceAndPrintsAsExpected) {
  // A layer added to the theme needs a fixture and a new number here.
  ASSERT_EQ(Fixtures().size(), 23u);
  for (const Fixture& fixture : Fixtures()) {
    SCOPED_TRACE(fixture.name);
    const std::unique_ptr<Message> source = fixture.build();
    ASSERT_EQ(source->GetDescriptor()->name(), fixture.name);
    const std::string bytes = Packed(*source);
    // New() on the source gives an empty message of the same class, so the loop needs no knowledge
    // of the concrete type.
    std::unique_ptr<Message> decoded(source->New());
    ::testing::internal::CaptureStderr();
    // The result is stored and checked after the capture has ended. A fatal assertion in between
    // would return with stderr still captured, and googletest allows one such capture at a time.
    const bool ok = ParseColumnar(decoded.get(), bytes);
    const std::string lines = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ok) << lines;
    // Success alone is not enough, since the decoder can drop a column, write an error line and
    // still return true. A well-formed payload must produce no output.
    EXPECT_EQ(lines, "");
    // Compares the structure, presence included, so it catches an empty submessage that went
    // missing. The source text and the print are written separately, so a slip in one of them
    // shows against the other.
    EXPECT_TRUE(MessageDifferencer::Equals(*decoded, *source)) << decoded->ShortDebugString();
    EXPECT_TRUE(SameJson(LoaderJson(*decoded), fixture.json));
    // The ordinary wire form carries the same message.
    std::unique_ptr<Message> wire(source->New());
    ASSERT_TRUE(wire->ParseFromString(decoded->SerializeAsString()));
    EXPECT_TRUE(MessageDifferencer::Equals(*wire, *decoded));
  }
}

// ---------------------------------------------------------------------------
// The geometry oneof of a feature.

std::string FeatureLayer(const std::vector<std::pair<int, std::string>>& feature_columns) {
  // Wraps the given columns as the one feature of a layer: field 1, a mapping that counts one
  // child, then the level with that child's columns. The pairs are field number and column bytes,
  // mapping included where the column needs one.
  return Level({{1, MappingCount(1) + Level(feature_columns)}});
}

template <typename T>
std::string LevelOf(const char* text) {
  // The payload of a single message is itself a level with one row, so it can be put behind a
  // mapping as the content of a message column. Common types keep their own encodings through the
  // hook.
  return Packed(*FromText<T>(text));
}

// The payload gives one feature both a point (column 1) and a polygon (column 3). Columns are
// decoded in order, and setting a oneof member clears the one before it, so the polygon stays. The
// names in column 7 lie outside the oneof and must not be affected.
TEST(AreaLayersTest, TheHighestGeometryColumnOfAFeatureWins) {
  const std::string bytes = FeatureLayer({
      {1, MappingCount(1) + LevelOf<common::Point>("x: 5 y: 6")},
      {3, MappingCount(1) + LevelOf<common::Polygon>("rings { xy_coords: [1, 2, 3, 4] }")},
      {7, MappingCount(1) + LevelOf<common::Name>("name_type: BASE_NAME")},
  });
  FeatureBaseLayer layer;
  ASSERT_TRUE(ParseColumnar(&layer, bytes));
  ASSERT_EQ(layer.features_size(), 1);
  EXPECT_EQ(layer.features(0).geometry_case(), FeatureBaseLayer_Feature::kPolygon);
  EXPECT_TRUE(SameJson(LoaderJson(layer), R"({"features": [{"polygon": {"rings": [{"xyCoords": [1, 2, 3, 4]}]},
      "names": [{"nameType": "BASE_NAME"}]}]})"));
}

// The mapping gives the one feature two point rows, (5, 6) and (7, 9). A singular field holds one
// message, so the later row overwrites x and y, and both values must come from the same row.
TEST(AreaLayersTest, APointCountedTwiceKeepsTheSecondPair) {
  DeltaColumn xs;
  xs.values = {5, 7};
  DeltaColumn ys;
  ys.values = {6, 9};
  const std::string bytes = FeatureLayer({{1, MappingCount(2) + Level({{1, Delta(xs)}, {2, Delta(ys)}})}});
  FeatureBaseLayer layer;
  ASSERT_TRUE(ParseColumnar(&layer, bytes));
  ASSERT_EQ(layer.features_size(), 1);
  ASSERT_TRUE(layer.features(0).has_point());
  EXPECT_EQ(layer.features(0).point().x(), 7u);
  EXPECT_EQ(layer.features(0).point().y(), 9u);
}

// Both features must exist although neither has a geometry column and the second has no content
// whatsoever; their number comes from the layer's mapping and not from what the columns hold.
TEST(AreaLayersTest, FeaturesWithoutGeometryKeepTheirNames) {
  auto source = FromText<FeatureBaseLayer>(R"(features { names { name_type: SYNONYM } } features { })");
  FeatureBaseLayer layer;
  ASSERT_TRUE(ParseColumnar(&layer, Packed(*source)));
  ASSERT_EQ(layer.features_size(), 2);
  EXPECT_EQ(layer.features(0).geometry_case(), FeatureBaseLayer_Feature::GEOMETRY_NOT_SET);
  EXPECT_EQ(layer.features(0).names_size(), 1);
  EXPECT_EQ(layer.features(1).geometry_case(), FeatureBaseLayer_Feature::GEOMETRY_NOT_SET);
}

TEST(AreaLayersTest, ClearAndMergeReplaceTheGeometry) {
  // On the heap the feature owns its member: Clear frees it (AddressSanitizer
  // reports a leak otherwise).
  auto feature = std::make_unique<FeatureBaseLayer_Feature>();
  // Nested content under the oneof member, so that Clear has a ring and its coordinates to release
  // along with the polygon itself.
  feature->mutable_polygon()->add_rings()->add_xy_coords(3);
  feature->add_names()->set_name_type(common::Name::BASE_NAME);
  feature->Clear();
  EXPECT_EQ(feature->geometry_case(), FeatureBaseLayer_Feature::GEOMETRY_NOT_SET);
  EXPECT_EQ(feature->names_size(), 0);

  // The target holds a point and the source a line string. Merging a different oneof member drops
  // the old one, and the new one starts empty, so the result equals the source's line string
  // exactly.
  FeatureBaseLayer_Feature target;
  target.mutable_point()->set_x(1);
  FeatureBaseLayer_Feature source;
  source.mutable_line_string()->add_xy_coords(8);
  source.mutable_line_string()->add_xy_coords(9);
  target.MergeFrom(source);
  EXPECT_EQ(target.geometry_case(), FeatureBaseLayer_Feature::kLineString);
  EXPECT_TRUE(MessageDifferencer::Equals(target.line_string(), source.line_string()));
}

// ---------------------------------------------------------------------------
// Strings, bytes and signed deltas.

std::string OneFile(const std::string& name_column, const std::string& content_column) {
  // Takes both columns as finished bytes, unlike Packed, so a test can pair a deflated column with
  // a plain one or put a wrong size into one of them.
  return Level({{1, MappingCount(1) + Level({{1, name_column}, {2, content_column}})}});
}

TEST(AreaLayersTest, NamesAreInflatedAndContentsAreNot) {
  // The length is given because the first byte is zero; without it the string would end there and
  // be empty. In base64 the bytes 00 ff are "AP8=", the value expected in the print.
  const std::string content("\x00\xff", 2);
  FileLayer layer;
  // The two columns differ in form on purpose: the string values are wrapped in Deflated, the
  // bytes values are stored as they are. Reading both the same way would break one of them.
  ASSERT_TRUE(ParseColumnar(&layer, OneFile(RunLength({1}, Deflated(NativeStrings({"sign.svg"}))),
                                            RunLength({1}, NativeStrings({content})))));
  ASSERT_EQ(layer.files_size(), 1);
  EXPECT_EQ(layer.files(0).name(), "sign.svg");
  EXPECT_EQ(layer.files(0).content(), content);
  EXPECT_TRUE(SameJson(LoaderJson(layer), R"({"files": [{"name": "sign.svg", "content": "AP8="}]})"));

  // A name whose stream does not inflate to its stated size fails.
  FileLayer short_name;
  ::testing::internal::CaptureStderr();
  // The 40 is the size stated for a stream that holds a single one-letter string and so inflates
  // to less. The content column is the good one from above, so the failure can come from the name
  // alone. The output is captured to keep the log quiet and is not compared.
  EXPECT_FALSE(ParseColumnar(&short_name, OneFile(RunLength({1}, Deflated(NativeStrings({"a"}), 40)),
                                                  RunLength({1}, NativeStrings({content})))));
  ::testing::internal::GetCapturedStderr();
}

// Written by hand and not through Packed, to fix the meaning of the runs. With 0, 2 and 1 repeats
// the values -5, 2 and 0 come out once, three times and twice, which makes the six deltas that the
// mapping counts.
TEST(AreaLayersTest, HeightDeltasKeepSignsAndRunsWithoutABorder) {
  const std::string bytes = Level({
      {1, RunLength({1}, NativeInts(FieldType::TYPE_UINT32, {4}))},
      // Runs count the repeats after the first value.
      {4, MappingCount(6) + RunLength({0, 2, 1}, RiceStream(2, {-5, 2, 0}, true))},
  });
  HeightGridLayer grid;
  ASSERT_TRUE(ParseColumnar(&grid, bytes));
  EXPECT_EQ(grid.size(), 4u);
  // Column 2 is left out of the payload, so the border reads as its default. The size of 4 is not
  // held against the number of deltas either.
  EXPECT_EQ(grid.border(), 0u);
  EXPECT_EQ(std::vector<int>(grid.delta().begin(), grid.delta().end()), (std::vector<int>{-5, 2, 2, 2, 0, 0}));
}

// ---------------------------------------------------------------------------
// Layer particulars.

TEST(AreaLayersTest, AdministrativeUnitReadsTheDeprecatedColumnAndSkipsLaterOnes) {
  // Two dictionary values and the positions 0 and 1, which read back as 13, 14. The same bytes
  // serve for column 11, which is declared, and for column 15, whose number is reserved.
  const std::string dictionary = Dictionary(NativeInts(FieldType::TYPE_UINT32, {13, 14}), {0, 1});
  // Columns 15 and 16 have no field in the message. Both are well formed, and the decoder has to
  // step over them and still succeed.
  const std::string unit = Level({
      {11, MappingCount(2) + dictionary},
      {14, RunLength({1}, FixedStream(4, {9}))},
      {15, MappingCount(2) + dictionary},
      {16, RunLength({1}, NativeInts(FieldType::TYPE_UINT32, {1}))},
  });
  AdministrativeUnitLayer layer;
  ASSERT_TRUE(ParseColumnar(&layer, Level({{1, MappingCount(1) + unit}})));
  ASSERT_EQ(layer.units_size(), 1);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  EXPECT_EQ(std::vector<uint32_t>(layer.units(0).border_tile_ids().begin(), layer.units(0).border_tile_ids().end()),
            (std::vector<uint32_t>{13, 14}));
#pragma GCC diagnostic pop
  // Column 14 stands directly before the unknown ones, so its value shows that skipping begins
  // after the last declared field.
  EXPECT_EQ(layer.units(0).y(), 9u);
}

// The mapping counts 0 children for the first context and 1 for the second, and the single child
// holds the value 0. A decoder that judged by the value would lose the second time zone; the
// counts are what decides presence.
TEST(AreaLayersTest, TimeZoneCountedZeroIsAbsentUnlikeZero) {
  const std::string context = Level({
      {2, MappingPlain(1, {0, 1}) + Level({{1, RunLength({1}, NativeInts(FieldType::TYPE_INT32, {0}))}})},
  });
  AdministrativeRoadContextLayer layer;
  ASSERT_TRUE(ParseColumnar(&layer, Level({{1, MappingCount(2) + context}})));
  ASSERT_EQ(layer.contexts_size(), 2);
  EXPECT_FALSE(layer.contexts(0).has_time_zone());
  EXPECT_TRUE(layer.contexts(1).has_time_zone());
  EXPECT_TRUE(SameJson(LoaderJson(layer), R"({"contexts": [{}, {"timeZone": {}}]})"));
}

// The counterpart to the point that was counted twice: there the later row replaced plain values,
// here the rows carry a repeated field, so their entries add up. Two companion rows with one road
// each give one companion with 2 roads.
TEST(AreaLayersTest, CompanionCountedTwiceIsOneCompanionWithBothLists) {
  // Two children of the one layer, each with one foreign road.
  const std::string companion = Level({{2, MappingEmptyBlock() + Level({})}});
  AddressLocationLayer layer;
  ASSERT_TRUE(ParseColumnar(&layer, Level({{1, MappingCount(2) + companion}})));
  ASSERT_TRUE(layer.has_address_companion());
  EXPECT_EQ(layer.address_companion().foreign_roads_size(), 2);
  EXPECT_EQ(layer.address_locations_size(), 0);
}

// ---------------------------------------------------------------------------
// The attribute family, on road 1 (generated classes) and road 2 (dynamic
// messages from a pool of their own, as a catalog's descriptors give them).

const char* const kAttributeLayers[] = {
    "AdministrativeBorderAttributeLayer", "AdministrativeLabelAttributeLayer", "AnnotationAttributeLayer",
    "BuildingAttributeLayer",             "BuildingLabelAttributeLayer",       "CartographyAttributeLayer",
    "CartographyLabelAttributeLayer",     "LandLabelAttributeLayer",           "RailroadAttributeLayer",
    "WaterAttributeLayer",                "WaterLabelAttributeLayer"};

// Returns a reference to the shared row. An unknown name throws, which googletest reports as a
// failure of the running test, so callers have no null to check for.
const Fixture& FixtureOf(const std::string& name) {
  for (const Fixture& fixture : Fixtures()) {
    if (name == fixture.name) return fixture;
  }
  throw std::invalid_argument(name);
}

// Adds a file after its imports, because BuildFile can resolve an import only if the pool already
// holds it. It works on descriptors of another pool and carries them over as protos.
void AddWithDependencies(const FileDescriptor* file, DescriptorPool* pool, std::set<std::string>* added) {
  // Many layers import the same files, such as mervane/options.proto; the set makes each of them
  // be built once. The name goes in before the recursion, which is enough because imports cannot
  // form a cycle.
  if (!added->insert(file->name()).second) return;
  for (int i = 0; i < file->dependency_count(); ++i) AddWithDependencies(file->dependency(i), pool, added);
  google::protobuf::FileDescriptorProto proto;
  file->CopyTo(&proto);
  // A fatal assertion may be used because the function returns void. It leaves this call alone, so
  // the callers further up go on and fail in their own BuildFile if they need this file.
  ASSERT_NE(pool->BuildFile(proto), nullptr) << file->name();
}

// Gives each test a private pool with the attribute layers and their imports, and a factory that
// makes dynamic messages from it. These types have descriptors of their own, distinct from those
// of the generated classes, so results from the two roads are compared as serialised bytes.
class AttributeRoadsTest : public ::testing::Test {
 protected:
  // googletest makes a new fixture object per test, so the pool is filled again each time and
  // starts empty.
  void SetUp() override {
    std::set<std::string> added;
    for (const char* name : kAttributeLayers) {
      AddWithDependencies(DescriptorPool::generated_pool()->FindMessageTypeByName(kPackage + std::string(name))->file(),
                          &pool_, &added);
    }
  }

  // Road 2: the payload into a dynamic message of the layer's type.
  bool DecodeByReflection(const std::string& name, const std::string& bytes, std::string* serialised,
                          std::string* lines) {
    const Descriptor* type = pool_.FindMessageTypeByName(kPackage + name);
    // ASSERT cannot be used in a function that returns bool, so the failure is recorded here and
    // the return below keeps the null type from being used.
    EXPECT_NE(type, nullptr) << name;
    if (type == nullptr) return false;
    // The message lives inside this function and is gone before the factory is, which a dynamic
    // message requires. That is why callers receive bytes and not the message.
    std::unique_ptr<Message> message(factory_.GetPrototype(type)->New());
    ::testing::internal::CaptureStderr();
    // The factory is passed along so that submessages can be made from the same pool as the
    // top-level type. Both outputs are filled whether or not the decode succeeds, so a failing
    // test can still show the error lines.
    const bool ok = mervane::ParseColumnarByReflection(message.get(), bytes.data(), static_cast<int>(bytes.size()),
                                                       &factory_);
    *lines = ::testing::internal::GetCapturedStderr();
    *serialised = message->SerializeAsString();
    return ok;
  }

  // Declared before the factory, so it is destroyed after it: the factory's prototypes refer to
  // the descriptors held here.
  DescriptorPool pool_;
  DynamicMessageFactory factory_{&pool_};
};

// Decodes the same bytes with the generated class and with a dynamic message. Equal serialised
// output means the same values, the same presence and the same order of rows, including the enum
// numbers without a name.
TEST_F(AttributeRoadsTest, BothRoadsAgreeOnOneRowPerFeature) {
  for (const char* name : kAttributeLayers) {
    SCOPED_TRACE(name);
    const std::unique_ptr<Message> source = FixtureOf(name).build();
    const std::string bytes = Packed(*source);
    std::unique_ptr<Message> road1(source->New());
    ASSERT_TRUE(ParseColumnar(road1.get(), bytes));
    std::string road2, lines;
    ASSERT_TRUE(DecodeByReflection(name, bytes, &road2, &lines)) << lines;
    // Byte equality instead of MessageDifferencer, which demands that both messages share one
    // descriptor.
    EXPECT_EQ(road2, road1->SerializeAsString());
  }
}

// Every number, text and flag of `message` moved to another non-default value.
void Bump(Message* message) {
  // Works through reflection so that one function serves all the attribute types. Repeated fields
  // are not handled: the singular accessors used below abort on them.
  const Reflection* r = message->GetReflection();
  std::vector<const FieldDescriptor*> fields;
  // Lists the fields that are set and no others, so a bumped copy has the same fields set as its
  // original. The two-row test relies on this.
  r->ListFields(*message, &fields);
  for (const FieldDescriptor* f : fields) {
    switch (f->cpp_type()) {
      case FieldDescriptor::CPPTYPE_UINT32:
        r->SetUInt32(message, f, r->GetUInt32(*message, f) + 1);
        break;
      case FieldDescriptor::CPPTYPE_INT32:
        // Goes down by one, -2 to -3 for a ground clearance. A signed 1 would turn into 0 and read
        // as unset; the fixtures hold no such value.
        r->SetInt32(message, f, r->GetInt32(*message, f) - 1);
        break;
      case FieldDescriptor::CPPTYPE_ENUM:
        // SetEnumValue takes a raw number, and proto3 enums accept numbers without a name, so the
        // last named value can be raised as well, and 300 becomes 301.
        r->SetEnumValue(message, f, r->GetEnumValue(*message, f) + 1);
        break;
      case FieldDescriptor::CPPTYPE_STRING:
        r->SetString(message, f, r->GetString(*message, f) + "2");
        break;
      case FieldDescriptor::CPPTYPE_MESSAGE:
        // Goes into submessages such as the zoom level, where the range 4 to 12 becomes 5 to 13.
        Bump(r->MutableMessage(message, f));
        break;
      default:
        break;  // a set bool stays true
    }
  }
}

// A singular field with two rows for one parent is where the two decoders part. The generated code
// writes the second row over the first and succeeds; the reflection decoder refuses the mapping
// with an error line.
TEST_F(AttributeRoadsTest, TwoRowsForOneFeatureKeepTheSecondOnRoadOneAndFailOnRoadTwo) {
  for (const char* name : kAttributeLayers) {
    SCOPED_TRACE(name);
    // Two features, each with one row; then the mapping of `attributes`
    // rewritten so that the first feature gets both rows and the second none.
    std::unique_ptr<Message> source = FixtureOf(name).build();
    const Reflection* r = source->GetReflection();
    const FieldDescriptor* features = source->GetDescriptor()->FindFieldByName("features");
    while (r->FieldSize(*source, features) > 1) r->RemoveLast(source.get(), features);
    // A copy of the first feature with its attributes bumped. Each layer has at least one number,
    // text or enum among its attributes, so the two rows differ and it can be told which one was
    // kept.
    Message* second = r->AddMessage(source.get(), features);
    second->CopyFrom(r->GetRepeatedMessage(*source, features, 0));
    const FieldDescriptor* attributes = second->GetDescriptor()->FindFieldByName("attributes");
    Bump(second->GetReflection()->MutableMessage(second, attributes));
    // Starts from the stated encodings and adds a second hook, which gets a column's bytes and may
    // change them before they go into the payload.
    PackedTreeWriter::Hooks hooks = StatedHooks();
    hooks.column = [](const FieldDescriptor& field, std::string* column) {
      if (field.name() == "attributes") {
        // Guards the byte surgery on the next line. One child for each parent is written as a
        // single mapping byte, and that byte is replaced by the counts 2 and 0. The rows behind it
        // stay untouched and still number two, so just their owners change.
        ASSERT_EQ(column->substr(0, 1), MappingEmptyBlock());  // one row per feature
        *column = MappingPlain(1, {2, 0}) + column->substr(1);
      }
    };
    const std::string bytes = Packed(*source, hooks);

    std::unique_ptr<Message> road1(source->New());
    ASSERT_TRUE(ParseColumnar(road1.get(), bytes));
    const Message& first = r->GetRepeatedMessage(*road1, features, 0);
    // Both rows set the same fields, so the second overwrites each value of the first and the
    // result equals the bumped attributes with nothing left over.
    EXPECT_TRUE(MessageDifferencer::Equals(first.GetReflection()->GetMessage(first, attributes),
                                           second->GetReflection()->GetMessage(*second, attributes)));
    // The count of 0 must leave the field absent, not present and empty. The feature itself
    // remains, since the features mapping was not changed.
    const Message& empty = r->GetRepeatedMessage(*road1, features, 1);
    EXPECT_FALSE(empty.GetReflection()->HasField(empty, attributes));

    std::string road2, lines;
    EXPECT_FALSE(DecodeByReflection(name, bytes, &road2, &lines));
    // Searched for and not compared as a whole, so other output around it does not matter; the
    // text itself is fixed.
    EXPECT_NE(lines.find("ERROR: Bad mapping, a non-repeated field should only have one child element assigned."),
              std::string::npos)
        << lines;
  }
}

// Walks each attribute layer and its nested types and collects the fields that write the native
// encoding out. For the decoder, stating it and leaving it out come to the same, so no decode test
// would notice a change here.
TEST(AreaLayersTest, OnlyTheAnnotationCountryCodeStatesTheNativeEncoding) {
  std::vector<std::string> explicit_native;
  for (const char* name : kAttributeLayers) {
    std::vector<const Descriptor*> pending = {
        DescriptorPool::generated_pool()->FindMessageTypeByName(kPackage + std::string(name))};
    while (!pending.empty()) {
      const Descriptor* type = pending.back();
      pending.pop_back();
      for (int i = 0; i < type->nested_type_count(); ++i) pending.push_back(type->nested_type(i));
      for (int i = 0; i < type->field_count(); ++i) {
        const auto& options = type->field(i)->options();
        // Presence has to be tested first: for a field without the extension, GetExtension returns
        // default options, and their encoding is not something the schema states.
        if (options.HasExtension(mervane::fieldOptions) &&
            options.GetExtension(mervane::fieldOptions).encoding() == mervane::FieldOptions::RLE_NATIVE) {
          explicit_native.push_back(type->field(i)->full_name());
        }
      }
    }
  }
  // One name is expected, so the order in which the stack visits the types has no effect on the
  // comparison.
  EXPECT_EQ(explicit_native,
            std::vector<std::string>{std::string(kPackage) + "AnnotationAttributeLayer.Attributes.country_code"});
}

// ---------------------------------------------------------------------------
// Payloads that ask for more than they hold.

TEST(AreaLayersTest, AShortMappingLeavesItsColumnOutAndTheLevelGoesOn) {
  // Two units; the column counts for one of them only. Its field stays
  // absent, nothing past its counts is read, and the later column is decoded.
  const std::string names = Level({{1, RunLength({1}, NativeInts(FieldType::TYPE_ENUM, {1}))}});
  // Two well-formed ids. They would suffice for the count of 2 that the mapping gives the first
  // unit, so the column is refused for its mapping and not for lack of data.
  const std::string ids = Dictionary(NativeInts(FieldType::TYPE_UINT32, {11, 12}), {0, 1});
  // Field 5 (names) is a repeated message and field 10 (display_position_tile_ids) a repeated
  // number, so the check is tried on both kinds of column.
  const struct {
    int field;
    std::string column;
  } cases[] = {
      {5, MappingPlain(1, {2}) + names},
      {10, MappingPlain(1, {2}) + ids},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    // Column 12 comes after the short one and has a proper mapping of one id per unit. It is there
    // to show that the decoder finds its place again after leaving a column out.
    const std::string units = Level({
        {c.field, c.column},
        {12, MappingPlain(1, {1, 1}) + Dictionary(NativeInts(FieldType::TYPE_FIXED32, {7, 8}), {0, 1})},
    });
    AdministrativeUnitLayer layer;
    ::testing::internal::CaptureStderr();
    const bool ok = ParseColumnar(&layer, Level({{1, MappingCount(2) + units}}));
    const std::string lines = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ok) << lines;
    // Exactly one line although the decode returned true: the error concerns a single column and
    // does not end the parse.
    EXPECT_EQ(lines, "ERROR: Bad mapping, the number of counts doesn't match the number of parents.\n");
    ASSERT_EQ(layer.units_size(), 2);
    // The first unit stays empty too, although the mapping did hold a count of 2 for it. The
    // column is dropped as a whole and not applied as far as it reaches.
    for (const auto& unit : layer.units()) {
      EXPECT_EQ(unit.names_size(), 0);
      EXPECT_EQ(unit.display_position_tile_ids_size(), 0);
    }
    // The second unit's share of the later column, so the counts there were read in step with the
    // units.
    EXPECT_EQ(layer.units(1).covered_tile_ids_size(), 1);
  }
}

// Small payloads whose mappings claim billions of children. The test would run out of memory or
// time if the decoder made the children before checking the counts against the data.
TEST(AreaLayersTest, CountsPastTheIntegerRangeEndAtOnce) {
  struct Case {
    const char* what;
    // Makes the struct move-only and the table non-const: each case is decoded into the message it
    // carries, so the loop takes it by plain reference.
    std::unique_ptr<Message> layer;
    std::string bytes;
  };
  // 2147483647, the largest signed 32-bit value. One such count still fits an int; two of them add
  // up to 4294967294, which does not, so the second and third case test the sum as well as the
  // single count.
  const uint64_t most = 0x7fffffff;
  const std::string names = Level({{1, RunLength({1}, NativeInts(FieldType::TYPE_ENUM, {1}))}});
  const std::string ids = Dictionary(NativeInts(FieldType::TYPE_UINT32, {1}), {0});
  Case cases[] = {
      {"2^31 - 1 features", std::make_unique<FeatureBaseLayer>(), Level({{1, MappingCount(most) + Level({})}})},
      {"names of two features", std::make_unique<FeatureBaseLayer>(),
       Level({{1, MappingCount(2) + Level({{7, MappingRuns(1, 31, {{2, most}}) + names}})}})},
      {"tile ids of two units", std::make_unique<AdministrativeUnitLayer>(),
       Level({{1, MappingCount(2) + Level({{10, MappingRuns(1, 31, {{2, most}}) + ids}})}})},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    ::testing::internal::CaptureStderr();
    // Either result is accepted, so it is kept in a variable and decides below whether the output
    // is looked at.
    const bool ok = ParseColumnar(c.layer.get(), c.bytes);
    const std::string lines = ::testing::internal::GetCapturedStderr();
    // The column is left out, or the decode fails; nothing was made for the
    // counts either way. The budget names a column it refuses; a total past
    // 32 bits is a mapping that cannot be read, which the runtime drops
    // without a line.
    if (ok) {
      // With a successful decode the output is either empty or starts with an error line. After a
      // failed one the wording is left open.
      EXPECT_TRUE(lines.empty() || lines.rfind("ERROR: ", 0) == 0) << lines;
    }
    // The check that applies to both outcomes. Two empty features take 4 bytes, a tag and a zero
    // length each, well under the limit, while children made for the counts would need at least 2
    // bytes apiece. The printed message is cut to 200 characters to keep a failure readable.
    EXPECT_LT(c.layer->ByteSizeLong(), 64u) << c.layer->ShortDebugString().substr(0, 200);
  }
}

}  // namespace area_layers
}  // namespace
}  // namespace com::varnok::platform::schema::quellan::v1::layers
