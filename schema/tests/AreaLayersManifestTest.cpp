// The area and cartography layer files as the generated pool holds them,
// dumped and compared with their tables written out by hand: imports in order,
// messages in declaration order, and per field its number, type, label, oneof,
// deprecation, packed encoding ("none" without the option) and bit-mask enum.
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "com/varnok/platform/schema/quellan/v1/layers/common/Options.pb.h"
#include "mervane/options.pb.h"

namespace {
// Kept apart from the helpers of the other test files built alongside.
namespace area_manifest {

using google::protobuf::Descriptor;
using google::protobuf::DescriptorPool;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;

// Ends in a slash, so that stripping it from a registered path leaves "FileLayer.proto" or
// "common/Name.proto". A path outside the directory, such as "mervane/options.proto", is kept
// whole, which is how the table tells the two kinds of import apart.
constexpr std::string_view kDir = "com/varnok/platform/schema/quellan/v1/layers/";
// Has no trailing dot because it is compared with file->package() as it stands. Where it serves as
// a prefix of type names, TypeOf appends the dot.
constexpr std::string_view kPackage = "com.varnok.platform.schema.quellan.v1.layers";

// The order matters: the dumps are joined in this order and compared with one long text, so a file
// added here needs its block at the same place in kGolden.
const char* const kFiles[] = {
    "FeatureBaseLayer", "FileLayer", "HeightGridLayer", "TransitLineLayer", "TransitGeometryLayer",
    "AdministrativeUnitLayer", "AdministrativeUnitIndexLayer", "AdministrativeBorderDataLayer",
    "AdministrativeRoadContextLayer", "AddressLocationLayer", "ExtendedPostalCodeLayer",
    "ExtendedPostalCodePatternLayer", "AdministrativeBorderAttributeLayer", "AdministrativeLabelAttributeLayer",
    "AnnotationAttributeLayer", "BuildingAttributeLayer", "BuildingLabelAttributeLayer",
    "CartographyAttributeLayer", "CartographyLabelAttributeLayer", "LandLabelAttributeLayer",
    "RailroadAttributeLayer", "WaterAttributeLayer", "WaterLabelAttributeLayer"};

// Returns a view into text, not a copy, so the result is valid as long as the caller's string is;
// the callers here turn it into a std::string in the same expression. A text shorter than the
// prefix does not match and comes back unchanged, since substr clamps its length.
std::string_view WithoutPrefix(std::string_view text, std::string_view prefix) {
  if (text.substr(0, prefix.size()) == prefix) text.remove_prefix(prefix.size());
  return text;
}

// Gives the type as a schema author would write it inside the layers package. A field of type
// com.varnok.platform.schema.quellan.v1.layers.common.Point prints as "common.Point", and a nested
// type keeps its owner, as in "FileLayer.File".
std::string TypeOf(const FieldDescriptor& field) {
  // Message and enum types have to be asked for first, because type_name() would give just the
  // word "message" or "enum" for them. Each of the two accessors returns null for a field of
  // another kind.
  if (field.message_type() != nullptr) {
    return std::string(WithoutPrefix(field.message_type()->full_name(), std::string(kPackage) + "."));
  }
  if (field.enum_type() != nullptr) {
    return std::string(WithoutPrefix(field.enum_type()->full_name(), std::string(kPackage) + "."));
  }
  // The declared type and not the C++ one, so uint32 and fixed32 stay apart, as do int32 and
  // sint32. They share a C++ type but not a wire form.
  return field.type_name();
}

// Builds one line in a fixed order: number, name, type, label, then the optional marks, the
// encoding and the bit-mask enum. The order is part of the expected text. The deprecated tile ids,
// for example, give "11 border_tile_ids uint32 repeated deprecated DICTIONARY_NATIVE".
std::string FieldLine(const FieldDescriptor& field) {
  std::string line = std::to_string(field.number()) + " " + field.name() + " " + TypeOf(field) +
                     (field.is_repeated() ? " repeated" : " singular");
  // The "real" variant leaves out the synthetic oneof that protobuf makes for a proto3 optional
  // field, so just a oneof written in the schema is printed, as "oneof=geometry" is for the
  // members of Feature.
  if (field.real_containing_oneof() != nullptr) line += " oneof=" + field.real_containing_oneof()->name();
  if (field.options().deprecated()) line += " deprecated";
  const auto& options = field.options();
  // Presence is tested, not the value, so that a field which states RLE_NATIVE (country_code of
  // the annotation layer) reads differently from one that states nothing and prints "none".
  if (options.HasExtension(mervane::fieldOptions)) {
    const mervane::FieldOptions& packed = options.GetExtension(mervane::fieldOptions);
    line += " " + mervane::FieldOptions::Encoding_Name(packed.encoding());
    // Follows the encoding directly, so a DELTA_RICE field with a stride of 2 would end in
    // "DELTA_RICE/2". No expected line has a stride, so one that is set in a schema shows up as a
    // difference.
    if (packed.has_delta_stride()) line += "/" + std::to_string(packed.delta_stride());
  } else {
    line += " none";
  }
  using com::varnok::platform::schema::quellan::v1::layers::common::fieldOptions;
  // Unqualified fieldOptions is the extension from the common options file, brought in by the
  // using declaration just above; the mervane one is spelled out where it is used. Both extend the
  // same protobuf FieldOptions, so a field may carry either or both.
  if (options.HasExtension(fieldOptions)) line += " bitmask=" + options.GetExtension(fieldOptions).bitmask_enum_name();
  return line;
}

// Appends a message and, by recursion, what is nested in it, one space deeper per level. Within a
// message the order is fixed as enums, nested messages, reserved numbers, reserved names and then
// fields, which is why "reserved 15" stands above the fields of AdministrativeUnit in the table.
void DumpMessage(const Descriptor& type, const std::string& indent, std::string* out) {
  *out += indent + "message " + type.name() + "\n";
  const std::string inner = indent + " ";
  // Enums are listed by name alone, without their values. The expected text holds no enum line, so
  // an enum declared in one of these files is itself a difference.
  for (int i = 0; i < type.enum_type_count(); ++i) *out += inner + "enum " + type.enum_type(i)->name() + "\n";
  // Declaration order is kept: TransitGeometry comes before LineReferenceDetails although it
  // refers to it.
  for (int i = 0; i < type.nested_type_count(); ++i) DumpMessage(*type.nested_type(i), inner, out);
  for (int i = 0; i < type.reserved_range_count(); ++i) {
    // The end of a reserved range is exclusive, so "reserved 15" is held as start 15, end 16 and
    // prints one line. A range from 15 to 17 would print three.
    for (int n = type.reserved_range(i)->start; n < type.reserved_range(i)->end; ++n) {
      *out += inner + "reserved " + std::to_string(n) + "\n";
    }
  }
  for (int i = 0; i < type.reserved_name_count(); ++i) *out += inner + "reserved " + type.reserved_name(i) + "\n";
  // Walks the fields as declared and not sorted by number, so moving a field within its message
  // changes the dump even when its number stays the same.
  for (int i = 0; i < type.field_count(); ++i) *out += inner + FieldLine(*type.field(i)) + "\n";
}

// Gives one file's block: a "file" line at the margin, then imports, file-level enums and messages
// indented by one space. The block ends in a newline, so that blocks can be joined without a
// separator.
std::string Dump(const FileDescriptor& file) {
  std::string out = "file " + std::string(WithoutPrefix(file.name(), kDir)) + "\n";
  for (int i = 0; i < file.dependency_count(); ++i) {
    // The registered names of the direct imports, in the order of the import statements. Swapping
    // two imports changes the text though it changes no type.
    out += " import " + std::string(WithoutPrefix(file.dependency(i)->name(), kDir)) + "\n";
  }
  for (int i = 0; i < file.enum_type_count(); ++i) out += " enum " + file.enum_type(i)->name() + "\n";
  // Starts at an indent of one space, level with the import lines; the fields of a top-level
  // message therefore stand at two spaces and those of a nested one at three.
  for (int i = 0; i < file.message_type_count(); ++i) DumpMessage(*file.message_type(i), " ", &out);
  return out;
}

// Transcribed from the layer tables; not generated from the files above.
constexpr char kGolden[] = R"(file FeatureBaseLayer.proto
 import common/LineString.proto
 import common/Name.proto
 import common/MultiLineString.proto
 import common/MultiPoint.proto
 import common/MultiPolygon.proto
 import common/Point.proto
 import common/Polygon.proto
 message FeatureBaseLayer
  message Feature
   1 point common.Point singular oneof=geometry none
   2 line_string common.LineString singular oneof=geometry none
   3 polygon common.Polygon singular oneof=geometry none
   4 multi_point common.MultiPoint singular oneof=geometry none
   5 multi_line_string common.MultiLineString singular oneof=geometry none
   6 multi_polygon common.MultiPolygon singular oneof=geometry none
   7 names common.Name repeated none
  1 features FeatureBaseLayer.Feature repeated none
file FileLayer.proto
 message FileLayer
  message File
   1 name string singular none
   2 content bytes singular none
  1 files FileLayer.File repeated none
file HeightGridLayer.proto
 import mervane/options.proto
 message HeightGridLayer
  1 size uint32 singular none
  2 border uint32 singular none
  4 delta sint32 repeated RLE_RICE
file TransitLineLayer.proto
 import mervane/options.proto
 import common/TransitType.proto
 import common/TransitTypeDetail.proto
 import common/Name.proto
 message TransitLineLayer
  message TransitLine
   1 host_tile_id fixed32 singular none
   2 local_id uint32 singular DELTA_RICE
   3 type common.TransitType singular none
   4 type_detail common.TransitTypeDetail singular none
   5 color string singular none
   6 short_names common.Name repeated none
   7 long_names common.Name repeated none
  1 lines TransitLineLayer.TransitLine repeated none
file TransitGeometryLayer.proto
 import mervane/options.proto
 import common/LineString.proto
 import common/Reference.proto
 import common/RelativeDirection.proto
 message TransitGeometryLayer
  message TransitGeometry
   1 line_references common.Reference repeated none
   2 geometry common.LineString singular none
   3 line_reference_details TransitGeometryLayer.LineReferenceDetails repeated none
  message LineReferenceDetails
   1 direction common.RelativeDirection singular RLE_FIXED_AUTO
  1 geometries TransitGeometryLayer.TransitGeometry repeated none
file AdministrativeUnitLayer.proto
 import mervane/options.proto
 import common/AdministrativeUnitType.proto
 import common/AdministrativeUnitSubType.proto
 import common/CapitalIndicator.proto
 import common/Name.proto
 message AdministrativeUnitLayer
  message AdministrativeUnit
   reserved 15
   1 host_tile_id uint32 singular none
   2 local_id uint32 singular DELTA_RICE
   3 unit_type common.AdministrativeUnitType singular RLE_FIXED_AUTO
   4 unit_sub_type common.AdministrativeUnitSubType singular RLE_RICE
   5 names common.Name repeated none
   6 area_rank uint32 singular RLE_RICE
   7 population_rank uint32 singular RLE_RICE
   8 capital_indicator common.CapitalIndicator singular none
   9 preferred_level uint32 singular DICTIONARY_NATIVE
   10 display_position_tile_ids uint32 repeated DICTIONARY_NATIVE
   11 border_tile_ids uint32 repeated deprecated DICTIONARY_NATIVE
   12 covered_tile_ids fixed32 repeated DICTIONARY_NATIVE
   13 x uint32 singular RLE_FIXED_AUTO
   14 y uint32 singular RLE_FIXED_AUTO
  1 units AdministrativeUnitLayer.AdministrativeUnit repeated none
file AdministrativeUnitIndexLayer.proto
 import mervane/options.proto
 import common/AdministrativeContext.proto
 message AdministrativeUnitIndexLayer
  message IndexEntry
   1 token string singular none
   2 admin_context_indices uint32 repeated DELTA_RICE
   3 number_of_additional_tokens uint32 singular RLE_RICE
  1 admin_contexts common.AdministrativeContext repeated none
  2 index AdministrativeUnitIndexLayer.IndexEntry repeated none
file AdministrativeBorderDataLayer.proto
 import mervane/options.proto
 import common/AdministrativeBorderType.proto
 import common/AdministrativeUnitType.proto
 import common/AdministrativeUnitSubType.proto
 import common/Side.proto
 message AdministrativeBorderDataLayer
  message AdministrativeBorderContext
   1 host_tile_id uint32 singular DICTIONARY_NATIVE
   2 local_id uint32 singular RLE_RICE
   3 side common.Side singular none
   4 border_type common.AdministrativeBorderType singular RLE_FIXED_AUTO
   5 unit_type common.AdministrativeUnitType singular RLE_FIXED_AUTO
   6 unit_sub_type common.AdministrativeUnitSubType singular RLE_FIXED_AUTO
  message Feature
   1 contexts AdministrativeBorderDataLayer.AdministrativeBorderContext repeated none
  1 features AdministrativeBorderDataLayer.Feature repeated none
file AdministrativeRoadContextLayer.proto
 import common/Int32Value.proto
 import mervane/options.proto
 message AdministrativeRoadContextLayer
  message AdministrativeRoadContext
   1 id uint32 singular DELTA_RICE
   2 time_zone common.Int32Value singular none
   3 daylight_saving_time string singular none
  1 contexts AdministrativeRoadContextLayer.AdministrativeRoadContext repeated none
file AddressLocationLayer.proto
 import common/Address.proto
 import common/AccessLocation.proto
 import common/AccessCoordinates.proto
 import common/Name.proto
 import mervane/options.proto
 message AddressLocationLayer
  message AddressLocation
   1 x uint32 singular DELTA_RICE
   2 y uint32 singular DELTA_RICE
   3 address common.Address singular none
   4 access_location common.AccessLocation singular none
   5 access_coordinates common.AccessCoordinates singular none
   6 address_label common.Name repeated none
  1 address_companion common.AddressCompanion singular none
  2 address_locations AddressLocationLayer.AddressLocation repeated none
file ExtendedPostalCodeLayer.proto
 import mervane/options.proto
 message ExtendedPostalCodeLayer
  message ExtendedPostalCode
   1 code string singular none
   2 x uint32 singular RLE_FIXED_AUTO
   3 y uint32 singular RLE_FIXED_AUTO
  1 extended_postal_codes ExtendedPostalCodeLayer.ExtendedPostalCode repeated none
file ExtendedPostalCodePatternLayer.proto
 import mervane/options.proto
 message ExtendedPostalCodePatternLayer
  message ExtendedPostalCodePattern
   1 country_code string singular none
   2 pattern string singular none
   3 from_index uint32 singular RLE_RICE
   4 to_index uint32 singular RLE_RICE
  1 patterns ExtendedPostalCodePatternLayer.ExtendedPostalCodePattern repeated none
file AdministrativeBorderAttributeLayer.proto
 import mervane/options.proto
 import common/AdministrativeBorderType.proto
 import common/AdministrativeUnitType.proto
 import common/AdministrativeUnitSubType.proto
 message AdministrativeBorderAttributeLayer
  message Attributes
   1 border_type common.AdministrativeBorderType singular RLE_FIXED_AUTO
   2 unit_type common.AdministrativeUnitType singular RLE_FIXED_AUTO
   3 unit_sub_type common.AdministrativeUnitSubType singular RLE_FIXED_AUTO
  message Feature
   1 attributes AdministrativeBorderAttributeLayer.Attributes singular none
  1 features AdministrativeBorderAttributeLayer.Feature repeated none
file AdministrativeLabelAttributeLayer.proto
 import mervane/options.proto
 import common/AdministrativeUnitType.proto
 import common/AdministrativeUnitSubType.proto
 import common/CapitalIndicator.proto
 import common/ValueRange.proto
 message AdministrativeLabelAttributeLayer
  message Attributes
   1 unit_type common.AdministrativeUnitType singular RLE_FIXED_AUTO
   2 unit_sub_type common.AdministrativeUnitSubType singular RLE_FIXED_AUTO
   3 area_rank uint32 singular RLE_RICE
   4 population_rank uint32 singular RLE_RICE
   5 capital_indicator common.CapitalIndicator singular none
   6 zoom_level common.ValueRange singular none
  message Feature
   1 attributes AdministrativeLabelAttributeLayer.Attributes singular none
   2 host_tile_id uint32 singular DICTIONARY_NATIVE
   3 local_id uint32 singular RLE_RICE
  1 features AdministrativeLabelAttributeLayer.Feature repeated none
file AnnotationAttributeLayer.proto
 import mervane/options.proto
 import common/PointDisplayType.proto
 import common/CountryCode.proto
 message AnnotationAttributeLayer
  message Attributes
   1 category_id string singular DICTIONARY_NATIVE
   2 category_extension string singular DICTIONARY_NATIVE
   3 display_type common.PointDisplayType singular RLE_FIXED_AUTO
   4 min_zoom_level uint32 singular RLE_FIXED_AUTO
   5 max_zoom_level uint32 singular RLE_FIXED_AUTO
   6 country_code common.CountryCode singular RLE_NATIVE
  message Feature
   1 attributes AnnotationAttributeLayer.Attributes singular none
  1 features AnnotationAttributeLayer.Feature repeated none
file BuildingAttributeLayer.proto
 import mervane/options.proto
 message BuildingAttributeLayer
  message Attributes
   1 height uint32 singular RLE_RICE
   2 ground_clearance sint32 singular RLE_RICE
   3 z_index sint32 singular RLE_RICE
   4 category_id string singular none
   5 has_landmark bool singular none
   6 min_elevation sint32 singular RLE_RICE
   7 max_elevation sint32 singular RLE_RICE
   8 has_3d_model bool singular none
  message Feature
   1 attributes BuildingAttributeLayer.Attributes singular none
  1 features BuildingAttributeLayer.Feature repeated none
file BuildingLabelAttributeLayer.proto
 message BuildingLabelAttributeLayer
  message Attributes
   1 category_id string singular none
   2 has_landmark bool singular none
  message Feature
   1 attributes BuildingLabelAttributeLayer.Attributes singular none
  1 features BuildingLabelAttributeLayer.Feature repeated none
file CartographyAttributeLayer.proto
 import common/CartographyCategory.proto
 import mervane/options.proto
 message CartographyAttributeLayer
  message Attributes
   1 category common.CartographyCategory singular RLE_FIXED_AUTO
   2 environmental_zone_id uint32 singular none
  message Feature
   1 attributes CartographyAttributeLayer.Attributes singular none
  1 features CartographyAttributeLayer.Feature repeated none
file CartographyLabelAttributeLayer.proto
 import common/CartographyCategory.proto
 import common/ValueRange.proto
 import mervane/options.proto
 message CartographyLabelAttributeLayer
  message Attributes
   1 category common.CartographyCategory singular RLE_FIXED_AUTO
   2 zoom_level common.ValueRange singular none
  message Feature
   1 attributes CartographyLabelAttributeLayer.Attributes singular none
  1 features CartographyLabelAttributeLayer.Feature repeated none
file LandLabelAttributeLayer.proto
 import common/LandCategory.proto
 import common/ValueRange.proto
 import mervane/options.proto
 message LandLabelAttributeLayer
  message Attributes
   1 category common.LandCategory singular RLE_FIXED_AUTO
   2 zoom_level common.ValueRange singular none
  message Feature
   1 attributes LandLabelAttributeLayer.Attributes singular none
  1 features LandLabelAttributeLayer.Feature repeated none
file RailroadAttributeLayer.proto
 import common/DisplayClass.proto
 import common/RailroadCategory.proto
 import common/BoolValue.proto
 import mervane/options.proto
 message RailroadAttributeLayer
  message Attributes
   1 category common.RailroadCategory singular RLE_FIXED_AUTO
   2 display_class common.DisplayClass singular RLE_FIXED_AUTO
   3 is_present_in_city common.BoolValue singular none
  message Feature
   1 attributes RailroadAttributeLayer.Attributes singular none
  1 features RailroadAttributeLayer.Feature repeated none
file WaterAttributeLayer.proto
 import common/DisplayClass.proto
 import common/WaterCategory.proto
 import mervane/options.proto
 message WaterAttributeLayer
  message Attributes
   1 category common.WaterCategory singular RLE_FIXED_AUTO
   2 depth uint32 singular none
   3 display_class common.DisplayClass singular RLE_FIXED_AUTO
  message Feature
   1 attributes WaterAttributeLayer.Attributes singular none
  1 features WaterAttributeLayer.Feature repeated none
file WaterLabelAttributeLayer.proto
 import common/DisplayClass.proto
 import common/WaterCategory.proto
 import common/ValueRange.proto
 import mervane/options.proto
 message WaterLabelAttributeLayer
  message Attributes
   1 category common.WaterCategory singular RLE_FIXED_AUTO
   2 display_class common.DisplayClass singular RLE_FIXED_AUTO
   3 zoom_level common.ValueRange singular none
  message Feature
   1 attributes WaterLabelAttributeLayer.Attributes singular none
  1 features WaterLabelAttributeLayer.Feature repeated none
)";

// Checks for each file what the dump does not show (syntax, package, arena option) and collects
// the dumps. The texts are compared once at the end, so that one run shows the differences of all
// the layers.
TEST(AreaLayersManifestTest, FilesMatchTheirTables) {
  std::string dump;
  for (const char* name : kFiles) {
    // Looked up by path in the generated pool, the one the linked-in generated code registers
    // itself with.
    const FileDescriptor* file = DescriptorPool::generated_pool()->FindFileByName(std::string(kDir) + name + ".proto");
    // Ends the test at the first file not found, since the lines below dereference it. The text
    // comparison is then not reached.
    ASSERT_NE(file, nullptr) << name;
    EXPECT_EQ(file->syntax(), FileDescriptor::SYNTAX_PROTO3) << name;
    // The dump strips the package from type names, so a file in another package is reported here
    // by name as well.
    EXPECT_EQ(file->package(), kPackage) << name;
    EXPECT_TRUE(file->options().cc_enable_arenas()) << name;
    dump += Dump(*file);
  }
  // Equal to the byte, indentation and final newline included. The raw string opens directly with
  // "file FeatureBaseLayer.proto" and closes after a line break, to match how Dump starts and
  // ends. On a mismatch googletest prints a diff by lines.
  EXPECT_EQ(dump, kGolden);
}

}  // namespace area_manifest
}  // namespace
