#pragma once

#include <google/protobuf/compiler/code_generator.h>
#include <google/protobuf/descriptor.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tesk::schema {

/// Writes into the insertion points of protoc's C++ output: for each message
/// of a package at or under the prefix given as parameter "prefix=PACKAGE",
/// MervaneMessage as second base, ParseColumnar and the static column decoder
/// ReadFieldsIntoParents. Files of other packages get nothing.
class MervaneGenerator final : public google::protobuf::compiler::CodeGenerator {
 public:
  bool Generate(const google::protobuf::FileDescriptor* file, const std::string& parameter,
                google::protobuf::compiler::GeneratorContext* context, std::string* error) const override;

  uint64_t GetSupportedFeatures() const override { return FEATURE_PROTO3_OPTIONAL; }

  /// Whether `package` is `prefix` or lies under it.
  static bool InPackage(const std::string& package, const std::string& prefix);

 private:
  static void CollectMessages(const google::protobuf::Descriptor* message,
                              std::vector<const google::protobuf::Descriptor*>* out);
  static bool CheckFields(const google::protobuf::Descriptor* message, const std::string& prefix, std::string* error);
};

}  // namespace tesk::schema
