/*
 * Builds the protobuf message types that the packed-column tests read against and keeps their
 * descriptors for the life of the process. The constructor hands field lists with their encoding
 * options to the schema builder, then looks the finished types up by name and stores the pointers
 * behind the accessors. Get() triggers that work on its first call. A type that cannot be found is
 * reported as a test failure but leaves its pointer null, so a test has to check the pointer
 * before using it.
 */
#include "mapsdk/packed/tests/TestSchemas.h"

#include <gtest/gtest.h>

namespace mervane::internal::testing {

using Field = tesk::test::PackedSchemaBuilder::Field;
using google::protobuf::FieldDescriptorProto;

namespace {
constexpr auto kRepeated = FieldDescriptorProto::LABEL_REPEATED;
constexpr auto kOptional = FieldDescriptorProto::LABEL_OPTIONAL;
// A std::nullopt encoding is a separate case from kNative: the field is then given no encoding at
// all, as with u32_native below.
constexpr int kNative = 0, kRice = 1, kFixed = 2, kDelta = 3, kDictionary = 4;

// oneof is an index into the oneof names passed to AddMessage, so 0 picks "choice"; the default of
// -1 leaves the field outside them.
Field Make(int number, const char* name, FieldDescriptorProto::Type type, FieldDescriptorProto::Label label,
           std::optional<int> encoding, std::optional<uint32_t> stride = std::nullopt, int oneof = -1) {
  return tesk::test::PackedSchemaBuilder::MakeField(number, name, type, label, encoding, stride, "", oneof);
}
}  // namespace

TestSchemas& TestSchemas::Get() {
  static TestSchemas schemas;
  return schemas;
}

TestSchemas::TestSchemas() {
  using T = FieldDescriptorProto;
  builder_.AddEnum("Kind", {"KIND_NONE", "KIND_ONE"});
  // Make takes no type name, so enum and message fields are built first and completed by hand
  // before they join a message.
  Field enum_rice = Make(kEnumRice, "enum_rice", T::TYPE_ENUM, kRepeated, kRice);
  enum_rice.type_name = "Kind";
  // float_rice and bool_fixed pair a type with an encoding that the reader tests expect to be read
  // as native, while float_delta and the stride of 0 are expected to fail.
  builder_.AddMessage("Values", {
      Make(kU32Native, "u32_native", T::TYPE_UINT32, kRepeated, std::nullopt),
      Make(kI32Native, "i32_native", T::TYPE_INT32, kRepeated, kNative),
      Make(kS32Rice, "s32_rice", T::TYPE_SINT32, kRepeated, kRice),
      Make(kF32Fixed, "f32_fixed", T::TYPE_FIXED32, kRepeated, kFixed),
      Make(kSf32Native, "sf32_native", T::TYPE_SFIXED32, kRepeated, kNative),
      Make(kU64Rice, "u64_rice", T::TYPE_UINT64, kRepeated, kRice),
      Make(kI64Fixed, "i64_fixed", T::TYPE_INT64, kRepeated, kFixed),
      Make(kS64Native, "s64_native", T::TYPE_SINT64, kRepeated, kNative),
      Make(kF64Native, "f64_native", T::TYPE_FIXED64, kRepeated, kNative),
      Make(kSf64Native, "sf64_native", T::TYPE_SFIXED64, kRepeated, kNative),
      Make(kFloatRice, "float_rice", T::TYPE_FLOAT, kRepeated, kRice),
      Make(kDoubleDictionary, "double_dictionary", T::TYPE_DOUBLE, kRepeated, kDictionary),
      Make(kBoolNative, "bool_native", T::TYPE_BOOL, kRepeated, kNative),
      Make(kBoolFixed, "bool_fixed", T::TYPE_BOOL, kRepeated, kFixed),
      Make(kStringNative, "string_native", T::TYPE_STRING, kRepeated, kNative),
      Make(kBytesNative, "bytes_native", T::TYPE_BYTES, kRepeated, kNative),
      Make(kStringDictionary, "string_dictionary", T::TYPE_STRING, kRepeated, kDictionary),
      Make(kU32Dictionary, "u32_dictionary", T::TYPE_UINT32, kRepeated, kDictionary),
      Make(kBoolDictionary, "bool_dictionary", T::TYPE_BOOL, kRepeated, kDictionary),
      Make(kU32Delta, "u32_delta", T::TYPE_UINT32, kRepeated, kDelta),
      Make(kI64DeltaStride2, "i64_delta_stride2", T::TYPE_INT64, kRepeated, kDelta, 2),
      Make(kFloatDelta, "float_delta", T::TYPE_FLOAT, kRepeated, kDelta),
      enum_rice,
      Make(kU32DeltaStride0, "u32_delta_stride0", T::TYPE_UINT32, kRepeated, kDelta, 0),
      Make(kI32Fixed, "i32_fixed", T::TYPE_INT32, kRepeated, kFixed),
      Make(kU32Fixed, "u32_fixed", T::TYPE_UINT32, kRepeated, kFixed),
  });
  builder_.AddMessage("Child", {
      Make(kChildValue, "value", T::TYPE_UINT32, kOptional, kDelta),
      Make(kChildOptional, "optional_value", T::TYPE_UINT32, kOptional, kDelta, std::nullopt, 0),
      Make(kChildList, "list", T::TYPE_UINT32, kRepeated, kDelta, 2),
  }, {"choice"});
  Field children = Make(kChildren, "children", T::TYPE_MESSAGE, kRepeated, std::nullopt);
  children.type_name = "Child";
  // Encoding 7 lies outside the constants 0 to 4 above, so strange_encoding carries an option that
  // matches none of them.
  builder_.AddMessage("Level", {
      Make(kSingular, "singular", T::TYPE_UINT32, kOptional, std::nullopt),
      Make(kChoiceA, "choice_a", T::TYPE_UINT32, kOptional, std::nullopt, std::nullopt, 0),
      children,
      Make(kList, "list", T::TYPE_UINT32, kRepeated, kRice),
      Make(kStrangeEncoding, "strange_encoding", T::TYPE_UINT32, kOptional, 7),
      Make(kWord1, "word1", T::TYPE_UINT32, kOptional, std::nullopt),
  }, {"choice"});
  // Node is named here before it is added, so the field can only be resolved once the message
  // itself is declared.
  Field node_children = Make(1, "children", T::TYPE_MESSAGE, kRepeated, std::nullopt);
  node_children.type_name = "Node";
  builder_.AddMessage("Node", {node_children, Make(2, "value", T::TYPE_UINT32, kOptional, std::nullopt),
                               Make(3, "picked", T::TYPE_UINT32, kOptional, std::nullopt, std::nullopt, 0)},
                      {"choice"});

  values_ = builder_.Find("Values");
  level_ = builder_.Find("Level");
  child_ = builder_.Find("Child");
  node_ = builder_.Find("Node");
  // The failure is not fatal, and the static object is not built again, so it is reported once, in
  // whichever test calls Get() first.
  if (values_ == nullptr || level_ == nullptr || child_ == nullptr || node_ == nullptr) {
    ADD_FAILURE() << "the test schema does not build";
  }
}

}  // namespace mervane::internal::testing
