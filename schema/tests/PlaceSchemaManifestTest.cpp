// The place schema as the generated pool holds it, checked against a text
// written from the schema's tables: imports in order, messages in declaration
// order, enumerations, and per field its number, type, label, packed encoding
// ("none" when the field carries no option), deprecation and bit-mask name.
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>

#include <string>

#include "com/varnok/platform/schema/quellan/v1/layers/common/Options.pb.h"
#include "mervane/options.pb.h"

namespace {
// Kept apart from the helpers of the other test files built alongside.
namespace place_manifest {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;

// Dump joins this prefix, a name from the test's list and ".proto" to form the path that the pool
// knows a file by: "place/OtherAttribute" becomes
// "com/varnok/platform/schema/quellan/v1/layers/place/OtherAttribute.proto". The closing slash
// belongs to the prefix, since nothing is put between the parts.
constexpr char kLayers[] = "com/varnok/platform/schema/quellan/v1/layers/";
// Only the length of this text is used, 38 characters with the closing dot. It stops ahead of
// "layers", so shortened type names keep that part and still tell layers.common from layers.place.
constexpr char kPackageRoot[] = "com.varnok.platform.schema.quellan.v1.";

// Gives the type part of a field line. A scalar yields its keyword alone, such as "uint32"; a
// message or enum field yields the keyword and the shortened type name, such as "enum
// layers.common.CountryCode". Two fields that refer to equally named types in different packages
// therefore print differently.
std::string TypeOf(const FieldDescriptor& field) {
  // Stays empty for a scalar field, which is how the function tells the two forms of output apart.
  std::string full;
  // The descriptor returns null from message_type() unless the field is a message, and from
  // enum_type() unless it is an enum. At most one of the two assignments runs, so their order does
  // not matter.
  if (field.message_type() != nullptr) full = field.message_type()->full_name();
  if (field.enum_type() != nullptr) full = field.enum_type()->full_name();
  if (full.empty()) return field.type_name();
  // The cut goes by length and compares nothing, so it relies on the field's type lying under
  // kPackageRoot. For "com.varnok.platform.schema.quellan.v1.layers.common.Name" it drops 38
  // characters and leaves "layers.common.Name".
  return std::string(field.type_name()) + " " + full.substr(std::string(kPackageRoot).size());
}

// Appends one message to the text as a heading, its enumerations, its fields and then its nested
// messages by recursion. The name comes from the caller because message.name() holds the last part
// only: the heading "PlaceLayer.Place" needs the outer name as well. Existing text in out is kept,
// so the order of calls is the order of the blocks.
void DumpMessage(const Descriptor& message, const std::string& name, std::string* out) {
  *out += "message " + name + "\n";
  // Enumerations are listed with the message that declares them, in declaration order and ahead of
  // the fields. ChargingPortAttribute therefore shows ChargeMode, Phase and CurrentType, although
  // its fields use CurrentType first.
  for (int e = 0; e < message.enum_type_count(); ++e) {
    const auto& type = *message.enum_type(e);
    *out += "  enum " + type.name() + " ";
    // The loop index is a position in the declaration, not the value's number, so the number is
    // printed beside each name. The separator goes in front of each value but the first, which
    // gives "CURRENT_TYPE_UNKNOWN=0, AC=1, DC=2" with no trailing comma.
    for (int v = 0; v < type.value_count(); ++v) {
      *out += (v > 0 ? ", " : "") + type.value(v)->name() + "=" + std::to_string(type.value(v)->number());
    }
    *out += "\n";
  }
  // field(f) counts by position in the message, not by field number. Gaps in the numbering leave
  // no trace but the numbers themselves: FuelTypeAttribute goes from 19 to 21 and 23. Moving a
  // field within its message changes the text even if its number stays the same.
  for (int f = 0; f < message.field_count(); ++f) {
    // The label has two forms: whatever is not repeated is printed as "singular". The parts stand
    // in a fixed order, number, name, type, label and encoding, so "1 local_id uint32 singular
    // DELTA_RICE" can be read by position.
    const FieldDescriptor& field = *message.field(f);
    // One options object is asked for three things: the mervane extension, the standard deprecated
    // flag and the schema's own extension. An extension is tested with HasExtension before it is
    // read, because reading an unset one returns its default and would print an encoding that the
    // field does not state.
    const auto& options = field.options();
    *out += "  " + std::to_string(field.number()) + " " + field.name() + " " + TypeOf(field) + " " +
            (field.is_repeated() ? "repeated" : "singular") + " " +
            (options.HasExtension(mervane::fieldOptions)
                 ? mervane::FieldOptions::Encoding_Name(options.GetExtension(mervane::fieldOptions).encoding())
                 : std::string("none"));
    // The word is added only when the flag is set, so other lines end at the encoding. In the
    // expected text only access_coordinates of PlaceInfo carries it.
    if (options.deprecated()) *out += " deprecated";
    namespace common = com::varnok::platform::schema::quellan::v1::layers::common;
    // This extension shares the name fieldOptions with the one above but lives in the schema's
    // common namespace, hence the alias. The quotes around the name make an empty one visible as
    // bitmask "". In the expected text only restriction_reasons of ElectricChargeAttribute has
    // this suffix.
    if (options.HasExtension(common::fieldOptions)) {
      *out += " bitmask \"" + options.GetExtension(common::fieldOptions).bitmask_enum_name() + "\"";
    }
    *out += "\n";
  }
  // Nested messages follow after the last field of their parent, depth first. PlaceInfoLayer
  // prints its enumeration and two fields, then the blocks of ContactInfo and PlaceInfo. A map
  // field would show up here too, since protobuf describes its entries as a nested message.
  for (int n = 0; n < message.nested_type_count(); ++n) {
    // The path grows by one part for each depth, so "PlaceInfoLayer" and "ContactInfo" give the
    // heading "PlaceInfoLayer.ContactInfo". The same out is handed down and collects the whole
    // tree.
    DumpMessage(*message.nested_type(n), name + "." + message.nested_type(n)->name(), out);
  }
}

// Returns the text block of one schema file, given by its path below kLayers without the
// extension. Each line of the block ends in a newline, so the caller can join blocks without a
// separator.
std::string Dump(const std::string& file) {
  // The generated pool knows the schema files whose generated code is linked into the test binary.
  // This test includes no header of the layers it names, so their descriptors have to arrive
  // through the link; a file that is not linked in is not found.
  const auto* found = google::protobuf::DescriptorPool::generated_pool()->FindFileByName(kLayers + file + ".proto");
  // A file that is not found becomes a line in the text, not an early end of the test. The
  // comparison then fails at that place with the file's name, and the other files are still
  // compared. The return also keeps the null pointer from the calls below.
  if (found == nullptr) return "missing " + file + "\n";
  std::string out = "file " + file + ".proto\n";
  // The arena getter answers with the option's default where a schema file does not set it. The
  // line therefore shows the value in effect, not whether the file spells it out.
  out += "  package " + found->package() + " syntax " + google::protobuf::FileDescriptor::SyntaxName(found->syntax()) +
         " arenas " + (found->options().cc_enable_arenas() ? "true" : "false") + "\n";
  // Imports are printed with their full path in the order of the schema file, so reordering them
  // alters the text. LandmarkLayer, for example, has mervane/options.proto as its last import,
  // while PlaceLayer has it first.
  for (int i = 0; i < found->dependency_count(); ++i) out += "  import " + found->dependency(i)->name() + "\n";
  // Only top-level messages are visited here; DumpMessage reaches the ones inside them. An
  // enumeration is printed through the message that declares it.
  for (int i = 0; i < found->message_type_count(); ++i) {
    // A top-level message starts the path with its bare name. The package is left out because it
    // already stands in the second line of the block.
    DumpMessage(*found->message_type(i), found->message_type(i)->name(), &out);
  }
  return out;
}

// The raw string starts right after the parenthesis, so its first character is a newline; the test
// begins its own text with one to match. Indentation, spaces and the newline after the last field
// count too. Nothing can be annotated inside the literal, as any added text becomes part of the
// expected value. The raw form also lets the quotes of the bitmask line stand without escapes.
constexpr char kGolden[] = R"(
file PlaceLayer.proto
  package com.varnok.platform.schema.quellan.v1.layers syntax proto3 arenas true
  import mervane/options.proto
  import com/varnok/platform/schema/quellan/v1/layers/common/Name.proto
  import com/varnok/platform/schema/quellan/v1/layers/common/CountryCode.proto
message PlaceLayer
  1 places message layers.PlaceLayer.Place repeated none
message PlaceLayer.Place
  1 local_id uint32 singular DELTA_RICE
  2 name message layers.common.Name repeated none
  3 x uint32 singular RLE_FIXED_AUTO
  4 y uint32 singular RLE_FIXED_AUTO
  5 category_ids string repeated DICTIONARY_NATIVE
  6 priority uint32 singular RLE_FIXED_AUTO
  7 host_tile_id uint32 singular DICTIONARY_NATIVE
  8 country_code enum layers.common.CountryCode singular RLE_NATIVE
  9 chain_id uint32 singular RLE_NATIVE
  10 iso_country_code enum layers.common.CountryCode singular RLE_NATIVE
  11 varnok_id string singular none
file PlaceInfoLayer.proto
  package com.varnok.platform.schema.quellan.v1.layers syntax proto3 arenas true
  import com/varnok/platform/schema/quellan/v1/layers/common/Address.proto
  import com/varnok/platform/schema/quellan/v1/layers/common/AccessLocation.proto
  import com/varnok/platform/schema/quellan/v1/layers/common/AccessCoordinates.proto
  import com/varnok/platform/schema/quellan/v1/layers/common/NamedAccessCoordinates.proto
message PlaceInfoLayer
  enum ContactType CONTACT_TYPE_UNKNOWN=0, PHONE=1, MOBILE_PHONE=2, TOLL_FREE=3
  1 address_companion message layers.common.AddressCompanion singular none
  2 places message layers.PlaceInfoLayer.PlaceInfo repeated none
message PlaceInfoLayer.ContactInfo
  1 type enum layers.PlaceInfoLayer.ContactType singular none
  2 value string singular none
message PlaceInfoLayer.PlaceInfo
  1 address message layers.common.Address singular none
  2 access_location message layers.common.AccessLocation singular none
  3 contact_info message layers.PlaceInfoLayer.ContactInfo repeated none
  4 operating_times string repeated none
  5 access_coordinates message layers.common.AccessCoordinates singular none deprecated
  6 all_named_access_coordinates message layers.common.NamedAccessCoordinates repeated none
file PlaceNameIndexLayer.proto
  package com.varnok.platform.schema.quellan.v1.layers syntax proto3 arenas true
  import mervane/options.proto
  import com/varnok/platform/schema/quellan/v1/layers/common/Reference.proto
message PlaceNameIndexLayer
  1 index message layers.PlaceNameIndexLayer.IndexEntry repeated none
message PlaceNameIndexLayer.IndexEntry
  1 token string singular none
  2 place_references message layers.common.Reference repeated none
  3 number_of_additional_tokens uint32 singular RLE_RICE
file PlaceAttributeLayer.proto
  package com.varnok.platform.schema.quellan.v1.layers syntax proto3 arenas true
  import mervane/options.proto
  import com/varnok/platform/schema/quellan/v1/layers/place/OtherAttribute.proto
  import com/varnok/platform/schema/quellan/v1/layers/place/TransitStopAttribute.proto
  import com/varnok/platform/schema/quellan/v1/layers/place/MountainAttribute.proto
  import com/varnok/platform/schema/quellan/v1/layers/common/ValueRange.proto
message PlaceAttributeLayer
  1 places message layers.PlaceAttributeLayer.Place repeated none
message PlaceAttributeLayer.Place
  1 category_extension string singular DICTIONARY_NATIVE
  2 other message layers.place.OtherAttribute singular none
  3 transit_stop message layers.place.TransitStopAttribute singular none
  4 mountain message layers.place.MountainAttribute singular none
  5 zoom_level message layers.common.ValueRange singular none
file PlaceEvChargingStationAttributeLayer.proto
  package com.varnok.platform.schema.quellan.v1.layers syntax proto3 arenas true
  import com/varnok/platform/schema/quellan/v1/layers/place/ElectricChargeAttribute.proto
message PlaceEvChargingStationAttributeLayer
  1 places message layers.PlaceEvChargingStationAttributeLayer.Place repeated none
message PlaceEvChargingStationAttributeLayer.Place
  1 electric_charge message layers.place.ElectricChargeAttribute singular none
file PlaceEvChargingStationPortAttributeLayer.proto
  package com.varnok.platform.schema.quellan.v1.layers syntax proto3 arenas true
  import com/varnok/platform/schema/quellan/v1/layers/place/ChargingPortAttribute.proto
message PlaceEvChargingStationPortAttributeLayer
  1 places message layers.PlaceEvChargingStationPortAttributeLayer.Place repeated none
message PlaceEvChargingStationPortAttributeLayer.Place
  1 charging_ports message layers.place.ChargingPortAttribute repeated none
file PlaceFuelingStationAttributeLayer.proto
  package com.varnok.platform.schema.quellan.v1.layers syntax proto3 arenas true
  import com/varnok/platform/schema/quellan/v1/layers/place/AmenitiesAttribute.proto
  import com/varnok/platform/schema/quellan/v1/layers/place/AccessAttribute.proto
  import com/varnok/platform/schema/quellan/v1/layers/place/FuelTypeAttribute.proto
  import com/varnok/platform/schema/quellan/v1/layers/place/VehicleServicesAttribute.proto
message PlaceFuelingStationAttributeLayer
  1 places message layers.PlaceFuelingStationAttributeLayer.Place repeated none
message PlaceFuelingStationAttributeLayer.Place
  1 amenities message layers.place.AmenitiesAttribute singular none
  2 access message layers.place.AccessAttribute singular none
  3 fuel_type message layers.place.FuelTypeAttribute singular none
  4 vehicle_service message layers.place.VehicleServicesAttribute singular none
file PlaceTruckServiceAttributeLayer.proto
  package com.varnok.platform.schema.quellan.v1.layers syntax proto3 arenas true
  import com/varnok/platform/schema/quellan/v1/layers/place/AmenitiesAttribute.proto
  import com/varnok/platform/schema/quellan/v1/layers/place/FuelTypeAttribute.proto
  import com/varnok/platform/schema/quellan/v1/layers/place/TruckAttribute.proto
message PlaceTruckServiceAttributeLayer
  1 places message layers.PlaceTruckServiceAttributeLayer.Place repeated none
message PlaceTruckServiceAttributeLayer.Place
  1 amenities message layers.place.AmenitiesAttribute singular none
  2 fuel_type message layers.place.FuelTypeAttribute singular none
  3 truck message layers.place.TruckAttribute singular none
file CategoryLayer.proto
  package com.varnok.platform.schema.quellan.v1.layers syntax proto3 arenas true
  import mervane/options.proto
  import com/varnok/platform/schema/quellan/v1/layers/common/Name.proto
message CategoryLayer
  1 category_system message layers.CategoryLayer.CategorySystem repeated none
  2 category message layers.CategoryLayer.Category repeated none
message CategoryLayer.CategorySystem
  1 id string singular none
  2 name message layers.common.Name repeated none
message CategoryLayer.Category
  1 id string singular none
  2 category_system_index uint32 singular RLE_RICE
  3 name message layers.common.Name repeated none
  4 parent_category_indices uint32 repeated RLE_RICE
file CategoryIndexLayer.proto
  package com.varnok.platform.schema.quellan.v1.layers syntax proto3 arenas true
  import com/varnok/platform/schema/quellan/v1/layers/common/Reference.proto
message CategoryIndexLayer
  1 index message layers.CategoryIndexLayer.IndexEntry repeated none
message CategoryIndexLayer.IndexEntry
  1 category_id string singular none
  2 references message layers.common.Reference repeated none
file CategoryNameIndexLayer.proto
  package com.varnok.platform.schema.quellan.v1.layers syntax proto3 arenas true
  import mervane/options.proto
message CategoryNameIndexLayer
  1 tokens string repeated none
  2 language_tags string repeated none
  3 category_groups message layers.CategoryNameIndexLayer.CategoryGroup repeated none
  4 names message layers.CategoryNameIndexLayer.CategoryName repeated none
message CategoryNameIndexLayer.CategoryGroup
  1 category_ids string repeated DICTIONARY_NATIVE
message CategoryNameIndexLayer.CategoryName
  1 token_indices uint32 repeated RLE_FIXED_AUTO
  2 language_index uint32 singular RLE_FIXED_AUTO
  3 category_group_index uint32 singular RLE_FIXED_AUTO
file LandmarkLayer.proto
  package com.varnok.platform.schema.quellan.v1.layers syntax proto3 arenas true
  import com/varnok/platform/schema/quellan/v1/layers/common/Point.proto
  import com/varnok/platform/schema/quellan/v1/layers/common/Name.proto
  import mervane/options.proto
message LandmarkLayer
  1 landmarks message layers.LandmarkLayer.Landmark repeated none
message LandmarkLayer.Landmark
  2 anchor_point message layers.common.Point singular none
  3 name message layers.common.Name repeated none
  4 gltf_model bytes singular none
  5 min_elevation sint32 singular RLE_RICE
  6 max_elevation sint32 singular RLE_RICE
file LandmarkReferenceLayer.proto
  package com.varnok.platform.schema.quellan.v1.layers syntax proto3 arenas true
message LandmarkReferenceLayer
  1 landmark_references message layers.LandmarkReferenceLayer.LandmarkReferencesInTile repeated none
message LandmarkReferenceLayer.BoundingBox
  1 min_x float singular none
  2 min_y float singular none
  3 min_z float singular none
  4 max_x float singular none
  5 max_y float singular none
  6 max_z float singular none
message LandmarkReferenceLayer.LandmarkReferencesInTile
  1 host_tile_id uint64 singular none
  3 bounding_box message layers.LandmarkReferenceLayer.BoundingBox singular none
file place/OtherAttribute.proto
  package com.varnok.platform.schema.quellan.v1.layers.place syntax proto3 arenas true
message OtherAttribute
  1 national_importance bool singular none
file place/TransitStopAttribute.proto
  package com.varnok.platform.schema.quellan.v1.layers.place syntax proto3 arenas true
  import mervane/options.proto
message TransitStopAttribute
  enum StopType STOP_TYPE_UNKNOWN=0, STOP=1, PLATFORM=2, STATION=3, ENTRANCE_EXIT=4, BOARDING_AREA=5
  1 stop_type enum layers.place.TransitStopAttribute.StopType singular RLE_FIXED_AUTO
  2 is_high_speed bool singular none
  3 is_intercity bool singular none
  4 is_regional bool singular none
  5 is_airport_terminal bool singular none
  6 is_touristic bool singular none
  7 is_train bool singular none
  8 is_suburban bool singular none
  9 is_subway bool singular none
  10 is_monorail bool singular none
  11 is_tram bool singular none
  12 is_tram_touristic bool singular none
  13 is_aerial bool singular none
  14 is_funicular bool singular none
  15 is_ferry bool singular none
  16 is_water_transit bool singular none
  17 is_bus bool singular none
  18 is_bus_station bool singular none
  19 is_trolleybus bool singular none
  20 is_multi_modal bool singular none
file place/MountainAttribute.proto
  package com.varnok.platform.schema.quellan.v1.layers.place syntax proto3 arenas true
  import mervane/options.proto
message MountainAttribute
  1 elevation uint32 singular DELTA_RICE
file place/ElectricChargeAttribute.proto
  package com.varnok.platform.schema.quellan.v1.layers.place syntax proto3 arenas true
  import mervane/options.proto
  import com/varnok/platform/schema/quellan/v1/layers/common/BoolValue.proto
  import com/varnok/platform/schema/quellan/v1/layers/common/Options.proto
message ElectricChargeAttribute
  1 ev_charging_on_site message layers.common.BoolValue singular none
  2 ev_network string singular DICTIONARY_NATIVE
  3 owner_information string singular DICTIONARY_NATIVE
  4 pay message layers.common.BoolValue singular none
  5 reservable message layers.common.BoolValue singular none
  6 subscription message layers.common.BoolValue singular none
  7 total_number_of_ports uint32 singular none
  8 restriction_reasons uint32 singular DICTIONARY_NATIVE bitmask "com.varnok.platform.schema.quellan.v1.layers.common.RestrictionReasonsBitMask"
file place/ChargingPortAttribute.proto
  package com.varnok.platform.schema.quellan.v1.layers.place syntax proto3 arenas true
  import mervane/options.proto
  import com/varnok/platform/schema/quellan/v1/layers/common/BoolValue.proto
message ChargingPortAttribute
  enum ChargeMode CHARGE_MODE_UNKNOWN=0, CHARGE_MODE_1=1, CHARGE_MODE_2=2, CHARGE_MODE_3=3, CHARGE_MODE_4=4
  enum Phase PHASE_UNKNOWN=0, SINGLE_PHASE=1, THREE_PHASE=2, TWO_PHASE=3, TWO_PHASE_SPLIT=4
  enum CurrentType CURRENT_TYPE_UNKNOWN=0, AC=1, DC=2
  1 connector_type string singular DICTIONARY_NATIVE
  2 current uint32 singular none
  3 current_max uint32 singular none
  4 current_type enum layers.place.ChargingPortAttribute.CurrentType singular none
  5 phase enum layers.place.ChargingPortAttribute.Phase singular none
  6 voltage uint32 singular none
  7 voltage_max uint32 singular none
  8 kilowatt float singular none
  9 customer_charge_level string singular DICTIONARY_NATIVE
  10 customer_connector_names string singular DICTIONARY_NATIVE
  11 fixed_cable message layers.common.BoolValue singular none
  12 level string singular DICTIONARY_NATIVE
  13 manufacturer string singular DICTIONARY_NATIVE
  14 charge_mode enum layers.place.ChargingPortAttribute.ChargeMode singular none
  15 number_of_ports uint32 singular none
  16 connector_type_id uint32 singular RLE_FIXED_AUTO
file place/AmenitiesAttribute.proto
  package com.varnok.platform.schema.quellan.v1.layers.place syntax proto3 arenas true
message AmenitiesAttribute
  1 restrooms_available bool singular none
file place/AccessAttribute.proto
  package com.varnok.platform.schema.quellan.v1.layers.place syntax proto3 arenas true
message AccessAttribute
  1 private_access bool singular none
file place/FuelTypeAttribute.proto
  package com.varnok.platform.schema.quellan.v1.layers.place syntax proto3 arenas true
  import mervane/options.proto
  import com/varnok/platform/schema/quellan/v1/layers/common/BoolValue.proto
message FuelTypeAttribute
  enum HydrogenPressureClass HYDROGEN_PRESSURE_CLASS_UNKNOWN=0, H25=1, H35=2, H50=3, H70=4
  1 biodiesel message layers.common.BoolValue singular none
  2 biodiesel_grade string singular DICTIONARY_NATIVE
  3 cng message layers.common.BoolValue singular none
  4 diesel message layers.common.BoolValue singular none
  5 diesel_additive string singular DICTIONARY_NATIVE
  6 diesel_additive_type string singular DICTIONARY_NATIVE
  7 diesel_with_additives message layers.common.BoolValue singular none
  8 e85 message layers.common.BoolValue singular none
  9 e10 message layers.common.BoolValue singular none
  10 ethanol message layers.common.BoolValue singular none
  11 ethanol_with_additives message layers.common.BoolValue singular none
  12 gasoline message layers.common.BoolValue singular none
  13 high_volume_pumps message layers.common.BoolValue singular none
  14 hydrogen message layers.common.BoolValue singular none
  15 hydrogen_pressure_class enum layers.place.FuelTypeAttribute.HydrogenPressureClass singular none
  16 lpg message layers.common.BoolValue singular none
  17 midgrade message layers.common.BoolValue singular none
  18 pay_at_pump message layers.common.BoolValue singular none
  19 premium message layers.common.BoolValue singular none
  21 regular message layers.common.BoolValue singular none
  23 lng message layers.common.BoolValue singular none
file place/VehicleServicesAttribute.proto
  package com.varnok.platform.schema.quellan.v1.layers.place syntax proto3 arenas true
message VehicleServicesAttribute
  1 air_station bool singular none
file place/TruckAttribute.proto
  package com.varnok.platform.schema.quellan.v1.layers.place syntax proto3 arenas true
  import com/varnok/platform/schema/quellan/v1/layers/common/BoolValue.proto
message TruckAttribute
  1 high_canopy message layers.common.BoolValue singular none
  2 showers message layers.common.BoolValue singular none
  3 number_of_showers uint32 singular none
  4 truck_parking message layers.common.BoolValue singular none
  5 truck_scales message layers.common.BoolValue singular none
  6 truck_service message layers.common.BoolValue singular none
  7 truck_wash message layers.common.BoolValue singular none
  8 truck_secure_parking message layers.common.BoolValue singular none
  9 truck_night_parking_only message layers.common.BoolValue singular none
  10 truck_stop message layers.common.BoolValue singular none
)";

// Builds one text for all the files and compares it in a single step, so any difference in
// numbering, type, order, import or option fails the test. A schema change needs the matching line
// in kGolden; a new file needs an entry in the list below and a block at the same position in
// kGolden.
TEST(PlaceSchemaManifestTest, TheFilesHoldWhatTheirTablesSay) {
  // The order of the names has to be that of the blocks in kGolden: the thirteen layer files
  // first, then the ten attribute files under place/. The same file in another position fails the
  // comparison even when its own block is right.
  const char* const files[] = {
      "PlaceLayer", "PlaceInfoLayer", "PlaceNameIndexLayer", "PlaceAttributeLayer",
      "PlaceEvChargingStationAttributeLayer", "PlaceEvChargingStationPortAttributeLayer",
      "PlaceFuelingStationAttributeLayer", "PlaceTruckServiceAttributeLayer", "CategoryLayer", "CategoryIndexLayer",
      "CategoryNameIndexLayer", "LandmarkLayer", "LandmarkReferenceLayer", "place/OtherAttribute",
      "place/TransitStopAttribute", "place/MountainAttribute", "place/ElectricChargeAttribute",
      "place/ChargingPortAttribute", "place/AmenitiesAttribute", "place/AccessAttribute", "place/FuelTypeAttribute",
      "place/VehicleServicesAttribute", "place/TruckAttribute"};
  // Matches the newline with which the raw string literal opens; without it the two texts would
  // differ at the first character.
  std::string dump = "\n";
  // Each block is appended whether or not its file was found, so one failing run can show the
  // differences of several files together.
  for (const char* file : files) dump += Dump(file);
  // Both sides are texts of many lines, for which GoogleTest adds a line diff to the failure
  // message. That diff is the quickest way to the field that changed.
  EXPECT_EQ(dump, kGolden);
}

}  // namespace place_manifest
}  // namespace
