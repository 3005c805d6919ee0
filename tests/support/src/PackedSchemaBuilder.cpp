/*
 * Assembles a protobuf schema in memory, with packed options on its fields, and turns it into
 * descriptors on demand. AddEnum and AddMessage only fill file_; names and types are checked when
 * Find first builds it. Add everything before the first successful Find, because the built result
 * is kept and later additions do not reach it.
 */
#include "tests/support/PackedSchemaBuilder.h"

#include "mervane/options.pb.h"
#include "tests/support/PackedColumns.h"

namespace tesk::test {

using google::protobuf::FieldDescriptorProto;

namespace {
constexpr int kPackedOptionNumber = 55550;

void SetPackedOption(const PackedSchemaBuilder::Field& wanted, google::protobuf::FieldOptions* options) {
  // A field with no encoding counts as known, so the raw path below can rely on `encoding` being
  // set.
  const bool known = !wanted.encoding || mervane::FieldOptions::Encoding_IsValid(*wanted.encoding);
  if (known) {
    auto* packed = options->MutableExtension(mervane::fieldOptions);
    if (wanted.encoding) {
      packed->set_encoding(static_cast<mervane::FieldOptions::Encoding>(*wanted.encoding));
    }
    if (wanted.delta_stride) {
      packed->set_delta_stride(*wanted.delta_stride);
    }
    return;
  }
  // An encoding number the enum does not declare: written as raw option bytes,
  // which the option parser keeps as an unknown field of the option.
  std::string raw = packed::Varint(1 << 3) + packed::Varint(static_cast<uint64_t>(*wanted.encoding));
  // The keys are the field number shifted left by three with wire type 0 for a varint, so 8 for
  // the encoding and 16 for the stride.
  if (wanted.delta_stride) {
    raw += packed::Varint(2 << 3) + packed::Varint(*wanted.delta_stride);
  }
  // A message-typed option is length-delimited on the wire, hence the form used here.
  options->mutable_unknown_fields()->AddLengthDelimited(kPackedOptionNumber, raw);
}
}  // namespace

PackedSchemaBuilder::Field PackedSchemaBuilder::MakeField(int number, std::string name, Type type, Label label,
                                                          std::optional<int> encoding,
                                                          std::optional<uint32_t> delta_stride, std::string type_name,
                                                          int oneof) {
  Field field;
  field.number = number;
  field.name = std::move(name);
  field.type = type;
  field.label = label;
  field.encoding = encoding;
  field.delta_stride = delta_stride;
  field.type_name = std::move(type_name);
  field.oneof = oneof;
  return field;
}

PackedSchemaBuilder::PackedSchemaBuilder() {
  file_.set_name("packed_test_schema.proto");
  file_.set_package("packedtest");
  // In proto2 singular fields track presence, so an unset field differs from one set to its
  // default.
  file_.set_syntax("proto2");
}

PackedSchemaBuilder& PackedSchemaBuilder::AddEnum(const std::string& name, const std::vector<std::string>& values) {
  auto* type = file_.add_enum_type();
  type->set_name(name);
  // Numbers follow list order from zero: {"A", "B"} gives A = 0 and B = 1.
  int number = 0;
  for (const auto& value : values) {
    auto* entry = type->add_value();
    entry->set_name(value);
    entry->set_number(number++);
  }
  return *this;
}

PackedSchemaBuilder& PackedSchemaBuilder::AddMessage(const std::string& name, const std::vector<Field>& fields,
                                                     const std::vector<std::string>& oneofs) {
  auto* message = file_.add_message_type();
  message->set_name(name);
  for (const auto& oneof : oneofs) {
    message->add_oneof_decl()->set_name(oneof);
  }
  for (const auto& wanted : fields) {
    auto* field = message->add_field();
    field->set_number(wanted.number);
    field->set_name(wanted.name);
    field->set_type(wanted.type);
    field->set_label(wanted.label);
    if (wanted.type == FieldDescriptorProto::TYPE_MESSAGE || wanted.type == FieldDescriptorProto::TYPE_ENUM) {
      // The leading dot makes the name fully qualified, so no scope search takes place. It is
      // resolved at build time, so a message may refer to one added after it.
      field->set_type_name("." + file_.package() + "." + wanted.type_name);
    }
    // The index counts into `oneofs`; a negative one leaves the field outside any oneof.
    if (wanted.oneof >= 0) {
      field->set_oneof_index(wanted.oneof);
    }
    if (wanted.encoding || wanted.delta_stride) {
      SetPackedOption(wanted, field->mutable_options());
    }
  }
  return *this;
}

// Returns null if the schema does not build or has no top-level message of that name, given
// without the package. A failed build is not remembered, so the next call tries again. The
// descriptors belong to pool_ and must not be used after it is gone.
const google::protobuf::Descriptor* PackedSchemaBuilder::Find(const std::string& name) {
  if (built_ == nullptr) {
    built_ = pool_.BuildFile(file_);
    if (built_ == nullptr) {
      return nullptr;
    }
  }
  return built_->FindMessageTypeByName(name);
}

}  // namespace tesk::test
