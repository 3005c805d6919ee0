#include "schema/generator/MervaneGenerator.h"

#include <google/protobuf/compiler/cpp/names.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/io/printer.h>
#include <google/protobuf/io/zero_copy_stream.h>

#include <memory>
#include <utility>

#include "schema/generator/ColumnDecoderWriter.h"

namespace tesk::schema {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;
using google::protobuf::compiler::GeneratorContext;
using google::protobuf::io::Printer;
using google::protobuf::io::ZeroCopyOutputStream;
namespace cpp = google::protobuf::compiler::cpp;

namespace {
void Insert(GeneratorContext* context, const std::string& file, const std::string& point, const std::string& text) {
  std::unique_ptr<ZeroCopyOutputStream> output(context->OpenForInsert(file, point));
  Printer printer(output.get(), '$');
  printer.PrintRaw(text);
}
}  // namespace

bool MervaneGenerator::InPackage(const std::string& package, const std::string& prefix) {
  if (prefix.empty() || package.compare(0, prefix.size(), prefix) != 0) {
    return false;
  }
  return package.size() == prefix.size() || package[prefix.size()] == '.';
}

void MervaneGenerator::CollectMessages(const Descriptor* message, std::vector<const Descriptor*>* out) {
  if (message->options().map_entry()) {
    return;
  }
  out->push_back(message);
  for (int i = 0; i < message->nested_type_count(); ++i) {
    CollectMessages(message->nested_type(i), out);
  }
}

// Every message field must lead to a type that has a column decoder too.
bool MervaneGenerator::CheckFields(const Descriptor* message, const std::string& prefix, std::string* error) {
  for (int i = 0; i < message->field_count(); ++i) {
    const FieldDescriptor* field = message->field(i);
    if (field->is_map()) {
      *error = field->full_name() + ": map fields have no packed-column form";
      return false;
    }
    if (field->type() == FieldDescriptor::TYPE_MESSAGE && !InPackage(field->message_type()->file()->package(), prefix)) {
      *error = field->full_name() + ": type " + field->message_type()->full_name() + " lies outside package " + prefix +
               " and has no packed-column decoder";
      return false;
    }
  }
  return true;
}

bool MervaneGenerator::Generate(const FileDescriptor* file, const std::string& parameter, GeneratorContext* context,
                                std::string* error) const {
  std::vector<std::pair<std::string, std::string>> options;
  google::protobuf::compiler::ParseGeneratorParameter(parameter, &options);
  std::string prefix;
  for (const auto& [key, value] : options) {
    if (key != "prefix") {
      *error = "unknown parameter " + key + " (expected prefix=PACKAGE)";
      return false;
    }
    prefix = value;
  }
  if (prefix.empty()) {
    *error = "missing parameter prefix=PACKAGE";
    return false;
  }
  if (!InPackage(file->package(), prefix)) {
    return true;
  }
  std::vector<const Descriptor*> messages;
  for (int i = 0; i < file->message_type_count(); ++i) {
    CollectMessages(file->message_type(i), &messages);
  }
  if (messages.empty()) {
    return true;
  }
  for (const Descriptor* message : messages) {
    if (!CheckFields(message, prefix, error)) {
      return false;
    }
  }

  const std::string base = cpp::StripProto(file->name());
  Insert(context, base + ".pb.h", "includes",
         "#include <vector>\n"
         "#include \"mapsdk/packed/MervaneMessage.h\"\n"
         "namespace mervane::internal {\n"
         "class AggregatedMessageReader;\n"
         "template <typename T>\n"
         "class ParentList;\n"
         "}  // namespace mervane::internal\n");
  Insert(context, base + ".pb.cc", "includes",
         "#include <algorithm>\n"
         "#include <cstddef>\n"
         "#include <cstdint>\n"
         "#include <memory>\n"
         "#include <string>\n"
         "#include <utility>\n"
         "#include \"mapsdk/packed/AggregatedMessageReader.h\"\n"
         "#include \"mapsdk/packed/ColumnDecoderSupport.h\"\n");
  for (const Descriptor* message : messages) {
    // protoc puts this right after the protobuf message base: the interface
    // must come second, or protobuf's reflection breaks.
    Insert(context, base + ".pb.h", "class_definition:" + message->full_name(), ", public ::mervane::MervaneMessage");
    const std::string name = cpp::ClassName(message);
    Insert(context, base + ".pb.h", "class_scope:" + message->full_name(),
           "public:\n"
           "bool ParseColumnar(const char* data, int size) final;\n"
           "static bool ReadFieldsIntoParents(::mervane::internal::AggregatedMessageReader& reader,\n"
           "                                  const ::std::vector<" +
               name +
               "*>& parents);\n"
               "static bool ReadFieldsIntoParents(::mervane::internal::AggregatedMessageReader& reader,\n"
               "                                  ::mervane::internal::ParentList<" +
               name + ">& parents);\n");
  }
  std::unique_ptr<ZeroCopyOutputStream> output(context->OpenForInsert(base + ".pb.cc", "namespace_scope"));
  Printer printer(output.get(), '$');
  for (const Descriptor* message : messages) {
    ColumnDecoderWriter(message).Write(&printer);
  }
  return true;
}

}  // namespace tesk::schema
