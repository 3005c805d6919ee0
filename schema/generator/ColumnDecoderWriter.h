#pragma once

#include <google/protobuf/descriptor.h>
#include <google/protobuf/io/printer.h>

#include <vector>

namespace tesk::schema {

/// Writes the definitions of ParseColumnar and ReadFieldsIntoParents of one
/// message from its descriptor: the fields in ascending number, each column
/// stored through the accessors that protoc generates for the field.
class ColumnDecoderWriter {
 public:
  explicit ColumnDecoderWriter(const google::protobuf::Descriptor* message) : message_(message) {}

  void Write(google::protobuf::io::Printer* printer) const;

 private:
  void WriteParseColumnar(google::protobuf::io::Printer* printer) const;
  void WriteReadFieldsIntoParents(google::protobuf::io::Printer* printer) const;
  // The stores of the level's deferred numeric columns in one pass over the
  // parents, taken when each such column gives every parent one value.
  void WriteOnePassStores(google::protobuf::io::Printer* printer,
                          const std::vector<const google::protobuf::FieldDescriptor*>& later) const;
  void WriteField(google::protobuf::io::Printer* printer, const google::protobuf::FieldDescriptor* field) const;
  void WriteValueField(google::protobuf::io::Printer* printer, const google::protobuf::FieldDescriptor* field) const;
  void WriteMessageField(google::protobuf::io::Printer* printer,
                         const google::protobuf::FieldDescriptor* field) const;

  const google::protobuf::Descriptor* message_;
};

}  // namespace tesk::schema
