// The common value types that the layer messages share: their options and
// enumerations as code reads them, their registration, and their decoding
// through the generated decoders beside the reflection decoder.
#include <google/protobuf/descriptor.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "com/varnok/platform/schema/quellan/v1/layers/common/Address.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/common/CountryCode.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/common/CurrencyCode.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/common/MultiLineString.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/common/Name.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/common/NamedAccessCoordinates.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/common/Options.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/common/RelativeDirection.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/common/SpecialSpeedSituation.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/common/TextRepresentation.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/common/TimeDomainDescription.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/common/TollSystem.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/common/TruckAccessRestriction.pb.h"
#include "mapsdk/packed/MervaneMessage.h"
#include "mapsdk/packed/ParseColumnarByReflection.h"
#include "mervane/options.pb.h"
#include "tests/support/PackedColumns.h"
#include "tests/support/PackedTreeWriter.h"

namespace com::varnok::platform::schema::quellan::v1::layers::common {
namespace {

using google::protobuf::DescriptorPool;
using google::protobuf::DynamicMessageFactory;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::MessageFactory;
using google::protobuf::util::MessageDifferencer;
using tesk::test::PackedTreeWriter;
using namespace tesk::test::packed;

// The trailing slash here and the trailing dot in kPackage let a bare name be appended directly:
// kDir + "Name" + ".proto" is a registered file name, kPackage + "Name" a full type name.
constexpr char kDir[] = "com/varnok/platform/schema/quellan/v1/layers/common/";
constexpr char kPackage[] = "com.varnok.platform.schema.quellan.v1.layers.common.";

// Looks the field up in the pool of compiled-in types. The message name may be nested, as in
// "VehicleProfileAccess.AxleProfile", since it is only appended to the package. The checks are
// EXPECT because ASSERT needs a function that returns void. Both names must exist, as the pointers
// are dereferenced right after the checks.
const FieldDescriptor& FieldOf(const std::string& message, const std::string& field) {
  const auto* type = DescriptorPool::generated_pool()->FindMessageTypeByName(kPackage + message);
  EXPECT_NE(type, nullptr) << message;
  const FieldDescriptor* found = type->FindFieldByName(field);
  EXPECT_NE(found, nullptr) << message << "." << field;
  return *found;
}

TEST(CommonTypesTest, FieldsReportTheirPackedAndBitMaskOptions) {
  struct Case {
    const char* message;
    const char* field;
    // Whether the field carries the mervane option at all. When it is false, encoding and stride
    // still hold what a reader gets, namely the option's defaults.
    bool has_packed;
    mervane::FieldOptions::Encoding encoding;
    uint32_t stride;
    const char* bitmask;  // nullptr: the extension 55551 is absent
  };
  const Case cases[] = {
      {"LineString", "xy_coords", true, mervane::FieldOptions::DELTA_RICE, 2, nullptr},
      {"ValueRange", "min", true, mervane::FieldOptions::DICTIONARY_NATIVE, 1, nullptr},
      {"BoolValue", "value", false, mervane::FieldOptions::RLE_NATIVE, 1, nullptr},
      {"UsageFeeRequired", "toll_system_id", true, mervane::FieldOptions::RLE_NATIVE, 1, nullptr},
      {"UsageFeeRequired", "applies_to", true, mervane::FieldOptions::DICTIONARY_NATIVE, 1,
       "com.varnok.platform.schema.quellan.v1.layers.common.AccessBitMask"},
      {"VehicleProfileAccess.AxleProfile", "kpra_length", true, mervane::FieldOptions::DICTIONARY_NATIVE, 1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.message) + "." + c.field);
    const auto& options = FieldOf(c.message, c.field).options();
    EXPECT_EQ(options.HasExtension(mervane::fieldOptions), c.has_packed);
    // GetExtension on an absent option returns its default instance, so BoolValue.value, which has
    // no option, still reads as RLE_NATIVE with a stride of 1. Code that must tell absent from
    // default has to ask HasExtension as well.
    EXPECT_EQ(options.GetExtension(mervane::fieldOptions).encoding(), c.encoding);
    EXPECT_EQ(options.GetExtension(mervane::fieldOptions).delta_stride(), c.stride);
    // The unqualified fieldOptions is the extension of this package, a different one from
    // mervane::fieldOptions above.
    EXPECT_EQ(options.HasExtension(fieldOptions), c.bitmask != nullptr);
    if (c.bitmask != nullptr) {
      EXPECT_EQ(options.GetExtension(fieldOptions).bitmask_enum_name(), c.bitmask);
    }
  }
}

TEST(CommonTypesTest, EnumerationValuesNameTheirNumbers) {
  struct Case {
    const char* enumeration;
    int number;
    const char* name;  // "" for a number the enumeration does not declare
  };
  const Case cases[] = {
      {"RelativeDirection", 3, "BACKWARD"},
      {"RelativeDirection", 7, ""},
      {"CountryCode", 60, "DEU"},
      {"CountryCode", 235, "USA"},
      {"CountryCode", 249, "ZWE"},
      {"CountryCode", 404, "KOS"},
      {"CountryCode", 250, ""},
      {"CurrencyCode", 128, "CURRENCY_CODE_SOS"},
      {"CurrencyCode", 129, ""},
      {"CurrencyCode", 130, "CURRENCY_CODE_SRD"},
      {"CurrencyCode", 163, "CURRENCY_CODE_STN"},
      {"CartographyCategory", 97, "OTHER_FACILITIES"},
      {"TrailerType", 29, "TRUCK_WITH_NO_TRAILER"},
      {"TrailerType", 11, "STRAIGHT_TRUCK_WITH_ONE_OR_MORE_TRAILERS"},
      {"RoadProfile.RoadType", 0, "ROADTYPE_UNKNOWN"},
      {"HazMatPermitType", 0, "HAZ_MAT_PERMIT_UNKNOWN"},
      {"AdministrativeUnitSubType", 0, "ADMINISTRATIVE_UNIT_SUBTYPE_UNKNOWN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.enumeration) + " " + std::to_string(c.number));
    // A nested enumeration is found by its dotted path, so "RoadProfile.RoadType" needs no
    // separate lookup through RoadProfile.
    const auto* type = DescriptorPool::generated_pool()->FindEnumTypeByName(kPackage + std::string(c.enumeration));
    ASSERT_NE(type, nullptr);
    const auto* by_number = type->FindValueByNumber(c.number);
    // A missing value is turned into an empty string, so declared and undeclared numbers share one
    // comparison. CountryCode 250 finds nullptr, becomes "" and matches the "" of its row.
    EXPECT_EQ(by_number == nullptr ? std::string() : by_number->name(), c.name);
    // Only a declared value has a name to look up, so the reverse check from name to number is
    // left out for rows with "".
    if (*c.name != '\0') {
      const auto* by_name = type->FindValueByName(c.name);
      ASSERT_NE(by_name, nullptr);
      EXPECT_EQ(by_name->number(), c.number);
    }
  }
  // The generated name functions and descriptor getters agree.
  EXPECT_EQ(RelativeDirection_Name(RelativeDirection(3)), "BACKWARD");
  // The generated name function answers an undeclared number with an empty string, the same
  // convention that the table uses.
  EXPECT_EQ(RelativeDirection_Name(RelativeDirection(7)), "");
  EXPECT_EQ(CountryCode_descriptor()->FindValueByNumber(404)->name(), "KOS");
  EXPECT_EQ(CurrencyCode_Name(CurrencyCode(129)), "");
}

TEST(CommonTypesTest, EveryFileRegistersAndEveryMessageIsPacked) {
  // These are base names of files, not of messages: many of the files declare only an enumeration.
  // Each one must be registered under kDir with ".proto" appended.
  const char* const names[] = {
      "AccessCoordinates", "AccessLocation", "Address", "AdministrativeBorderType", "AdministrativeContext",
      "AdministrativeUnitSubType", "AdministrativeUnitType", "BoolValue", "BuiltUpArea", "CapitalIndicator",
      "CartographyCategory", "CountryCode", "CurrencyCode", "DirectionOnSign", "DisplayClass",
      "EnvironmentalZoneCondition", "FileReference", "FunctionalClass", "HazMatPermitType", "HazardousMaterial",
      "Int32Value", "IntersectionCategory", "LandCategory", "LineString", "MeasurementSystem", "MultiLineString",
      "MultiPoint", "MultiPolygon", "Name", "NamedAccessCoordinates", "Options", "OrientedSegment",
      "OriginatingRoadAttributes", "PhysicalStructure", "Point", "PointDisplayType", "Polygon", "PolylineOffset",
      "PriceRepresentation", "RailroadCategory", "RailwayCrossingType", "Reference", "RelativeDirection", "Ring",
      "RoadDivider", "RoadProfile", "RouteLevel", "SafetyCameraType", "Side", "SpecialSpeedSituation",
      "SpecialTrafficAreaCategory", "SpeedCategory", "SpeedLimitSource", "TextRepresentation",
      "TimeDomainDescription", "TimedAccess", "TollStructure", "TollSystem", "TrailerType", "TransitType",
      "TransitTypeDetail", "TruckAccessRestriction", "TruckApplyCondition", "TruckHazMatPermit",
      "TruckPreferredRoute", "TruckRestrictionType", "TruckRoadType", "TruckSpeedLimit", "UInt32Value",
      "UsageFeeRequired", "ValueRange", "VehicleProfileAccess", "VehicleProfileEnvironmental",
      "VehicleProfileSpeed", "VehicleType", "WaterCategory", "WeatherType"};
  // Pins the length of the list, so that adding or dropping a file name has to be done together
  // with this number and the two totals at the end.
  ASSERT_EQ(std::size(names), 77u);
  int files_with_messages = 0;
  int packed = 0;
  // Work list of message types still to check. It starts with the top-level messages of all the
  // files and grows by nested types as they are met.
  std::vector<const google::protobuf::Descriptor*> pending;
  for (const char* name : names) {
    const auto* file = DescriptorPool::generated_pool()->FindFileByName(kDir + std::string(name) + ".proto");
    ASSERT_NE(file, nullptr) << name;
    // A file that declares only enumerations has no message types and is not counted, which is why
    // the total below is 42 and not 77.
    if (file->message_type_count() > 0) ++files_with_messages;
    for (int i = 0; i < file->message_type_count(); ++i) pending.push_back(file->message_type(i));
  }
  while (!pending.empty()) {
    const auto* type = pending.back();
    pending.pop_back();
    // Nested types go back on the list rather than being checked here, so nesting of any depth is
    // reached without recursion.
    for (int i = 0; i < type->nested_type_count(); ++i) pending.push_back(type->nested_type(i));
    const Message* prototype = MessageFactory::generated_factory()->GetPrototype(type);
    ASSERT_NE(prototype, nullptr) << type->full_name();
    // Deriving from MervaneMessage is what gives a class ParseColumnar. DecodeBoth casts to it
    // without a check of its own and relies on this holding.
    EXPECT_NE(dynamic_cast<const mervane::MervaneMessage*>(prototype), nullptr) << type->full_name();
    ++packed;
  }
  EXPECT_EQ(files_with_messages, 42);
  // Counts nested messages too, so it is larger than the number of files that have messages.
  EXPECT_EQ(packed, 58);
}

// A delta column of one value: one chain from the start.
std::string OneDelta(int64_t value) {
  // Apart from the values, the column keeps the defaults of DeltaColumn. With a single value there
  // is no second one to be written as a step.
  DeltaColumn column;
  column.values = {value};
  return Delta(column);
}

// The outcome of decoding one payload twice. The two messages are kept apart so that a test can
// compare each with its source, or show where the decoders differ.
struct Decoded {
  bool ok;
  bool reflection_ok;
  std::unique_ptr<Message> generated;
  std::unique_ptr<Message> reflection;
  // Everything both decoders wrote to stderr, the generated decoder's part first. A fault that
  // both report therefore appears twice.
  std::string lines;
};

// Only the type of the prototype matters: New gives an empty message, so a filled source can be
// passed without its content leaking into the result. The factory must outlive the returned
// Decoded, because the dynamic message depends on the type data that the factory owns.
Decoded DecodeBoth(const Message& prototype, const std::string& bytes, DynamicMessageFactory* factory) {
  Decoded out;
  out.generated.reset(prototype.New());
  // The dynamic message is built from the generated descriptor itself. MessageDifferencer compares
  // only messages with the same descriptor, so this is what allows it to be compared with a
  // generated source.
  out.reflection.reset(factory->GetPrototype(prototype.GetDescriptor())->New());
  ::testing::internal::CaptureStderr();
  out.ok = dynamic_cast<mervane::MervaneMessage*>(out.generated.get())
               ->ParseColumnar(bytes.data(), static_cast<int>(bytes.size()));
  out.reflection_ok =
      mervane::ParseColumnarByReflection(out.reflection.get(), bytes.data(), static_cast<int>(bytes.size()), factory);
  // Ends the capture begun above. Captures cannot be nested, so a test that calls this function
  // must not have one of its own open.
  out.lines = ::testing::internal::GetCapturedStderr();
  return out;
}

// Writes the source in packed form, decodes it with both decoders and compares each result with
// the source. The ASSERT lines leave only this helper, so the calling test goes on with its next
// message after a failure.
void ExpectRoundTrip(const Message& source) {
  SCOPED_TRACE(source.GetTypeName());
  // Declared before the decoded messages, so it is destroyed after them, as the dynamic message
  // requires.
  DynamicMessageFactory factory;
  const Decoded decoded = DecodeBoth(source, PackedTreeWriter().Write(source), &factory);
  ASSERT_TRUE(decoded.ok) << decoded.lines;
  ASSERT_TRUE(decoded.reflection_ok) << decoded.lines;
  // A decode can succeed and still report a column that it left out, as the test for short
  // mappings shows, so silence is checked apart from success.
  EXPECT_EQ(decoded.lines, "");
  std::string difference;
  MessageDifferencer differencer;
  // Has to be set before Compare, which fills the string as it finds differences.
  differencer.ReportDifferencesToString(&difference);
  EXPECT_TRUE(differencer.Compare(source, *decoded.generated)) << difference;
  EXPECT_TRUE(differencer.Compare(source, *decoded.reflection)) << difference;
}

TEST(CommonTypesTest, DeepTreesDecodeToTheirSource) {
  TollSystem system;
  system.set_toll_system_id(17);
  system.set_system_name("Autobahn");
  for (int t = 0; t < 3; ++t) {
    auto* toll = system.add_tolls();
    // Toll 0 gets one cost, toll 1 two and toll 2 three. The uneven counts mean that a decoder
    // which hands the six costs out wrongly cannot match the source by luck.
    for (int c = 0; c <= t; ++c) {
      auto* cost = toll->add_costs();
      cost->mutable_toll()->set_currency_code(CURRENCY_CODE_EUR);
      // Prices within a toll are 150, 300 and 450, so swapped costs show up as a difference.
      cost->mutable_toll()->set_price(150u * static_cast<uint32_t>(c + 1));
      cost->mutable_toll()->set_accuracy(2);
      cost->set_payment_methods(5);
      cost->set_vehicle_profile_set_index(static_cast<uint32_t>(c));
      // The older form: profiles inside each cost.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
      auto* profile = cost->add_vehicle_profile();
#pragma GCC diagnostic pop
      // Two values joined with a bitwise or, so the field carries one number that stands for both
      // fuel types.
      profile->set_fuel_type(VehicleProfileEnvironmental::DIESEL | VehicleProfileEnvironmental::HYBRID);
      profile->mutable_dimensions()->mutable_height()->set_max(400);
      profile->add_applies_during("(h8){h10}");
    }
    toll->add_toll_booth_pay_points()->mutable_booth_ref()->set_local_id(static_cast<uint32_t>(t));
    toll->add_road_segment_pay_points()->set_meters(1200);
  }
  system.add_vehicle_profile_set()->add_vehicle_profile()->set_commercial(true);
  ExpectRoundTrip(system);

  MultiLineString lines;
  for (uint32_t line = 0; line < 2; ++line) {
    auto* item = lines.add_items();
    for (uint32_t i = 0; i < 4; ++i) {
      item->add_xy_coords(1000 * (line + 1) + i);
      item->add_xy_coords(5000 - 7 * i + line);
    }
  }
  ExpectRoundTrip(lines);

  // Numbers that the enumerations do not declare stay as read.
  TruckAccessRestriction restriction;
  restriction.mutable_vehicle_profile()->set_haz_mat(static_cast<HazardousMaterial>(99));
  ExpectRoundTrip(restriction);
  SpecialSpeedSituation situation;
  // The cast carries a number outside the declared names into the message, and the comparison then
  // needs the very same number back from both decoders.
  situation.set_special_speed_type(static_cast<SpecialSpeedSituation_SpecialSpeedType>(12));
  situation.add_applies_during("(M5)");
  ExpectRoundTrip(situation);
}

TEST(CommonTypesTest, AddressOneofTakesTheHigherMemberAndReusesOneChild) {
  // A value in column 4 and a child in column 5: the sub-road address stays.
  Address address;
  // The child in column 5 is an empty level. Its presence alone, without any field set, is enough
  // to select that member of the oneof.
  const std::string both = Level({
      {4, MappingCount(1) + OneDelta(12)},
      {5, MappingCount(1) + Level({})},
  });
  ASSERT_TRUE(address.ParseColumnar(both.data(), static_cast<int>(both.size())));
  // Both columns belong to the same oneof, so reading column 5 after column 4 replaces the value
  // 12.
  EXPECT_EQ(address.sub_road_address_case(), Address::kTextualSubRoadAddress);

  // Two children counted for one address: one sub-road address receives both.
  Address twice;
  // One run of length 2 with the value 1, which gives a name type to each of the two house names.
  const std::string names = Level({{1, RunLength({2}, NativeInts(FieldType::TYPE_ENUM, {1}))}});
  // The outer mapping counts two children for the single address, and the inner one gives each of
  // them one house entry.
  const std::string two = Level({
      {5, MappingCount(2) + Level({{1, MappingPlain(2, {1, 1}) + names}})},
  });
  ASSERT_TRUE(twice.ParseColumnar(two.data(), static_cast<int>(two.size())));
  ASSERT_TRUE(twice.has_textual_sub_road_address());
  // Both entries land in the same child. Had the second child replaced the first, the size would
  // be 1.
  EXPECT_EQ(twice.textual_sub_road_address().house_size(), 2);

  // The reflection decoder refuses two children for one singular field.
  DynamicMessageFactory factory;
  // Takes the same bytes through both decoders, which disagree here on purpose: the generated one
  // merges, the reflection one fails. The single line expected below therefore comes from the
  // reflection decoder.
  const Decoded both_decoders = DecodeBoth(Address(), two, &factory);
  EXPECT_TRUE(both_decoders.ok);
  EXPECT_FALSE(both_decoders.reflection_ok);
  EXPECT_EQ(both_decoders.lines,
            "ERROR: Bad mapping, a non-repeated field should only have one child element assigned.\n");
}

TEST(CommonTypesTest, EachLineOfAColumnStartsWithWholeCoordinates) {
  // Two lines, stride 2, the continue flag off: the second line's first x
  // and y are written whole, not as steps from the first line's last point.
  const std::vector<int64_t> coords = {1000, 5000, 1001, 4993, 1002, 4986, 1003, 4979,
                                       7, 90000, 9, 90010, 11, 90020, 13, 90030};
  // The sixteen values form two chains. The reset point 8 is the index at which the second line
  // begins, with x 7 and y 90000, and the stride of 2 keeps the x and y chains apart.
  DeltaColumn column;
  column.continue_flag = false;
  column.stride = 2;
  column.reset_points = {8};
  column.values = coords;
  // The outer mapping gives the one message two lines, and the inner one gives each line eight
  // coordinates. These counts must agree with the reset point, or the chains would not begin where
  // the lines do.
  const std::string bytes = Level({{1, MappingCount(2) + Level({{1, MappingPlain(2, {8, 8}) + Delta(column)}})}});

  MultiLineString expected;
  for (int line = 0; line < 2; ++line) {
    auto* item = expected.add_items();
    for (int i = 0; i < 8; ++i) {
      item->add_xy_coords(static_cast<uint32_t>(coords[static_cast<std::size_t>(line * 8 + i)]));
    }
  }
  DynamicMessageFactory factory;
  const Decoded decoded = DecodeBoth(MultiLineString(), bytes, &factory);
  ASSERT_TRUE(decoded.ok) << decoded.lines;
  ASSERT_TRUE(decoded.reflection_ok) << decoded.lines;
  EXPECT_TRUE(MessageDifferencer::Equals(expected, *decoded.generated)) << decoded.generated->ShortDebugString();
  EXPECT_TRUE(MessageDifferencer::Equals(expected, *decoded.reflection)) << decoded.reflection->ShortDebugString();
}

TEST(CommonTypesTest, MessageColumnsShortOfTheirParentsStayAbsent) {
  // A message column whose counts miss the level's parents is reported and
  // left out; the columns after it still decode.
  const std::string kLine = "ERROR: Bad mapping, the number of counts doesn't match the number of parents.\n";
  // One run that gives the value 3 to each of two children. It serves as the healthy column beside
  // a bad one.
  const std::string two_enums = RunLength({2}, NativeInts(FieldType::TYPE_ENUM, {3}));
  DynamicMessageFactory factory;

  // Two tolls whose costs column counts for one.
  const std::string tolls = Level({{4, MappingCount(2) + Level({
                                                             {1, MappingPlain(2, {1}) + Level({})},
                                                             {3, MappingPlain(2, {1, 1}) + Level({{3, RunLength({2}, NativeInts(FieldType::TYPE_UINT32, {1200}))}})},
                                                         })}});
  const Decoded system = DecodeBoth(TollSystem(), tolls, &factory);
  // For the generated decoder the bad mapping costs only its own column, and the decode as a whole
  // still succeeds.
  ASSERT_TRUE(system.ok);
  // The reflection decoder is the stricter one: an unreadable mapping fails it.
  EXPECT_FALSE(system.reflection_ok);
  EXPECT_EQ(system.lines, kLine + kLine);  // once from each decoder
  const auto& toll_system = dynamic_cast<const TollSystem&>(*system.generated);
  ASSERT_EQ(toll_system.tolls_size(), 2);
  // The pay points sit in column 3, after the rejected costs in column 1. Reading 1200 for both
  // tolls shows that the decoder stepped over the whole bad column and not just its mapping.
  for (const auto& toll : toll_system.tolls()) {
    EXPECT_EQ(toll.costs_size(), 0);
    ASSERT_EQ(toll.road_segment_pay_points_size(), 1);
    EXPECT_EQ(toll.road_segment_pay_points(0).meters(), 1200u);
  }

  // Two vehicle profiles for one restriction, whose dimensions column counts
  // for three; then two conditions whose timed-access column counts for three.
  const std::string restriction = Level({
      {4, MappingCount(2) + Level({{1, MappingPlain(2, {1, 1, 1}) + Level({})}, {6, two_enums}})},
      {8, MappingCount(2) + Level({{1, two_enums}, {2, MappingPlain(2, {1, 1, 1}) + Level({})}})},
  });
  TruckAccessRestriction decoded;
  ::testing::internal::CaptureStderr();
  // Only the generated decoder runs here, so the two lines expected below are one for each bad
  // column rather than one for each decoder.
  ASSERT_TRUE(decoded.ParseColumnar(restriction.data(), static_cast<int>(restriction.size())));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), kLine + kLine);
  ASSERT_TRUE(decoded.has_condition());
  EXPECT_FALSE(decoded.condition().has_timed_access());
  // Two conditions were counted for one singular field, and their values end up in a single
  // message. Both are 3, so the result does not depend on which is read last.
  EXPECT_EQ(decoded.condition().vehicle_type(), 3);
  ASSERT_TRUE(decoded.has_vehicle_profile());
  EXPECT_FALSE(decoded.vehicle_profile().has_dimensions_profile());
  EXPECT_EQ(decoded.vehicle_profile().vehicle_type(), 3);
}

TEST(CommonTypesTest, AColumnForTheReservedNumberIsSkipped) {
  // The expected result, with no field for column 2. The columns written by hand below hold these
  // same values plus the extra column.
  NamedAccessCoordinates source;
  source.set_host_tile_id(5);
  source.set_x(10);
  source.set_y(20);
  source.add_names()->set_name_type(Name::BASE_NAME);
  std::string bytes = PackedTreeWriter().Write(source);
  const std::string with_two = Level({
      {1, Dictionary(NativeInts(FieldType::TYPE_UINT32, {5}), {0})},
      {2, RunLength({1}, NativeInts(FieldType::TYPE_UINT32, {9}))},
      {3, OneDelta(10)},
      {4, OneDelta(20)},
      {5, MappingCount(1) + Level({{1, RunLength({1}, NativeInts(FieldType::TYPE_ENUM, {1}))}})},
  });
  NamedAccessCoordinates decoded;
  ASSERT_TRUE(decoded.ParseColumnar(with_two.data(), static_cast<int>(with_two.size())));
  // MessageDifferencer also compares unknown fields, so the 9 from column 2 has neither reached
  // another field nor been kept as an unknown one.
  EXPECT_TRUE(MessageDifferencer::Equals(source, decoded)) << decoded.ShortDebugString();
}

TEST(CommonTypesTest, ShortStringColumnFailsAndBadTextStaysPackedOnly) {
  TimeDomainDescription description;
  // The column holds no string for the one parent.
  const std::string none = Level({{1, Dictionary(Deflated(NativeStrings({})), {0})}});
  ::testing::internal::CaptureStderr();
  // The dictionary is empty while the one index points at entry 0. Missing string data fails the
  // whole decode, unlike a short mapping, which only drops its column. The capture just keeps the
  // report out of the test log.
  EXPECT_FALSE(description.ParseColumnar(none.data(), static_cast<int>(none.size())));
  ::testing::internal::GetCapturedStderr();

  // Three transliterations and a text column that runs out after two.
  Name name;
  const std::string short_texts =
      Level({{3, MappingCount(3) + Level({{2, RunLength({2}, NativeStrings({"Roma"}))}})}});
  ::testing::internal::CaptureStderr();
  // The run covers two children and the mapping announces three, so the third has no text to read.
  EXPECT_FALSE(name.ParseColumnar(short_texts.data(), static_cast<int>(short_texts.size())));
  ::testing::internal::GetCapturedStderr();

  TextRepresentation source;
  source.set_language("de");
  // The explicit length 5 counts the lone byte 0xC3, which opens a two-byte UTF-8 sequence that
  // never ends.
  source.set_text(std::string("Stra\xc3", 5));  // cut inside a two-byte character
  const std::string packed = PackedTreeWriter().Write(source);
  TextRepresentation decoded;
  ASSERT_TRUE(decoded.ParseColumnar(packed.data(), static_cast<int>(packed.size())));
  // The packed decoder hands the bytes over as they are, without checking that they are valid
  // UTF-8.
  EXPECT_EQ(decoded.text(), source.text());

  ::testing::internal::CaptureStderr();
  // Serializing is inside the capture as well, since protobuf can report the malformed text when
  // writing and not only when parsing.
  const std::string wire = source.SerializeAsString();
  TextRepresentation parsed;
  // The ordinary wire parser refuses text that the packed decoder accepted, so a message read from
  // a packed tile may fail to survive being sent on as plain protobuf.
  EXPECT_FALSE(parsed.ParseFromString(wire));
  ::testing::internal::GetCapturedStderr();
}

}  // namespace
}  // namespace com::varnok::platform::schema::quellan::v1::layers::common
