#pragma once

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tesk::test {

/// Builds message types for packed-column tests in a pool of their own, each
/// field carrying the packed-encoding option as the test asks, including
/// encodings that the option's enum does not know (kept as unknown fields).
class PackedSchemaBuilder {
 public:
  using Type = google::protobuf::FieldDescriptorProto::Type;
  using Label = google::protobuf::FieldDescriptorProto::Label;

  struct Field {
    int number = 0;
    std::string name;
    Type type = google::protobuf::FieldDescriptorProto::TYPE_UINT32;
    Label label = google::protobuf::FieldDescriptorProto::LABEL_OPTIONAL;
    std::optional<int> encoding;         // no option when neither is set
    std::optional<uint32_t> delta_stride;
    std::string type_name;               // message or enum fields: a name of this file
    int oneof = -1;                      // index into the message's oneofs
  };

  static Field MakeField(int number, std::string name, Type type, Label label,
                         std::optional<int> encoding = std::nullopt,
                         std::optional<uint32_t> delta_stride = std::nullopt, std::string type_name = "",
                         int oneof = -1);

  PackedSchemaBuilder();

  PackedSchemaBuilder& AddEnum(const std::string& name, const std::vector<std::string>& values);
  PackedSchemaBuilder& AddMessage(const std::string& name, const std::vector<Field>& fields,
                                  const std::vector<std::string>& oneofs = {});

  /// Builds the file on first use; nullptr when the pool refuses it.
  const google::protobuf::Descriptor* Find(const std::string& name);

 private:
  google::protobuf::FileDescriptorProto file_;
  google::protobuf::DescriptorPool pool_;
  const google::protobuf::FileDescriptor* built_ = nullptr;
};

}  // namespace tesk::test
