// The road-network layer files as the generated pool holds them: imports in
// order, nested messages and enums in declaration order, every field with its
// number, type, label, oneof, deprecation, packed encoding, stride and bit-set
// enum, and the reserved numbers. The expected text is written from the layer
// tables by hand, not printed from the .proto files.
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "com/varnok/platform/schema/quellan/v1/layers/common/Options.pb.h"
#include "mervane/options.pb.h"

namespace {
// Kept apart from the helpers of the other test files built alongside.
namespace road_network_manifest {

using google::protobuf::Descriptor;
using google::protobuf::DescriptorPool;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;

// The trailing dot is part of the prefix, so that what remains after cutting starts with a message
// name and not with a dot. It also makes the match end at a package boundary: a sibling package
// whose last part merely begins with "layers" would not match. The value has to agree with the
// package line in the expected text. The directory prefix used for the file lookup in the test
// spells the same path with slashes and is a separate literal, so a package move touches both.
constexpr char kPackage[] = "com.varnok.platform.schema.quellan.v1.layers.";

// Shortens a fully qualified protobuf name for the manifest. Nested names keep their parents, so
// the lane marking message comes out as LaneLayer.LaneMarking, and two messages that are both
// called Road stay distinct as RoadLayer.Road and RoadNameLayer.Road. Types from the common
// subpackage keep that one part, as in common.Side. Message headers, enum headers and field types
// go through here, whereas the package line and the bit-set enum names are printed in full.
std::string Relative(const std::string& full_name) {
  // A std::string copy of the constant gives both the length and the text for the comparison
  // below. The prefix is 45 characters long, counting the final dot.
  const std::string prefix(kPackage);
  // The comparison looks at no more than the first 45 characters. A shorter name is simply
  // compared as it is and fails to match, without an exception, because position 0 is valid even
  // for an empty string. A name from another package is returned whole, so a type that moves out
  // of the layers package shows up in the manifest with its full path. For the full name of
  // common.Side the match succeeds and substr(45) leaves "common.Side".
  return full_name.compare(0, prefix.size(), prefix) == 0 ? full_name.substr(prefix.size()) : full_name;
}

// Gives the type column of a field line. A message or enum field is named by the type it refers
// to, since the bare kind would let a field be switched from one message to another unnoticed. For
// other fields the .proto keyword is used. The descriptor returns null from message_type() and
// enum_type() when the field is of another kind, so the two tests also select the case.
std::string TypeOf(const FieldDescriptor& field) {
  // Taken for singular and repeated message fields alike, as the label is printed in its own
  // column. LaneLayer.segments gives "LaneLayer.LaneSegment" here, and the toll_structure field
  // gives "common.TollStructure".
  if (field.message_type() != nullptr) return Relative(field.message_type()->full_name());
  // Reached only when the field is not a message. A field such as crossing_restriction yields
  // "common.Side". A bit-set field does not pass through this branch: it is declared as uint32 and
  // names its enum in an option, which DumpField prints separately.
  if (field.enum_type() != nullptr) return Relative(field.enum_type()->full_name());
  // Uses the declared type and not the C++ type, because several declared types share one C++
  // type. fixed32 and uint32 are both unsigned 32-bit integers in C++ but are encoded differently
  // on the wire. Printing the keyword makes the manifest tell host_tile_id, a fixed32 in
  // SegmentLayer.Segment, from local_id, a uint32 in the same message.
  return FieldDescriptor::TypeName(field.type());
}

// Appends exactly one line for a field to the caller's stream. The column order and the spelling
// of the keys are fixed by the expected text, so a column added or renamed here means editing each
// field line there. Absent values are written as "-" or "none" and not left out, which keeps the
// number of columns constant and makes a newly added option visible as a changed value.
void DumpField(const FieldDescriptor& field, const std::string& indent, std::ostringstream& out) {
  // Held by reference, as the options message belongs to the descriptor. The two custom options
  // read below are extensions of the standard field options. They are reached through the
  // generated extension identifiers from the two included options headers, one for each option
  // package.
  const auto& options = field.options();
  // "none" means that the field carries no mervane option at all. It is kept apart from "unset",
  // which is chosen further down when the option is present but names no encoding, so the two
  // situations give different manifest lines.
  std::string encoding = "none";
  // Stays "-" in two cases: when the mervane option is absent, and when it is present without a
  // stride. The expected text has "-" in this column for its field lines, so giving one of these
  // fields a stride changes the dump and fails the test.
  std::string stride = "-";
  // The presence check comes first because GetExtension on an absent extension returns a default
  // instance and not an error. Without it, a field with no option would fall into the "unset" case
  // and could not be told from one whose option lacks an encoding.
  if (options.HasExtension(mervane::fieldOptions)) {
    const mervane::FieldOptions& packed = options.GetExtension(mervane::fieldOptions);
    // has_encoding() is asked before the value is read, since the getter alone would return the
    // enum's default for an option that sets something else, and the manifest would then claim an
    // encoding nobody declared. Encoding_Name turns the number into the identifier from the .proto
    // file. For lane_types this gives "DICTIONARY_NATIVE", and for local_id in LaneSegment it
    // gives "DELTA_RICE".
    encoding = packed.has_encoding() ? mervane::FieldOptions::Encoding_Name(packed.encoding()) : "unset";
    // Tests presence and not a non-zero value, so a stride explicitly written as 0 would print "0"
    // and remain distinguishable from a missing one, which prints "-". The stride is independent
    // of the encoding: either may be set without the other and each column still reports its own
    // state.
    if (packed.has_delta_stride()) stride = std::to_string(packed.delta_stride());
  }
  namespace common = com::varnok::platform::schema::quellan::v1::layers::common;
  // This fieldOptions is a different extension from the mervane one of the same name, and a field
  // may carry both. The access field of LaneAttributes does so: it prints
  // encoding=DICTIONARY_NATIVE together with bitmask=...common.AccessBitMask. The enum name is a
  // plain string inside the option, and it is printed as written, without Relative, so the
  // expected text holds the full dotted path. The comparison covers the spelling of that string;
  // it does not look the enum up.
  const std::string bitmask =
      options.HasExtension(common::fieldOptions) ? options.GetExtension(common::fieldOptions).bitmask_enum_name() : "-";
  // The "real" variant is needed because protobuf wraps a proto3 field marked optional in a
  // synthetic oneof of its own. containing_oneof() would report that generated wrapper as if it
  // had been declared. Here it yields null, so such a field prints oneof=- just as a plain
  // singular field does. For full_house_number_range and split_house_number_range it returns the
  // declared house_number_range.
  const auto* oneof = field.real_containing_oneof();
  // A traced line: full_house_number_range in RoadAddressRangeLayer.AddressRange becomes "field 5
  // full_house_number_range RoadAddressRangeLayer.FullHouseNumberRange singular
  // oneof=house_number_range deprecated=no encoding=none stride=- bitmask=-". The number comes
  // first because it identifies the field on the wire, and the name is printed too because text
  // and JSON forms and the generated accessors depend on it. The closing newline matters, as the
  // caller adds no separator between fields.
  out << indent << "field " << field.number() << ' ' << field.name() << ' ' << TypeOf(field) << ' '
      << (field.is_repeated() ? "repeated" : "singular") << " oneof=" << (oneof ? oneof->name() : "-")
      << " deprecated=" << (options.deprecated() ? "yes" : "no") << " encoding=" << encoding << " stride=" << stride
      << " bitmask=" << bitmask << '\n';
}

// Writes one message and, by recursion, the messages declared inside it. The sections come in a
// fixed sequence: header, enums, reserved numbers, fields, nested messages. This sequence does not
// follow how enums, fields and messages are interleaved in the .proto file; order is kept only
// within each section. Moving an enum below a field in the source therefore leaves the dump
// unchanged, whereas swapping two enums changes it. The expected text is laid out in the same
// sequence.
void DumpMessage(const Descriptor& type, const std::string& indent, std::ostringstream& out) {
  // The header carries the path of enclosing messages, so a block can be recognised in a diff
  // without looking upwards: "message RoadNameLayer.Road" and not just "message Road". The indent
  // is the one passed in, and the contents of the message go two spaces deeper.
  out << indent << "message " << Relative(type.full_name()) << '\n';
  // Covers enums declared directly in this message. Those of a nested message are written when the
  // recursion reaches it, which is why AddressScheme, AddressType and AddressFormat appear under
  // RoadAddressRangeLayer.AddressRange and not under RoadAddressRangeLayer.
  for (int i = 0; i < type.enum_type_count(); ++i) {
    const auto* enumeration = type.enum_type(i);
    // No newline is written yet: the values follow on the same line, each with a leading space,
    // and the line is ended after the loop. One enum is thus one line of the manifest, and a
    // changed value shows up as a difference in that single line.
    out << indent << "  enum " << Relative(enumeration->full_name());
    // Runs over the values by their position in the declaration, which need not be their numeric
    // order. If two names shared one number through aliasing, both would be listed, because each
    // is a value descriptor of its own.
    for (int v = 0; v < enumeration->value_count(); ++v) {
      // Prints number() and not the index v, since the number is what gets serialized and the two
      // differ as soon as an enum has a gap. The short name is used because protobuf scopes enum
      // values beside their enum and not inside it: the full name of REGULAR would be
      // LaneLayer.REGULAR, without LaneType. LaneLayer.LaneType therefore begins "
      // LANE_TYPE_UNKNOWN=0 REGULAR=1".
      out << ' ' << enumeration->value(v)->name() << '=' << enumeration->value(v)->number();
    }
    out << '\n';
  }
  // Only declared reservations are listed, so a mere gap in the numbering leaves no trace here. In
  // the expected text RoadNameLayer.RouteNumber has "reserved 5" between the numbers of its fields
  // 4 and 6, while SegmentAdasAttributeLayer.Attributes goes from field 4 to field 7 with no
  // reserved line. Turning such a gap into a reservation, or dropping a reservation, changes the
  // dump.
  for (int i = 0; i < type.reserved_range_count(); ++i) {
    // The end of a message's reserved range is exclusive in the descriptor, hence the strict
    // comparison. "reserved 5" is stored as start 5 and end 6 and gives one line; "reserved 5 to
    // 7" would be stored as 5 and 8 and give three. With <= the first would also print a 6, which
    // is a field in use in RouteNumber. Numbers are expanded singly, so "5, 6" and "5 to 6"
    // produce the same text, and the output grows with the width of the range.
    for (int number = type.reserved_range(i)->start; number < type.reserved_range(i)->end; ++number) {
      // Uses the same depth as the enum and field lines of this message. The lines appear above
      // the fields, so the reserved 5 of RouteNumber is printed before its field 1 and not between
      // fields 4 and 6.
      out << indent << "  reserved " << number << '\n';
    }
  }
  // field(i) goes by declaration position and not by field number. Reordering two fields in the
  // .proto file changes the dump even though the wire format stays the same. The expected text
  // lists the fields with rising numbers, which therefore also holds the sources to that order.
  for (int i = 0; i < type.field_count(); ++i) DumpField(*type.field(i), indent + "  ", out);
  // Recursion ends at messages without nested types and adds two spaces per level. Starting from
  // the two spaces that Dump passes in, LaneLayer is at 2, its fields and the header of
  // LaneLayer.LaneMarking at 4, and the fields of LaneMarking at 6. A map field would surface here
  // as well, because protobuf represents it as a repeated field of a generated nested entry
  // message.
  for (int i = 0; i < type.nested_type_count(); ++i) DumpMessage(*type.nested_type(i), indent + "  ", out);
}

// Renders one file as a block that begins with an unindented "file" line and ends with a newline,
// so blocks can be joined directly. It works only from the descriptor and reads no .proto source,
// so comments and formatting in the source have no effect. The stream is local, and DumpMessage
// and DumpField append to it in turn, which makes the call order here the line order of the block.
std::string Dump(const FileDescriptor& file) {
  std::ostringstream out;
  // The name is the path under which the file was registered when its code was generated,
  // including the directories. It is the same string the test uses for the lookup, so it also
  // marks in a diff which layer a difference belongs to.
  out << "file " << file.name() << '\n';
  // The package is written in full here, since it is the prefix that Relative removes elsewhere; a
  // file that declared another package would show it on this line and in unshortened type names
  // below. cc_enable_arenas() returns the effective value: when a file does not set the option,
  // the default of the protobuf library in use is printed, so "true" alone does not prove that the
  // option is written in the source.
  out << "  package " << file.package() << " syntax=" << FileDescriptor::SyntaxName(file.syntax())
      << " cc_enable_arenas=" << (file.options().cc_enable_arenas() ? "true" : "false") << '\n';
  // Imports keep the order of the import statements and are not sorted. In the expected text
  // RoadNameIndexLayer has mervane/options.proto first, while RoadNameLayer has it last, and both
  // must stay so. Only direct imports are listed: RoadPhonemeLayer shows RoadNameLayer.proto
  // alone, without the files that RoadNameLayer imports in turn.
  for (int i = 0; i < file.dependency_count(); ++i) out << "  import " << file.dependency(i)->name() << '\n';
  // The starting indent of two spaces puts top-level messages level with the package and import
  // lines, below the unindented file line. DumpMessage derives the deeper levels from it.
  for (int i = 0; i < file.message_type_count(); ++i) DumpMessage(*file.message_type(i), "  ", out);
  // Enums outside a message are reported by name alone, without their values. The expected text
  // contains no such line, so the loop acts as a check that the layer files declare their enums
  // inside messages: adding a top-level enum to one of them produces an extra line and a mismatch.
  for (int i = 0; i < file.enum_type_count(); ++i) out << "  top-level enum " << file.enum_type(i)->name() << '\n';
  return out.str();
}

// One block per file, the files in name order.
constexpr char kExpected[] = R"(file com/varnok/platform/schema/quellan/v1/layers/LaneLayer.proto
  package com.varnok.platform.schema.quellan.v1.layers syntax=proto3 cc_enable_arenas=true
  import com/varnok/platform/schema/quellan/v1/layers/common/Options.proto
  import com/varnok/platform/schema/quellan/v1/layers/common/RelativeDirection.proto
  import com/varnok/platform/schema/quellan/v1/layers/common/Side.proto
  import com/varnok/platform/schema/quellan/v1/layers/common/TimedAccess.proto
  import com/varnok/platform/schema/quellan/v1/layers/common/TollStructure.proto
  import mervane/options.proto
  message LaneLayer
    enum LaneLayer.LaneType LANE_TYPE_UNKNOWN=0 REGULAR=1 HOV=2 REVERSIBLE=3 EXPRESS=4 ACCELERATION=5 DECELERATION=6 AUXILIARY=7 SLOW=8 PASSING=9 SHOULDER=10 REGULATED_ACCESS=11 TURN=12 CENTRE_TURN=13 TRUCK_PARKING=14 PARKING=15 VARIABLE_DRIVING=16 BICYCLE=17 DRIVABLE_SHOULDER=18 DRIVABLE_PARKING=19 OTHER=20
    enum LaneLayer.DividerMarker DIVIDER_MARKER_UNKNOWN=0 LONG_DASHED_LINE=1 DOUBLE_SOLID_LINE=2 SINGLE_SOLID_LINE=3 INNER_SOLID_OUTER_DASHED=4 INNER_DASHED_OUTER_SOLID=5 SHORT_DASHED=6 SHADED_AREA_MARKING=7 DASHED_BLOCKS=8 PHYSICAL_DIVIDER_SMALL=9 DOUBLE_DASHED=10 NO_DIVIDER=11 CROSSING_ALERT=12 CENTER_TURN_LANE=13 NO_MARKER=14
    enum LaneLayer.DirectionCategoryMarker DIRECTION_CATEGORY_MARKER_UNKNOWN=0 STRAIGHT=1 SLIGHT_RIGHT=2 RIGHT=3 HARD_RIGHT=4 UTURN_LEFT=5 HARD_LEFT=6 LEFT=7 SLIGHT_LEFT=8 MERGE_RIGHT=9 MERGE_LEFT=10 MERGE_LANES=11 UTURN_RIGHT=12 SECOND_RIGHT=13 SECOND_LEFT=14
    enum LaneLayer.LaneFormEnding LANE_FORM_ENDING_UNKNOWN=0 NONE=1 FORMING=2 ENDING=3 FORMING_AND_ENDING=4 TRANSITIONAL=5
    field 1 segments LaneLayer.LaneSegment repeated oneof=- deprecated=no encoding=none stride=- bitmask=-
    message LaneLayer.LaneMarking
      field 1 center_divider_marker LaneLayer.DividerMarker singular oneof=- deprecated=no encoding=DICTIONARY_NATIVE stride=- bitmask=-
      field 2 lane_divider_marker LaneLayer.DividerMarker singular oneof=- deprecated=no encoding=DICTIONARY_NATIVE stride=- bitmask=-
      field 3 direction_category_marker LaneLayer.DirectionCategoryMarker repeated oneof=- deprecated=no encoding=DICTIONARY_NATIVE stride=- bitmask=-
    message LaneLayer.LaneRestriction
      field 1 speed_limit uint32 singular oneof=- deprecated=no encoding=none stride=- bitmask=-
      field 2 height_restriction uint32 singular oneof=- deprecated=no encoding=none stride=- bitmask=-
      field 3 width uint32 singular oneof=- deprecated=no encoding=none stride=- bitmask=-
      field 4 crossing_restriction common.Side singular oneof=- deprecated=no encoding=RLE_FIXED_AUTO stride=- bitmask=-
    message LaneLayer.TollStructureAttribute
      field 1 toll_structure common.TollStructure singular oneof=- deprecated=no encoding=none stride=- bitmask=-
    message LaneLayer.LaneAttributes
      field 1 start_offset uint32 singular oneof=- deprecated=no encoding=RLE_RICE stride=- bitmask=-
      field 2 lane_types LaneLayer.LaneType repeated oneof=- deprecated=no encoding=DICTIONARY_NATIVE stride=- bitmask=-
      field 3 access uint32 singular oneof=- deprecated=no encoding=DICTIONARY_NATIVE stride=- bitmask=com.varnok.platform.schema.quellan.v1.layers.common.AccessBitMask
      field 4 lane_marking LaneLayer.LaneMarking singular oneof=- deprecated=no encoding=none stride=- bitmask=-
      field 5 lane_restriction LaneLayer.LaneRestriction singular oneof=- deprecated=no encoding=none stride=- bitmask=-
      field 6 lane_form_ending LaneLayer.LaneFormEnding singular oneof=- deprecated=no encoding=RLE_FIXED_AUTO stride=- bitmask=-
      field 7 timed_access_restrictions common.TimedAccess repeated oneof=- deprecated=no encoding=none stride=- bitmask=-
      field 8 timed_access_permissions common.TimedAccess repeated oneof=- deprecated=no encoding=none stride=- bitmask=-
      field 9 toll_structures LaneLayer.TollStructureAttribute repeated oneof=- deprecated=no encoding=none stride=- bitmask=-
      field 10 variable_speed_limit bool singular oneof=- deprecated=no encoding=none stride=- bitmask=-
    message LaneLayer.SegmentLaneLink
      field 1 host_tile_id fixed32 singular oneof=- deprecated=no encoding=DICTIONARY_NATIVE stride=- bitmask=-
      field 2 local_id uint32 singular oneof=- deprecated=no encoding=RLE_RICE stride=- bitmask=-
      field 3 lane_indexes uint32 repeated oneof=- deprecated=no encoding=DELTA_RICE stride=- bitmask=-
      field 4 is_segment_start bool singular oneof=- deprecated=no encoding=none stride=- bitmask=-
    message LaneLayer.SegmentLaneLinkChain
      field 1 segment_links LaneLayer.SegmentLaneLink repeated oneof=- deprecated=no encoding=none stride=- bitmask=-
    message LaneLayer.LaneConnectivity
      field 1 lane_traversal_conditions common.TimedAccess repeated oneof=- deprecated=no encoding=none stride=- bitmask=-
      field 2 local_lane_indexes uint32 repeated oneof=- deprecated=no encoding=DELTA_RICE stride=- bitmask=-
      field 3 segment_link_chains LaneLayer.SegmentLaneLinkChain repeated oneof=- deprecated=no encoding=none stride=- bitmask=-
    message LaneLayer.Lane
      field 1 lane_index uint32 singular oneof=- deprecated=no encoding=DELTA_RICE stride=- bitmask=-
      field 2 lane_attributes LaneLayer.LaneAttributes repeated oneof=- deprecated=no encoding=none stride=- bitmask=-
      field 3 travel_direction common.RelativeDirection singular oneof=- deprecated=no encoding=RLE_FIXED_AUTO stride=- bitmask=-
      field 4 lane_connectivity LaneLayer.LaneConnectivity repeated oneof=- deprecated=no encoding=none stride=- bitmask=-
    message LaneLayer.SegmentLanesBlock
      field 1 start_offset uint32 singular oneof=- deprecated=no encoding=DELTA_RICE stride=- bitmask=-
      field 2 lanes LaneLayer.Lane repeated oneof=- deprecated=no encoding=none stride=- bitmask=-
    message LaneLayer.LaneSegment
      field 1 local_id uint32 singular oneof=- deprecated=no encoding=DELTA_RICE stride=- bitmask=-
      field 2 segment_lane_blocks LaneLayer.SegmentLanesBlock repeated oneof=- deprecated=no encoding=none stride=- bitmask=-
      field 3 host_tile_id fixed32 singular oneof=- deprecated=no encoding=none stride=- bitmask=-
file com/varnok/platform/schema/quellan/v1/layers/LinkIdMappingLayer.proto
  package com.varnok.platform.schema.quellan.v1.layers syntax=proto3 cc_enable_arenas=true
  import mervane/options.proto
  message LinkIdMappingLayer
    field 1 segments LinkIdMappingLayer.Segment repeated oneof=- deprecated=no encoding=none stride=- bitmask=-
    message LinkIdMappingLayer.Link
      field 1 start_offset uint32 singular oneof=- deprecated=no encoding=DELTA_RICE stride=- bitmask=-
      field 2 link_id uint32 singular oneof=- deprecated=no encoding=DELTA_RICE stride=- bitmask=-
      field 3 inverted bool singular oneof=- deprecated=no encoding=none stride=- bitmask=-
    message LinkIdMappingLayer.Segment
      field 1 links LinkIdMappingLayer.Link repeated oneof=- deprecated=no encoding=none stride=- bitmask=-
file com/varnok/platform/schema/quellan/v1/layers/NodeAdasAttributeLayer.proto
  package com.varnok.platform.schema.quellan.v1.layers syntax=proto3 cc_enable_arenas=true
  import mervane/options.proto
  message NodeAdasAttributeLayer
    field 1 nodes NodeAdasAttributeLayer.Node repeated oneof=- deprecated=no encoding=none stride=- bitmask=-
    message NodeAdasAttributeLayer.Curvature
      field 1 segment_in_index uint32 singular oneof=- deprecated=no encoding=RLE_RICE stride=- bitmask=-
      field 2 segment_out_index uint32 singular oneof=- deprecated=no encoding=RLE_RICE stride=- bitmask=-
      field 3 curvature sint32 singular oneof=- deprecated=no encoding=RLE_RICE stride=- bitmask=-
    message NodeAdasAttributeLayer.Node
      field 1 curvatures NodeAdasAttributeLayer.Curvature repeated oneof=- deprecated=no encoding=none stride=- bitmask=-
file com/varnok/platform/schema/quellan/v1/layers/NodeLayer.proto
  package com.varnok.platform.schema.quellan.v1.layers syntax=proto3 cc_enable_arenas=true
  import mervane/options.proto
  message NodeLayer
    field 1 segments NodeLayer.Segment repeated oneof=- deprecated=no encoding=none stride=- bitmask=-
    field 2 nodes NodeLayer.Node repeated oneof=- deprecated=no encoding=none stride=- bitmask=-
    message NodeLayer.Segment
      field 1 host_tile_id fixed32 singular oneof=- deprecated=no encoding=none stride=- bitmask=-
      field 2 local_id uint32 singular oneof=- deprecated=no encoding=DELTA_RICE stride=- bitmask=-
    message NodeLayer.SegmentEnd
      field 1 segment_index uint32 singular oneof=- deprecated=no encoding=DELTA_RICE stride=- bitmask=-
      field 2 is_segment_start bool singular oneof=- deprecated=no encoding=none stride=- bitmask=-
      field 3 other_end_tile_id fixed32 singular oneof=- deprecated=no encoding=DICTIONARY_NATIVE stride=- bitmask=-
    message NodeLayer.Node
      field 1 connected_segments NodeLayer.SegmentEnd repeated oneof=- deprecated=no encoding=none stride=- bitmask=-
      field 2 x uint32 singular oneof=- deprecated=no encoding=DELTA_RICE stride=- bitmask=-
      field 3 y uint32 singular oneof=- deprecated=no encoding=DELTA_RICE stride=- bitmask=-
file com/varnok/platform/schema/quellan/v1/layers/PvqSegmentIdMappingLayer.proto
  package com.varnok.platform.schema.quellan.v1.layers syntax=proto3 cc_enable_arenas=true
  import mervane/options.proto
  message PvqSegmentIdMappingLayer
    field 1 namespaces string repeated oneof=- deprecated=no encoding=none stride=- bitmask=-
    field 2 segments PvqSegmentIdMappingLayer.Segment repeated oneof=- deprecated=no encoding=none stride=- bitmask=-
    message PvqSegmentIdMappingLayer.Segment
      field 1 namespace_index uint32 singular oneof=- deprecated=no encoding=RLE_RICE stride=- bitmask=-
      field 2 pvq_id string singular oneof=- deprecated=no encoding=none stride=- bitmask=-
file com/varnok/platform/schema/quellan/v1/layers/RoadAddressRangeLayer.proto
  package com.varnok.platform.schema.quellan.v1.layers syntax=proto3 cc_enable_arenas=true
  import com/varnok/platform/schema/quellan/v1/layers/common/Side.proto
  import com/varnok/platform/schema/quellan/v1/layers/common/PolylineOffset.proto
  import mervane/options.proto
  message RoadAddressRangeLayer
    field 1 roads RoadAddressRangeLayer.Road repeated oneof=- deprecated=no encoding=none stride=- bitmask=-
    message RoadAddressRangeLayer.SplitHouseNumberRange
      field 1 first_house_number uint32 singular oneof=- deprecated=no encoding=DELTA_RICE stride=- bitmask=-
      field 2 last_house_number uint32 singular oneof=- deprecated=no encoding=DELTA_RICE stride=- bitmask=-
      field 3 prefix string singular oneof=- deprecated=no encoding=DICTIONARY_NATIVE stride=- bitmask=-
      field 4 suffix string singular oneof=- deprecated=no encoding=DICTIONARY_NATIVE stride=- bitmask=-
    message RoadAddressRangeLayer.FullHouseNumberRange
      field 1 first_house_number string singular oneof=- deprecated=no encoding=DICTIONARY_NATIVE stride=- bitmask=-
      field 2 last_house_number string singular oneof=- deprecated=no encoding=DICTIONARY_NATIVE stride=- bitmask=-
    message RoadAddressRangeLayer.AddressRange
      enum RoadAddressRangeLayer.AddressRange.AddressScheme ADDRESS_SCHEME_UNKNOWN=0 EVEN=1 MIXED=2 ODD=3
      enum RoadAddressRangeLayer.AddressRange.AddressType ADDRESS_TYPE_UNKNOWN=0 BASE=1 CITY=2 COMMERCIAL=3 COUNTY=4 NOT_APPLICABLE=5 OLD=6 ALTERNATE_BASE=7 ENHANCED=8
      enum RoadAddressRangeLayer.AddressRange.AddressFormat ADDRESS_FORMAT_UNKNOWN=0 UNADDRESSED=1 ALPHANUMERIC_N=2 BLOCK=3 ALPHANUMERIC_1=4 SLASH=5 ALPHANUMERIC_E=6 HYPHENATED=7 ALPHANUMERIC_NW=8 ALPHANUMERIC_NE=9 ALPHANUMERIC_SW=10 ALPHANUMERIC_SE=11 NUMERIC=12 E_NUMERIC=13 N_NUMERIC=14 S_NUMERIC=15 W_NUMERIC=16 ALPHANUMERIC_ES=17 ALPHANUMERIC_EN=18 ALPHANUMERIC_WS=19 ALPHANUMERIC_WN=20 ALPHANUMERIC_S=21 ALPHANUMERIC_W=22 ALPHANUMERIC_SLASH=23 LEADING_ZERO=24 ALPHAHYPHENATED_5=25 ALPHANUMERIC_3=26 NUMERIC_ALPHA=27 DOUBLE_SLASH=28 TRIPLE_SLASH=29 KILOMETER_MARKER=30
      field 1 start_offset common.PolylineOffset singular oneof=- deprecated=no encoding=none stride=- bitmask=-
      field 2 end_offset common.PolylineOffset singular oneof=- deprecated=no encoding=none stride=- bitmask=-
      field 3 format RoadAddressRangeLayer.AddressRange.AddressFormat singular oneof=- deprecated=no encoding=none stride=- bitmask=-
      field 4 scheme RoadAddressRangeLayer.AddressRange.AddressScheme singular oneof=- deprecated=no encoding=DICTIONARY_NATIVE stride=- bitmask=-
      field 5 full_house_number_range RoadAddressRangeLayer.FullHouseNumberRange singular oneof=house_number_range deprecated=no encoding=none stride=- bitmask=-
      field 6 split_house_number_range RoadAddressRangeLayer.SplitHouseNumberRange singular oneof=house_number_range deprecated=no encoding=none stride=- bitmask=-
      field 7 side common.Side singular oneof=- deprecated=no encoding=DICTIONARY_NATIVE stride=- bitmask=-
      field 8 address_type RoadAddressRangeLayer.AddressRange.AddressType singular oneof=- deprecated=no encoding=RLE_FIXED_AUTO stride=- bitmask=-
      field 9 clipping_ratio_from_start uint32 singular oneof=- deprecated=no encoding=RLE_RICE stride=- bitmask=-
      field 10 clipping_ratio_from_end uint32 singular oneof=- deprecated=no encoding=RLE_RICE stride=- bitmask=-
    message RoadAddressRangeLayer.Road
      field 1 address_ranges RoadAddressRangeLayer.AddressRange repeated oneof=- deprecated=no encoding=none stride=- bitmask=-
file com/varnok/platform/schema/quellan/v1/layers/RoadAttributeLayer.proto
  package com.varnok.platform.schema.quellan.v1.layers syntax=proto3 cc_enable_arenas=true
  import com/varnok/platform/schema/quellan/v1/layers/common/CountryCode.proto
  import com/varnok/platform/schema/quellan/v1/layers/common/FunctionalClass.proto
  import com/varnok/platform/schema/quellan/v1/layers/common/Options.proto
  import com/varnok/platform/schema/quellan/v1/layers/common/PolylineOffset.proto
  import com/varnok/platform/schema/quellan/v1/layers/common/RelativeDirection.proto
  import com/varnok/platform/schema/quellan/v1/layers/common/OriginatingRoadAttributes.proto
  import mervane/options.proto
  message RoadAttributeLayer
    field 1 roads RoadAttributeLayer.Road repeated oneof=- deprecated=no encoding=none stride=- bitmask=-
    message RoadAttributeLayer.Road
      field 1 attributes RoadAttributeLayer.Attributes repeated oneof=- deprecated=no encoding=none stride=- bitmask=-
    message RoadAttributeLayer.Attributes
      field 1 start_offset common.PolylineOffset singular oneof=- deprecated=no encoding=none stride=- bitmask=-
      field 2 travel_direction common.RelativeDirection singular oneof=- deprecated=no encoding=RLE_FIXED_AUTO stride=- bitmask=-
      field 3 access uint32 singular oneof=- deprecated=no encoding=DICTIONARY_NATIVE stride=- bitmask=com.varnok.platform.schema.quellan.v1.layers.common.AccessBitMask
      field 4 functional_class common.FunctionalClass singular oneof=- deprecated=no encoding=RLE_FIXED_AUTO stride=- bitmask=-
      field 5 physical uint32 singular oneof=- deprecated=no encoding=DICTIONARY_NATIVE stride=- bitmask=com.varnok.platform.schema.quellan.v1.layers.common.PhysicalBitMask
      field 6 road_usage uint32 singular oneof=- deprecated=no encoding=DICTIONARY_NATIVE stride=- bitmask=com.varnok.platform.schema.quellan.v1.layers.common.RoadUsageBitMask
      field 7 under_construction bool singular oneof=- deprecated=no encoding=none stride=- bitmask=-
      field 8 country_code common.CountryCode singular oneof=- deprecated=no encoding=none stride=- bitmask=-
      field 9 z_level sint32 singular oneof=- deprecated=no encoding=RLE_FIXED_AUTO stride=- bitmask=-
      field 10 state_code string singular oneof=- deprecated=no encoding=none stride=- bitmask=-
      field 11 has_polygonal_geometry bool singular oneof=- deprecated=no encoding=none stride=- bitmask=-
      field 12 local_road uint32 singular oneof=- deprecated=no encoding=RLE_RICE stride=- bitmask=com.varnok.platform.schema.quellan.v1.layers.common.LocalRoadBitMask
      field 13 originating_road_attributes common.OriginatingRoadAttributes singular oneof=- deprecated=no encoding=none stride=- bitmask=-
      field 14 truck_toll bool singular oneof=- deprecated=no encoding=none stride=- bitmask=-
      field 15 iso_country_code common.CountryCode singular oneof=- deprecated=no encoding=none stride=- bitmask=-
      field 16 min_zoom_level uint32 singular oneof=- deprecated=no encoding=none stride=- bitmask=-
      field 17 administrative_road_context_id uint32 singular oneof=- deprecated=no encoding=none stride=- bitmask=-
file com/varnok/platform/schema/quellan/v1/layers/RoadGeometryLayer.proto
  package com.varnok.platform.schema.quellan.v1.layers syntax=proto3 cc_enable_arenas=true
  import com/varnok/platform/schema/quellan/v1/layers/common/LineString.proto
  message RoadGeometryLayer
    field 1 roads RoadGeometryLayer.Road repeated oneof=- deprecated=no encoding=none stride=- bitmask=-
    message RoadGeometryLayer.Road
      field 1 geometry common.LineString singular oneof=- deprecated=no encoding=none stride=- bitmask=-
file com/varnok/platform/schema/quellan/v1/layers/RoadLayer.proto
  package com.varnok.platform.schema.quellan.v1.layers syntax=proto3 cc_enable_arenas=true
  import mervane/options.proto
  message RoadLayer
    field 1 roads RoadLayer.Road repeated oneof=- deprecated=no encoding=none stride=- bitmask=-
    message RoadLayer.Road
      field 1 local_id uint32 singular oneof=- deprecated=no encoding=DELTA_RICE stride=- bitmask=-
file com/varnok/platform/schema/quellan/v1/layers/RoadNameIndexLayer.proto
  package com.varnok.platform.schema.quellan.v1.layers syntax=proto3 cc_enable_arenas=true
  import mervane/options.proto
  import com/varnok/platform/schema/quellan/v1/layers/common/AdministrativeContext.proto
  import com/varnok/platform/schema/quellan/v1/layers/common/Reference.proto
  message RoadNameIndexLayer
    field 1 admin_contexts common.AdministrativeContext repeated oneof=- deprecated=no encoding=none stride=- bitmask=-
    field 2 road_groups RoadNameIndexLayer.RoadGroup repeated oneof=- deprecated=no encoding=none stride=- bitmask=-
    field 3 index RoadNameIndexLayer.IndexEntry repeated oneof=- deprecated=no encoding=none stride=- bitmask=-
    message RoadNameIndexLayer.RoadGroup
      field 1 road_references common.Reference repeated oneof=- deprecated=no encoding=none stride=- bitmask=-
      field 2 admin_context_indices uint32 repeated oneof=- deprecated=no encoding=DICTIONARY_NATIVE stride=- bitmask=-
      field 3 place_references common.Reference repeated oneof=- deprecated=no encoding=none stride=- bitmask=-
      field 4 address_location_references common.Reference repeated oneof=- deprecated=no encoding=none stride=- bitmask=-
    message RoadNameIndexLayer.IndexEntry
      field 1 token string singular oneof=- deprecated=no encoding=none stride=- bitmask=-
      field 2 road_group_indices uint32 repeated oneof=- deprecated=no encoding=DELTA_RICE stride=- bitmask=-
      field 3 number_of_additional_tokens uint32 singular oneof=- deprecated=no encoding=RLE_RICE stride=- bitmask=-
file com/varnok/platform/schema/quellan/v1/layers/RoadNameLayer.proto
  package com.varnok.platform.schema.quellan.v1.layers syntax=proto3 cc_enable_arenas=true
  import com/varnok/platform/schema/quellan/v1/layers/common/Options.proto
  import mervane/options.proto
  message RoadNameLayer
    enum RoadNameLayer.RouteLevel ROUTE_LEVEL_UNKNOWN=0 LEVEL_1=1 LEVEL_2=2 LEVEL_3=3 LEVEL_4=4 LEVEL_5=5 LEVEL_6=6
    field 1 roads RoadNameLayer.Road repeated oneof=- deprecated=no encoding=none stride=- bitmask=-
    message RoadNameLayer.StreetNameSplitting
      field 1 prefix_length uint32 singular oneof=- deprecated=no encoding=RLE_RICE stride=- bitmask=-
      field 2 suffix_length uint32 singular oneof=- deprecated=no encoding=RLE_RICE stride=- bitmask=-
      field 3 type_length uint32 singular oneof=- deprecated=no encoding=DICTIONARY_NATIVE stride=- bitmask=-
      field 4 type_before_base bool singular oneof=- deprecated=no encoding=none stride=- bitmask=-
    message RoadNameLayer.StreetRepresentation
      field 1 language string singular oneof=- deprecated=no encoding=none stride=- bitmask=-
      field 2 full_name string singular oneof=- deprecated=no encoding=none stride=- bitmask=-
      field 3 splitting RoadNameLayer.StreetNameSplitting singular oneof=- deprecated=no encoding=none stride=- bitmask=-
    message RoadNameLayer.StreetName
      field 1 language string singular oneof=- deprecated=no encoding=none stride=- bitmask=-
      field 2 full_name string singular oneof=- deprecated=no encoding=none stride=- bitmask=-
      field 3 splitting RoadNameLayer.StreetNameSplitting singular oneof=- deprecated=no encoding=none stride=- bitmask=-
      field 4 transliterations RoadNameLayer.StreetRepresentation repeated oneof=- deprecated=no encoding=none stride=- bitmask=-
      field 5 name_properties uint32 singular oneof=- deprecated=no encoding=DICTIONARY_NATIVE stride=- bitmask=com.varnok.platform.schema.quellan.v1.layers.common.StreetNamePropertiesBitMask
    message RoadNameLayer.RouteRepresentation
      field 1 language string singular oneof=- deprecated=no encoding=none stride=- bitmask=-
      field 2 number string singular oneof=- deprecated=no encoding=none stride=- bitmask=-
      field 3 shield_text string singular oneof=- deprecated=no encoding=none stride=- bitmask=-
    message RoadNameLayer.RouteNumber
      reserved 5
      field 1 language string singular oneof=- deprecated=no encoding=none stride=- bitmask=-
      field 2 number string singular oneof=- deprecated=no encoding=none stride=- bitmask=-
      field 3 level RoadNameLayer.RouteLevel singular oneof=- deprecated=no encoding=RLE_FIXED_AUTO stride=- bitmask=-
      field 4 transliterations RoadNameLayer.RouteRepresentation repeated oneof=- deprecated=no encoding=none stride=- bitmask=-
      field 6 shield_text string singular oneof=- deprecated=no encoding=none stride=- bitmask=-
    message RoadNameLayer.Road
      field 1 street_names RoadNameLayer.StreetName repeated oneof=- deprecated=no encoding=none stride=- bitmask=-
      field 2 route_numbers RoadNameLayer.RouteNumber repeated oneof=- deprecated=no encoding=none stride=- bitmask=-
file com/varnok/platform/schema/quellan/v1/layers/RoadPhonemeLayer.proto
  package com.varnok.platform.schema.quellan.v1.layers syntax=proto3 cc_enable_arenas=true
  import com/varnok/platform/schema/quellan/v1/layers/RoadNameLayer.proto
  message RoadPhonemeLayer
    field 1 roads RoadPhonemeLayer.Road repeated oneof=- deprecated=no encoding=none stride=- bitmask=-
    message RoadPhonemeLayer.StreetNamePhonemes
      field 1 phonemes RoadNameLayer.StreetRepresentation repeated oneof=- deprecated=no encoding=none stride=- bitmask=-
    message RoadPhonemeLayer.RouteNumberPhonemes
      field 1 phonemes RoadNameLayer.RouteRepresentation repeated oneof=- deprecated=no encoding=none stride=- bitmask=-
    message RoadPhonemeLayer.Road
      field 1 street_names RoadPhonemeLayer.StreetNamePhonemes repeated oneof=- deprecated=no encoding=none stride=- bitmask=-
      field 2 route_numbers RoadPhonemeLayer.RouteNumberPhonemes repeated oneof=- deprecated=no encoding=none stride=- bitmask=-
file com/varnok/platform/schema/quellan/v1/layers/RoadSectionLayer.proto
  package com.varnok.platform.schema.quellan.v1.layers syntax=proto3 cc_enable_arenas=true
  import com/varnok/platform/schema/quellan/v1/layers/common/PolylineOffset.proto
  import com/varnok/platform/schema/quellan/v1/layers/common/AdministrativeContext.proto
  import mervane/options.proto
  message RoadSectionLayer
    field 1 admin_contexts common.AdministrativeContext repeated oneof=- deprecated=no encoding=none stride=- bitmask=-
    field 2 roads RoadSectionLayer.Road repeated oneof=- deprecated=no encoding=none stride=- bitmask=-
    message RoadSectionLayer.RoadSection
      field 1 start_offset common.PolylineOffset singular oneof=- deprecated=no encoding=none stride=- bitmask=-
      field 2 left_admin_context_index uint32 singular oneof=- deprecated=no encoding=RLE_RICE stride=- bitmask=-
      field 3 right_admin_context_index uint32 singular oneof=- deprecated=no encoding=RLE_RICE stride=- bitmask=-
    message RoadSectionLayer.Road
      field 1 road_sections RoadSectionLayer.RoadSection repeated oneof=- deprecated=no encoding=none stride=- bitmask=-
file com/varnok/platform/schema/quellan/v1/layers/SegmentAdasAttributeLayer.proto
  package com.varnok.platform.schema.quellan.v1.layers syntax=proto3 cc_enable_arenas=true
  import mervane/options.proto
  message SegmentAdasAttributeLayer
    field 1 segments SegmentAdasAttributeLayer.Segment repeated oneof=- deprecated=no encoding=none stride=- bitmask=-
    message SegmentAdasAttributeLayer.Segment
      field 1 attributes SegmentAdasAttributeLayer.Attributes repeated oneof=- deprecated=no encoding=none stride=- bitmask=-
    message SegmentAdasAttributeLayer.Attributes
      field 1 offset uint32 singular oneof=- deprecated=no encoding=DELTA_RICE stride=- bitmask=-
      field 2 slope sint32 singular oneof=- deprecated=no encoding=DELTA_RICE stride=- bitmask=-
      field 3 elevation sint32 singular oneof=- deprecated=no encoding=DELTA_RICE stride=- bitmask=-
      field 4 curvature sint32 singular oneof=- deprecated=no encoding=DELTA_RICE stride=- bitmask=-
      field 7 has_curvature bool singular oneof=- deprecated=no encoding=none stride=- bitmask=-
file com/varnok/platform/schema/quellan/v1/layers/SegmentAttributeLayer.proto
  package com.varnok.platform.schema.quellan.v1.layers syntax=proto3 cc_enable_arenas=true
  import com/varnok/platform/schema/quellan/v1/layers/common/BuiltUpArea.proto
  import com/varnok/platform/schema/quellan/v1/layers/common/FunctionalClass.proto
  import com/varnok/platform/schema/quellan/v1/layers/common/IntersectionCategory.proto
  import com/varnok/platform/schema/quellan/v1/layers/common/Options.proto
  import com/varnok/platform/schema/quellan/v1/layers/common/RelativeDirection.proto
  import com/varnok/platform/schema/quellan/v1/layers/common/RoadDivider.proto
  import com/varnok/platform/schema/quellan/v1/layers/common/SpecialSpeedSituation.proto
  import com/varnok/platform/schema/quellan/v1/layers/common/SpecialTrafficAreaCategory.proto
  import com/varnok/platform/schema/quellan/v1/layers/common/SpeedCategory.proto
  import com/varnok/platform/schema/quellan/v1/layers/common/SpeedLimitSource.proto
  import com/varnok/platform/schema/quellan/v1/layers/common/TimedAccess.proto
  import com/varnok/platform/schema/quellan/v1/layers/common/UsageFeeRequired.proto
  import com/varnok/platform/schema/quellan/v1/layers/common/EnvironmentalZoneCondition.proto
  import com/varnok/platform/schema/quellan/v1/layers/common/RouteLevel.proto
  import mervane/options.proto
  message SegmentAttributeLayer
    field 1 segments SegmentAttributeLayer.Segment repeated oneof=- deprecated=no encoding=none stride=- bitmask=-
    message SegmentAttributeLayer.Segment
      field 1 attributes SegmentAttributeLayer.Attributes repeated oneof=- deprecated=no encoding=none stride=- bitmask=-
    message SegmentAttributeLayer.Attributes
      field 1 start_offset uint32 singular oneof=- deprecated=no encoding=DELTA_RICE stride=- bitmask=-
      field 2 travel_direction common.RelativeDirection singular oneof=- deprecated=no encoding=RLE_FIXED_AUTO stride=- bitmask=-
      field 3 access uint32 singular oneof=- deprecated=no encoding=DICTIONARY_NATIVE stride=- bitmask=com.varnok.platform.schema.quellan.v1.layers.common.AccessBitMask
      field 4 functional_class common.FunctionalClass singular oneof=- deprecated=no encoding=RLE_FIXED_AUTO stride=- bitmask=-
      field 5 physical uint32 singular oneof=- deprecated=no encoding=DICTIONARY_NATIVE stride=- bitmask=com.varnok.platform.schema.quellan.v1.layers.common.PhysicalBitMask
      field 6 local_road uint32 singular oneof=- deprecated=no encoding=RLE_RICE stride=- bitmask=com.varnok.platform.schema.quellan.v1.layers.common.LocalRoadBitMask
      field 7 road_divider common.RoadDivider singular oneof=- deprecated=no encoding=RLE_FIXED_AUTO stride=- bitmask=-
      field 8 road_usage uint32 singular oneof=- deprecated=no encoding=DICTIONARY_NATIVE stride=- bitmask=com.varnok.platform.schema.quellan.v1.layers.common.RoadUsageBitMask
      field 9 speed_category common.SpeedCategory singular oneof=- deprecated=no encoding=DICTIONARY_NATIVE stride=- bitmask=-
      field 10 forward_speed_limit uint32 singular oneof=- deprecated=no encoding=DICTIONARY_NATIVE stride=- bitmask=-
      field 11 forward_speed_limit_unlimited bool singular oneof=- deprecated=no encoding=none stride=- bitmask=-
      field 12 backward_speed_limit uint32 singular oneof=- deprecated=no encoding=DICTIONARY_NATIVE stride=- bitmask=-
      field 13 backward_speed_limit_unlimited bool singular oneof=- deprecated=no encoding=none stride=- bitmask=-
      field 14 forward_free_flow_speed uint32 singular oneof=- deprecated=no encoding=DELTA_RICE stride=- bitmask=-
      field 15 backward_free_flow_speed uint32 singular oneof=- deprecated=no encoding=DELTA_RICE stride=- bitmask=-
      field 16 special_traffic_area_category common.SpecialTrafficAreaCategory singular oneof=- deprecated=no encoding=RLE_FIXED_AUTO stride=- bitmask=-
      field 17 intersection_category common.IntersectionCategory singular oneof=- deprecated=no encoding=RLE_FIXED_AUTO stride=- bitmask=-
      field 18 forward_access_permissions common.TimedAccess repeated oneof=- deprecated=no encoding=none stride=- bitmask=-
      field 19 backward_access_permissions common.TimedAccess repeated oneof=- deprecated=no encoding=none stride=- bitmask=-
      field 20 access_restrictions common.TimedAccess repeated oneof=- deprecated=no encoding=none stride=- bitmask=-
      field 21 construction_statuses common.TimedAccess repeated oneof=- deprecated=no encoding=none stride=- bitmask=-
      field 22 administrative_routing_context_id uint32 singular oneof=- deprecated=no encoding=none stride=- bitmask=-
      field 23 special_speed_situations common.SpecialSpeedSituation repeated oneof=- deprecated=no encoding=none stride=- bitmask=-
      field 24 usage_fee_required common.UsageFeeRequired repeated oneof=- deprecated=no encoding=none stride=- bitmask=-
      field 25 built_up_area common.BuiltUpArea singular oneof=- deprecated=no encoding=DICTIONARY_NATIVE stride=- bitmask=-
      field 26 urban bool singular oneof=- deprecated=no encoding=none stride=- bitmask=-
      field 27 forward_through_lane_count uint32 singular oneof=- deprecated=no encoding=RLE_FIXED_AUTO stride=- bitmask=-
      field 28 backward_through_lane_count uint32 singular oneof=- deprecated=no encoding=RLE_FIXED_AUTO stride=- bitmask=-
      field 29 forward_speed_limit_source common.SpeedLimitSource singular oneof=- deprecated=no encoding=RLE_FIXED_AUTO stride=- bitmask=-
      field 30 backward_speed_limit_source common.SpeedLimitSource singular oneof=- deprecated=no encoding=RLE_FIXED_AUTO stride=- bitmask=-
      field 31 environmental_zone common.EnvironmentalZoneCondition repeated oneof=- deprecated=no encoding=none stride=- bitmask=-
      field 32 forward_variable_speed_limit bool singular oneof=- deprecated=no encoding=none stride=- bitmask=-
      field 33 backward_variable_speed_limit bool singular oneof=- deprecated=no encoding=none stride=- bitmask=-
      field 34 route_levels common.RouteLevel repeated oneof=- deprecated=no encoding=RLE_FIXED_AUTO stride=- bitmask=-
      field 35 rest_area bool singular oneof=- deprecated=no encoding=none stride=- bitmask=-
file com/varnok/platform/schema/quellan/v1/layers/SegmentConnectionLayer.proto
  package com.varnok.platform.schema.quellan.v1.layers syntax=proto3 cc_enable_arenas=true
  import mervane/options.proto
  message SegmentConnectionLayer
    field 1 up_references SegmentConnectionLayer.UpSegmentReference repeated oneof=- deprecated=no encoding=none stride=- bitmask=-
    field 2 segments SegmentConnectionLayer.Segment repeated oneof=- deprecated=no encoding=none stride=- bitmask=-
    message SegmentConnectionLayer.UpSegmentReference
      field 1 from_local_id uint32 singular oneof=- deprecated=no encoding=RLE_RICE stride=- bitmask=-
      field 2 from_forward_orientation bool singular oneof=- deprecated=no encoding=none stride=- bitmask=-
      field 3 to_tile uint32 singular oneof=- deprecated=no encoding=none stride=- bitmask=-
      field 4 to_local_id uint32 singular oneof=- deprecated=no encoding=RLE_RICE stride=- bitmask=-
      field 5 to_forward_orientation bool singular oneof=- deprecated=no encoding=none stride=- bitmask=-
    message SegmentConnectionLayer.DownSegmentReference
      field 1 start_tile fixed32 singular oneof=- deprecated=no encoding=DICTIONARY_NATIVE stride=- bitmask=-
      field 2 start_local_id uint32 singular oneof=- deprecated=no encoding=RLE_RICE stride=- bitmask=-
      field 3 start_forward_orientation bool singular oneof=- deprecated=no encoding=none stride=- bitmask=-
      field 4 end_tile fixed32 singular oneof=- deprecated=no encoding=DICTIONARY_NATIVE stride=- bitmask=-
      field 5 end_local_id uint32 singular oneof=- deprecated=no encoding=RLE_RICE stride=- bitmask=-
      field 6 end_forward_orientation bool singular oneof=- deprecated=no encoding=none stride=- bitmask=-
    message SegmentConnectionLayer.Segment
      field 1 max_routing_level uint32 singular oneof=- deprecated=no encoding=RLE_FIXED_AUTO stride=- bitmask=-
      field 2 down_references SegmentConnectionLayer.DownSegmentReference singular oneof=- deprecated=no encoding=none stride=- bitmask=-
      field 3 bottom_references SegmentConnectionLayer.DownSegmentReference singular oneof=- deprecated=no encoding=none stride=- bitmask=-
file com/varnok/platform/schema/quellan/v1/layers/SegmentGeometryAccuracyLayer.proto
  package com.varnok.platform.schema.quellan.v1.layers syntax=proto3 cc_enable_arenas=true
  import mervane/options.proto
  message SegmentGeometryAccuracyLayer
    enum SegmentGeometryAccuracyLayer.Accuracy ACCURACY_UNKNOWN=0 ACCURACY_1=1 ACCURACY_2=2 ACCURACY_3=3 ACCURACY_4=4 ACCURACY_5=5 ACCURACY_6=6
    field 1 segments SegmentGeometryAccuracyLayer.Segment repeated oneof=- deprecated=no encoding=none stride=- bitmask=-
    message SegmentGeometryAccuracyLayer.Segment
      field 1 attributes SegmentGeometryAccuracyLayer.Attributes repeated oneof=- deprecated=no encoding=none stride=- bitmask=-
    message SegmentGeometryAccuracyLayer.Attributes
      field 1 start_offset uint32 singular oneof=- deprecated=no encoding=RLE_RICE stride=- bitmask=-
      field 2 geometry_accuracy SegmentGeometryAccuracyLayer.Accuracy singular oneof=- deprecated=no encoding=DICTIONARY_NATIVE stride=- bitmask=-
file com/varnok/platform/schema/quellan/v1/layers/SegmentGeometryLayer.proto
  package com.varnok.platform.schema.quellan.v1.layers syntax=proto3 cc_enable_arenas=true
  import mervane/options.proto
  import com/varnok/platform/schema/quellan/v1/layers/common/LineString.proto
  message SegmentGeometryLayer
    field 1 segments SegmentGeometryLayer.Segment repeated oneof=- deprecated=no encoding=none stride=- bitmask=-
    message SegmentGeometryLayer.Part
      field 1 number uint32 singular oneof=- deprecated=no encoding=none stride=- bitmask=-
      field 2 geometry common.LineString singular oneof=- deprecated=no encoding=none stride=- bitmask=-
      field 3 meter_offsets uint32 repeated oneof=- deprecated=no encoding=DELTA_RICE stride=- bitmask=-
      field 4 is_last_part bool singular oneof=- deprecated=no encoding=none stride=- bitmask=-
    message SegmentGeometryLayer.Segment
      field 1 parts SegmentGeometryLayer.Part repeated oneof=- deprecated=no encoding=none stride=- bitmask=-
file com/varnok/platform/schema/quellan/v1/layers/SegmentLayer.proto
  package com.varnok.platform.schema.quellan.v1.layers syntax=proto3 cc_enable_arenas=true
  import mervane/options.proto
  message SegmentLayer
    field 1 segments SegmentLayer.Segment repeated oneof=- deprecated=no encoding=none stride=- bitmask=-
    message SegmentLayer.Segment
      field 1 local_id uint32 singular oneof=- deprecated=no encoding=DELTA_RICE stride=- bitmask=-
      field 2 meter_length uint32 singular oneof=- deprecated=no encoding=RLE_RICE stride=- bitmask=-
      field 3 host_tile_id fixed32 singular oneof=- deprecated=no encoding=none stride=- bitmask=-
file com/varnok/platform/schema/quellan/v1/layers/SegmentOvertakeAttributeLayer.proto
  package com.varnok.platform.schema.quellan.v1.layers syntax=proto3 cc_enable_arenas=true
  import com/varnok/platform/schema/quellan/v1/layers/common/Options.proto
  import com/varnok/platform/schema/quellan/v1/layers/common/TimedAccess.proto
  import com/varnok/platform/schema/quellan/v1/layers/common/WeatherType.proto
  import com/varnok/platform/schema/quellan/v1/layers/common/RelativeDirection.proto
  import mervane/options.proto
  message SegmentOvertakeAttributeLayer
    field 1 segments SegmentOvertakeAttributeLayer.Segment repeated oneof=- deprecated=no encoding=none stride=- bitmask=-
    message SegmentOvertakeAttributeLayer.OvertakingRestriction
      field 1 timed_access common.TimedAccess singular oneof=- deprecated=no encoding=none stride=- bitmask=-
      field 2 weather_type common.WeatherType singular oneof=- deprecated=no encoding=RLE_FIXED_AUTO stride=- bitmask=-
      field 3 relative_direction common.RelativeDirection singular oneof=- deprecated=no encoding=RLE_FIXED_AUTO stride=- bitmask=-
    message SegmentOvertakeAttributeLayer.ProtectedOvertaking
      field 1 applies_to uint32 singular oneof=- deprecated=no encoding=none stride=- bitmask=com.varnok.platform.schema.quellan.v1.layers.common.AccessBitMask
      field 2 relative_direction common.RelativeDirection singular oneof=- deprecated=no encoding=none stride=- bitmask=-
    message SegmentOvertakeAttributeLayer.Attributes
      field 1 start_offset uint32 singular oneof=- deprecated=no encoding=DELTA_RICE stride=- bitmask=-
      field 2 overtaking_restrictions SegmentOvertakeAttributeLayer.OvertakingRestriction repeated oneof=- deprecated=no encoding=none stride=- bitmask=-
      field 3 protected_overtaking SegmentOvertakeAttributeLayer.ProtectedOvertaking repeated oneof=- deprecated=no encoding=none stride=- bitmask=-
    message SegmentOvertakeAttributeLayer.Segment
      field 1 host_tile_id uint32 singular oneof=- deprecated=no encoding=DELTA_RICE stride=- bitmask=-
      field 2 local_id uint32 singular oneof=- deprecated=no encoding=DELTA_RICE stride=- bitmask=-
      field 3 attributes SegmentOvertakeAttributeLayer.Attributes repeated oneof=- deprecated=no encoding=none stride=- bitmask=-
file com/varnok/platform/schema/quellan/v1/layers/SegmentReferenceLayer.proto
  package com.varnok.platform.schema.quellan.v1.layers syntax=proto3 cc_enable_arenas=true
  import com/varnok/platform/schema/quellan/v1/layers/common/PolylineOffset.proto
  import mervane/options.proto
  message SegmentReferenceLayer
    field 1 segments SegmentReferenceLayer.Segment repeated oneof=- deprecated=no encoding=none stride=- bitmask=-
    field 2 foreign_segments SegmentReferenceLayer.ForeignSegment repeated oneof=- deprecated=no encoding=none stride=- bitmask=-
    message SegmentReferenceLayer.SegmentToRoadReference
      field 1 start_offset uint32 singular oneof=- deprecated=no encoding=DELTA_RICE stride=- bitmask=-
      field 2 end_offset uint32 singular oneof=- deprecated=no encoding=DELTA_RICE stride=- bitmask=-
      field 3 road_host_tile_id fixed32 singular oneof=- deprecated=no encoding=DICTIONARY_NATIVE stride=- bitmask=-
      field 4 road_local_id uint32 singular oneof=- deprecated=no encoding=RLE_RICE stride=- bitmask=-
      field 5 road_start_offset common.PolylineOffset singular oneof=- deprecated=no encoding=none stride=- bitmask=-
      field 6 road_end_offset common.PolylineOffset singular oneof=- deprecated=no encoding=none stride=- bitmask=-
      field 7 inverted bool singular oneof=- deprecated=no encoding=none stride=- bitmask=-
    message SegmentReferenceLayer.Segment
      field 1 road_references SegmentReferenceLayer.SegmentToRoadReference repeated oneof=- deprecated=no encoding=none stride=- bitmask=-
    message SegmentReferenceLayer.ForeignSegment
      field 1 host_tile_id fixed32 singular oneof=- deprecated=no encoding=none stride=- bitmask=-
      field 2 local_id uint32 singular oneof=- deprecated=no encoding=DELTA_RICE stride=- bitmask=-
      field 3 road_references SegmentReferenceLayer.SegmentToRoadReference repeated oneof=- deprecated=no encoding=none stride=- bitmask=-
file com/varnok/platform/schema/quellan/v1/layers/SegmentSignAttributeLayer.proto
  package com.varnok.platform.schema.quellan.v1.layers syntax=proto3 cc_enable_arenas=true
  import mervane/options.proto
  import com/varnok/platform/schema/quellan/v1/layers/common/Name.proto
  import com/varnok/platform/schema/quellan/v1/layers/common/DirectionOnSign.proto
  import com/varnok/platform/schema/quellan/v1/layers/common/OrientedSegment.proto
  import com/varnok/platform/schema/quellan/v1/layers/common/TextRepresentation.proto
  message SegmentSignAttributeLayer
    enum SegmentSignAttributeLayer.TextType TEXT_TYPE_UNKNOWN=0 ROUTE_NUMBER=1 DESCRIPTIVE=2
    enum SegmentSignAttributeLayer.EntryType ENTRY_TYPE_UNKNOWN=0 BRANCH=1 TOWARD=2
    enum SegmentSignAttributeLayer.RouteType ROUTE_TYPE_UNKNOWN=0 LEVEL_1_ROAD=1 LEVEL_2_ROAD=2 LEVEL_3_ROAD=3 LEVEL_4_ROAD=4 LEVEL_5_ROAD=5 LEVEL_6_ROAD=6
    field 1 segments SegmentSignAttributeLayer.Segment repeated oneof=- deprecated=no encoding=none stride=- bitmask=-
    message SegmentSignAttributeLayer.SignText
      field 1 text_type SegmentSignAttributeLayer.TextType singular oneof=- deprecated=no encoding=none stride=- bitmask=-
      field 2 direction_code common.DirectionOnSign singular oneof=- deprecated=no encoding=none stride=- bitmask=-
      field 3 text common.Name singular oneof=- deprecated=no encoding=none stride=- bitmask=-
      field 4 phonemes common.Name.NameRepresentation repeated oneof=- deprecated=no encoding=none stride=- bitmask=-
      field 5 route_type SegmentSignAttributeLayer.RouteType singular oneof=- deprecated=no encoding=none stride=- bitmask=-
      field 6 shield_text common.TextRepresentation singular oneof=- deprecated=no encoding=none stride=- bitmask=-
    message SegmentSignAttributeLayer.SignEntry
      field 1 entry_type SegmentSignAttributeLayer.EntryType singular oneof=- deprecated=no encoding=none stride=- bitmask=-
      field 2 sign_text SegmentSignAttributeLayer.SignText repeated oneof=- deprecated=no encoding=none stride=- bitmask=-
    message SegmentSignAttributeLayer.SignDestination
      field 1 segments common.OrientedSegment repeated oneof=- deprecated=no encoding=none stride=- bitmask=-
      field 2 sign_entries SegmentSignAttributeLayer.SignEntry repeated oneof=- deprecated=no encoding=none stride=- bitmask=-
      field 3 sign_exit_number common.Name singular oneof=- deprecated=no encoding=none stride=- bitmask=-
    message SegmentSignAttributeLayer.Sign
      field 1 start_offset uint32 singular oneof=- deprecated=no encoding=DELTA_RICE stride=- bitmask=-
      field 2 inverted bool singular oneof=- deprecated=no encoding=none stride=- bitmask=-
      field 3 destinations SegmentSignAttributeLayer.SignDestination repeated oneof=- deprecated=no encoding=none stride=- bitmask=-
    message SegmentSignAttributeLayer.Segment
      field 1 signs SegmentSignAttributeLayer.Sign repeated oneof=- deprecated=no encoding=none stride=- bitmask=-
)";

// Compares the descriptors compiled into this binary with the hand-written text in a single string
// comparison. An intended schema change needs the matching edit in the expected text, in the
// column order of DumpField and the section order of DumpMessage. Since names, numbers, types and
// order are all part of the string, a rename that keeps the wire format fails just as a
// renumbering does.
TEST(RoadNetworkManifestTest, GeneratedPoolMatchesTheLayerTables) {
  // The order has to equal the order of the blocks in the expected text, because the dumps are
  // joined in this sequence and nothing sorts them afterwards. Names are sorted by character,
  // which puts SegmentGeometryAccuracyLayer before SegmentGeometryLayer. The list is fixed and the
  // pool is not searched for further files, so a new layer is covered only once it has an entry
  // here and a block at the same position there.
  const char* const files[] = {
      "LaneLayer", "LinkIdMappingLayer", "NodeAdasAttributeLayer", "NodeLayer", "PvqSegmentIdMappingLayer",
      "RoadAddressRangeLayer", "RoadAttributeLayer", "RoadGeometryLayer", "RoadLayer", "RoadNameIndexLayer",
      "RoadNameLayer", "RoadPhonemeLayer", "RoadSectionLayer", "SegmentAdasAttributeLayer", "SegmentAttributeLayer",
      "SegmentConnectionLayer", "SegmentGeometryAccuracyLayer", "SegmentGeometryLayer", "SegmentLayer",
      "SegmentOvertakeAttributeLayer", "SegmentReferenceLayer", "SegmentSignAttributeLayer"};
  // Collects the blocks of the listed files. One combined string, compared after the loop, means
  // that differences in several layers are reported by the same failure and not one run at a time.
  std::string dump;
  // Each entry is a base name without directory or extension; both are added for the lookup. The
  // bare name is also what the assertion prints when a file is not found.
  for (const char* name : files) {
    // The generated pool knows the files whose generated code is linked into the running binary;
    // it does not read the disk. No layer header is included in this test, so it is up to the
    // build to link that code in, and a layer left out by the linker gives null here. The pool
    // owns the returned descriptor, so it is not deleted. Wrapping the directory literal in
    // std::string is what allows the concatenation, as two plain character pointers cannot be
    // added.
    const FileDescriptor* file = DescriptorPool::generated_pool()->FindFileByName(
        std::string("com/varnok/platform/schema/quellan/v1/layers/") + name + ".proto");
    // ASSERT and not EXPECT, because the pointer is dereferenced on the next statement and an
    // EXPECT would carry on with null. A failure leaves the test at once, so later files are not
    // looked up and the text comparison is not made; the message then names the first layer that
    // is absent.
    ASSERT_NE(file, nullptr) << name;
    // No separator is added: a block ends with a newline and the next one starts with "file" in
    // the first column, exactly as the blocks follow each other in the expected text.
    dump += Dump(*file);
  }
  // Compares contents, as the left side is a std::string. The match is exact, including
  // indentation, trailing blanks and the final newline. The raw literal fits because its text
  // begins right after the opening parenthesis, with no blank first line, and ends with the
  // newline after the last field line. For strings of several lines GoogleTest prints a
  // line-by-line diff, so a single changed field can be found in this long text. The generated
  // side is the first argument and the hand-written side the second.
  EXPECT_EQ(dump, kExpected);
}

}  // namespace road_network_manifest
}  // namespace
