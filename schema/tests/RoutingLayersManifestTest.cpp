// The routing and regulation schema files as the descriptor pool holds them,
// dumped and compared with the manifest of what they must declare.
#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "com/varnok/platform/schema/quellan/v1/layers/common/Options.pb.h"
#include "mervane/options.pb.h"
#include "schema/tests/RoutingLayersFixtures.h"

namespace {
// Kept apart from the helpers of the other test files built alongside.
namespace routing_manifest {

#include "schema/tests/RoutingLayersManifest.inc"

using google::protobuf::Descriptor;
using google::protobuf::EnumDescriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;
namespace common = com::varnok::platform::schema::quellan::v1::layers::common;

// The trailing dot matters: Short cuts off exactly this prefix, so a name is left without a
// leading dot.
constexpr char kPackage[] = "com.varnok.platform.schema.quellan.v1.layers.";

// Strips kPackage from names inside the layers package and returns others whole. With the prefix
// removed, a layer prints as "TurnCostLayer" and a type in the common subpackage as "common." plus
// its name. A name shorter than the prefix compares unequal, so substr is not reached.
std::string Short(const std::string& full_name) {
  const std::string package(kPackage);
  return full_name.compare(0, package.size(), package) == 0 ? full_name.substr(package.size()) : full_name;
}

// The descriptor returns null from message_type() and enum_type() when the field is of another
// kind, so what falls through is a scalar, printed by its proto name such as "uint32".
std::string TypeOf(const FieldDescriptor& field) {
  if (field.message_type() != nullptr) return Short(field.message_type()->full_name());
  if (field.enum_type() != nullptr) return Short(field.enum_type()->full_name());
  return field.type_name();
}

void DumpEnum(const EnumDescriptor& type, std::ostream& out) {
  out << "  enum " << Short(type.full_name()) << "\n";
  for (int i = 0; i < type.value_count(); ++i) {
    out << "    " << type.value(i)->name() << " " << type.value(i)->number() << "\n";
  }
}

// Writes fields first, then nested enums, then nested messages by recursion, in declaration order.
// The manifest has to list them in this same order because the test compares text line by line.
void DumpMessage(const Descriptor& type, std::ostream& out) {
  out << "  message " << Short(type.full_name()) << "\n";
  for (int i = 0; i < type.field_count(); ++i) {
    const FieldDescriptor& field = *type.field(i);
    const auto& options = field.options();
    // HasExtension keeps a field with no encoding option apart from one that sets it: the first
    // prints "none", the second the enum name.
    out << "    " << field.number() << " " << field.name() << " " << TypeOf(field) << " "
        << (field.is_repeated() ? "repeated" : "singular") << " "
        << (options.HasExtension(mervane::fieldOptions)
                ? mervane::FieldOptions::Encoding_Name(options.GetExtension(mervane::fieldOptions).encoding())
                : std::string("none"));
    if (options.deprecated()) out << " deprecated";
    if (options.HasExtension(common::fieldOptions)) {
      out << " bitmask " << options.GetExtension(common::fieldOptions).bitmask_enum_name();
    }
    out << "\n";
  }
  for (int i = 0; i < type.enum_type_count(); ++i) DumpEnum(*type.enum_type(i), out);
  for (int i = 0; i < type.nested_type_count(); ++i) DumpMessage(*type.nested_type(i), out);
}

TEST(RoutingLayersManifestTest, FilesDeclareWhatTheManifestLists) {
  std::ostringstream dump;
  for (const char* name : tesk::test::routing::kLayerMessages) {
    const google::protobuf::Descriptor* layer =
        google::protobuf::DescriptorPool::generated_pool()->FindMessageTypeByName(
            std::string("com.varnok.platform.schema.quellan.v1.layers.") + name);
    // Fatal, since the next line dereferences the layer.
    ASSERT_NE(layer, nullptr) << name;
    const FileDescriptor* file = layer->file();
    const std::string& path = file->name();
    EXPECT_EQ(file->syntax(), FileDescriptor::SYNTAX_PROTO3) << path;
    EXPECT_EQ(file->package(), "com.varnok.platform.schema.quellan.v1.layers") << path;
    EXPECT_TRUE(file->options().cc_enable_arenas()) << path;
    EXPECT_EQ(file->enum_type_count(), 0) << path;
    // Also fatal: only message_type(0) is dumped below, so a second top-level message would go
    // unlisted.
    ASSERT_EQ(file->message_type_count(), 1) << path;
    dump << "file " << path << "\n";
    for (int i = 0; i < file->dependency_count(); ++i) dump << "  import " << file->dependency(i)->name() << "\n";
    DumpMessage(*file->message_type(0), dump);
  }
  // Line by line, so a difference names its place.
  std::istringstream expected(kRoutingLayersManifest + 1);  // past the first newline
  std::istringstream actual(dump.str());
  std::string want;
  std::string got;
  int line = 0;
  // The manifest drives the loop, so a dump that is too short fails inside it. Stopping at the
  // first unequal line avoids a run of follow-on mismatches after one inserted or dropped line.
  while (std::getline(expected, want)) {
    ++line;
    ASSERT_TRUE(std::getline(actual, got)) << "dump ends before line " << line << ": " << want;
    ASSERT_EQ(got, want) << "line " << line;
  }
  // Catches the opposite case, a dump with lines left after the manifest ends.
  EXPECT_FALSE(std::getline(actual, got)) << "dump goes on past the manifest: " << got;
}

}  // namespace routing_manifest
}  // namespace
