/*
 * Builds, at run time, the message descriptors that the packed-level fuzz target decodes with, so
 * no generated message classes are needed. The first call of Get runs the constructor, which
 * describes an enum and three nested messages to a schema builder and then looks the messages up
 * by name. The resulting pointers stay fixed for the rest of the process. Field numbers of the
 * repeated leaf columns follow from a type's position in ScalarTypes, so that list and LeafField
 * must change together.
 */
#include "fuzz/PackedFuzzSchema.h"

#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>

#include "tests/support/PackedSchemaBuilder.h"

namespace tesk::fuzz {

using google::protobuf::FieldDescriptorProto;
using Field = test::PackedSchemaBuilder::Field;

namespace {
// The field name is derived from the number, so 81 becomes "f81". An `oneof` of -1 leaves the
// field outside any oneof; other values index the name list given to AddMessage.
Field Make(int number, FieldDescriptorProto::Type type, FieldDescriptorProto::Label label,
           std::optional<int> encoding = std::nullopt, std::optional<uint32_t> stride = std::nullopt,
           const std::string& type_name = "", int oneof = -1) {
  return test::PackedSchemaBuilder::MakeField(number, "f" + std::to_string(number), type, label, encoding, stride,
                                              type_name, oneof);
}

constexpr auto kRepeated = FieldDescriptorProto::LABEL_REPEATED;
constexpr auto kOptional = FieldDescriptorProto::LABEL_OPTIONAL;
}  // namespace

// Position matters here, not the enum's value. Sixteen types with five encodings fill field
// numbers 1 to 80; a seventeenth would run into the singular fields that start at 81.
const std::vector<FieldDescriptorProto::Type>& PackedFuzzSchema::ScalarTypes() {
  using T = FieldDescriptorProto;
  static const std::vector<FieldDescriptorProto::Type> types = {
      T::TYPE_DOUBLE,   T::TYPE_FLOAT,  T::TYPE_INT64,    T::TYPE_UINT64,   T::TYPE_INT32,  T::TYPE_FIXED64,
      T::TYPE_FIXED32,  T::TYPE_BOOL,   T::TYPE_STRING,   T::TYPE_BYTES,    T::TYPE_UINT32, T::TYPE_ENUM,
      T::TYPE_SFIXED32, T::TYPE_SFIXED64, T::TYPE_SINT32, T::TYPE_SINT64};
  return types;
}

const PackedFuzzSchema& PackedFuzzSchema::Get() {
  static const PackedFuzzSchema schema;
  return schema;
}

PackedFuzzSchema::PackedFuzzSchema() {
  using T = FieldDescriptorProto;
  // Static so that the builder outlives this constructor, since the descriptor pointers taken from
  // it below are kept.
  static test::PackedSchemaBuilder builder;
  builder.AddEnum("Kind", {"KIND_ZERO", "KIND_ONE", "KIND_TWO"});

  std::vector<Field> leaf;
  const auto& types = ScalarTypes();
  for (int type = 0; type < static_cast<int>(types.size()); ++type) {
    for (int encoding = 0; encoding < 5; ++encoding) {
      // For example, the enum type at index 11 under encoding 3 becomes field 11 * 5 + 3 + 1 = 59.
      // Only enum columns need a type name.
      leaf.push_back(Make(LeafField(type, encoding), types[type], kRepeated, encoding, std::nullopt,
                          types[type] == T::TYPE_ENUM ? "Kind" : ""));
    }
  }
  leaf.push_back(Make(81, T::TYPE_UINT32, kOptional, 3));
  leaf.push_back(Make(82, T::TYPE_UINT32, kOptional, 3, 2, "", 0));
  leaf.push_back(Make(83, T::TYPE_SINT64, kRepeated, 3, 3));
  leaf.push_back(Make(84, T::TYPE_UINT32, kOptional, 3, 0));
  // Encoding 7 lies outside the 0 to 4 used for the columns above, so the decoder also meets a
  // value none of them carries.
  leaf.push_back(Make(85, T::TYPE_UINT32, kOptional, 7));
  leaf.push_back(Make(86, T::TYPE_STRING, kOptional));
  leaf.push_back(Make(87, T::TYPE_BOOL, kOptional));
  builder.AddMessage("Leaf", leaf, {"pick"});

  builder.AddMessage("Middle", {Make(1, T::TYPE_MESSAGE, kRepeated, std::nullopt, std::nullopt, "Leaf"),
                                Make(2, T::TYPE_MESSAGE, kOptional, std::nullopt, std::nullopt, "Leaf"),
                                Make(3, T::TYPE_UINT32, kOptional, 3),
                                Make(4, T::TYPE_SINT32, kRepeated, 1)});
  builder.AddMessage("Top", {Make(1, T::TYPE_MESSAGE, kRepeated, std::nullopt, std::nullopt, "Middle"),
                             Make(2, T::TYPE_MESSAGE, kRepeated, std::nullopt, std::nullopt, "Top"),
                             Make(3, T::TYPE_MESSAGE, kOptional, std::nullopt, std::nullopt, "Middle", 0),
                             Make(4, T::TYPE_STRING, kOptional),
                             Make(5, T::TYPE_FIXED64, kRepeated, 3, 2)},
                     {"choice"});
  top_ = builder.Find("Top");
  middle_ = builder.Find("Middle");
  leaf_ = builder.Find("Leaf");
  // Stops here rather than letting the target hand a null descriptor to the reader.
  if (top_ == nullptr || middle_ == nullptr || leaf_ == nullptr) {
    std::cerr << "the fuzz schema does not build\n";
    std::abort();
  }
}

}  // namespace tesk::fuzz
