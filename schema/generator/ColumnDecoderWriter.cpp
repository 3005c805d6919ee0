#include "schema/generator/ColumnDecoderWriter.h"

#include <google/protobuf/compiler/cpp/names.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace tesk::schema {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;
using google::protobuf::io::Printer;
namespace cpp = google::protobuf::compiler::cpp;

namespace {
// The value type that the value-reader factory gives a field of this type.
std::string ValueType(const FieldDescriptor* field) {
  switch (field->cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT32:
      return "::int32_t";
    case FieldDescriptor::CPPTYPE_INT64:
      return "::int64_t";
    case FieldDescriptor::CPPTYPE_UINT32:
    case FieldDescriptor::CPPTYPE_ENUM:
      return "::uint32_t";
    case FieldDescriptor::CPPTYPE_UINT64:
      return "::uint64_t";
    case FieldDescriptor::CPPTYPE_DOUBLE:
      return "double";
    case FieldDescriptor::CPPTYPE_FLOAT:
      return "float";
    case FieldDescriptor::CPPTYPE_BOOL:
      return "bool";
    default:
      return "::std::string";
  }
}

// A closed enum (proto2) keeps undeclared numbers among the unknown fields.
bool IsClosedEnum(const FieldDescriptor* field) {
  return field->cpp_type() == FieldDescriptor::CPPTYPE_ENUM && field->file()->syntax() == FileDescriptor::SYNTAX_PROTO2;
}

std::vector<const FieldDescriptor*> FieldsByNumber(const Descriptor* message) {
  std::vector<const FieldDescriptor*> fields;
  for (int i = 0; i < message->field_count(); ++i) {
    if (message->field(i)->type() != FieldDescriptor::TYPE_GROUP) {
      fields.push_back(message->field(i));
    }
  }
  std::sort(fields.begin(), fields.end(),
            [](const FieldDescriptor* a, const FieldDescriptor* b) { return a->number() < b->number(); });
  return fields;
}

std::map<std::string, std::string> FieldVariables(const FieldDescriptor* field) {
  std::map<std::string, std::string> vars = {
      {"number", std::to_string(field->number())},
      {"name", cpp::FieldName(field)},
      {"proto_name", field->name()},
      {"type", ValueType(field)},
  };
  if (field->cpp_type() == FieldDescriptor::CPPTYPE_ENUM) {
    vars["enum"] = cpp::QualifiedClassName(field->enum_type());
  }
  if (field->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
    vars["child"] = cpp::QualifiedClassName(field->message_type());
  }
  return vars;
}

// One value, read into `value`, stored into parents[i].
void WriteStore(Printer* p, const FieldDescriptor* field, const std::map<std::string, std::string>& vars) {
  const bool repeated = field->is_repeated();
  if (field->cpp_type() == FieldDescriptor::CPPTYPE_STRING) {
    p->Print(vars, repeated ? "*parents[i]->_internal_add_$name$() = ::std::move(value);\n"
                            : "*parents[i]->_internal_mutable_$name$() = ::std::move(value);\n");
    return;
  }
  if (field->cpp_type() != FieldDescriptor::CPPTYPE_ENUM) {
    p->Print(vars, "parents[i]->_internal_set_$name$(value);\n");
    return;
  }
  const char* store = repeated ? "parents[i]->_internal_add_$name$(static_cast<$enum$>(static_cast<int>(value)));\n"
                               : "parents[i]->_internal_set_$name$(static_cast<$enum$>(static_cast<int>(value)));\n";
  if (!IsClosedEnum(field)) {
    p->Print(vars, store);
    return;
  }
  p->Print(vars, "if ($enum$_IsValid(static_cast<int>(value))) {\n");
  p->Indent();
  p->Print(vars, store);
  p->Outdent();
  p->Print(vars,
           "} else {\n"
           "  ::mervane::internal::KeepUnknownEnumValue(*parents[i], $number$, value);\n"
           "}\n");
}
}  // namespace

void ColumnDecoderWriter::Write(Printer* printer) const {
  WriteParseColumnar(printer);
  WriteReadFieldsIntoParents(printer);
}

void ColumnDecoderWriter::WriteParseColumnar(Printer* p) const {
  p->Print(
      "bool $class$::ParseColumnar(const char* data, int size) {\n"
      "  return ::mervane::internal::ParseColumnarLevel(\n"
      "      *this, data, size,\n"
      "      [](::mervane::internal::AggregatedMessageReader& reader, ::google::protobuf::Message& message) {\n"
      "        return ReadFieldsIntoParents(reader, {static_cast<$class$*>(&message)});\n"
      "      });\n"
      "}\n\n",
      "class", cpp::ClassName(message_));
}

void ColumnDecoderWriter::WriteReadFieldsIntoParents(Printer* p) const {
  const std::vector<const FieldDescriptor*> fields = FieldsByNumber(message_);
  p->Print(
      "bool $class$::ReadFieldsIntoParents(::mervane::internal::AggregatedMessageReader& reader,\n"
      "    const ::std::vector<$class$*>& $parents$) {\n",
      "class", cpp::ClassName(message_), "parents", fields.empty() ? "/*parents*/" : "parents");
  p->Indent();
  if (!fields.empty()) {
    p->Print("const ::int32_t n = static_cast<::int32_t>(parents.size());\n");
  }
  for (const FieldDescriptor* field : fields) {
    if (field->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
      WriteMessageField(p, field);
    } else {
      WriteValueField(p, field);
    }
  }
  p->Print("return reader.Finish();\n");
  p->Outdent();
  p->Print("}\n\n");
}

void ColumnDecoderWriter::WriteValueField(Printer* p, const FieldDescriptor* field) const {
  const std::map<std::string, std::string> vars = FieldVariables(field);
  p->Print(vars,
           "// $number$: $proto_name$\n"
           "if (reader.AdvanceToField($number$)) {\n"
           "  ::std::unique_ptr<::mervane::internal::ValueReader<$type$>> values;\n"
           "  const ::mervane::internal::ParentMapping* mapping =\n"
           "      ::mervane::internal::OpenValueColumn(reader, n, &values);\n"
           "  if (mapping == nullptr) return false;\n"
           "  for (::int32_t i = 0; i < n; ++i) {\n");
  p->Indent();
  p->Indent();
  const bool appends_whole_counts = field->is_repeated() && field->cpp_type() != FieldDescriptor::CPPTYPE_STRING &&
                                    !IsClosedEnum(field);
  if (appends_whole_counts) {
    p->Print(vars, field->cpp_type() == FieldDescriptor::CPPTYPE_ENUM
                       ? "if (!::mervane::internal::AppendEnumValues(*values, mapping->Count(i),\n"
                         "        parents[i]->_internal_mutable_$name$())) {\n"
                       : "if (!::mervane::internal::AppendValues(*values, mapping->Count(i),\n"
                         "        parents[i]->_internal_mutable_$name$())) {\n");
    p->Print("  return false;\n}\n");
  } else {
    p->Print(vars,
             "for (::int32_t c = mapping->Count(i); c > 0; --c) {\n"
             "  $type$ value{};\n"
             "  if (!values->Next(&value)) return false;\n");
    p->Indent();
    WriteStore(p, field, vars);
    p->Outdent();
    p->Print("}\n");
  }
  p->Outdent();
  p->Outdent();
  p->Print("  }\n}\n");
}

void ColumnDecoderWriter::WriteMessageField(Printer* p, const FieldDescriptor* field) const {
  const std::map<std::string, std::string> vars = FieldVariables(field);
  p->Print(vars,
           "// $number$: $proto_name$\n"
           "if (reader.AdvanceToField($number$)) {\n"
           "  const ::mervane::internal::ParentMapping* mapping = ::mervane::internal::ColumnMapping(reader, n);\n"
           "  if (mapping == nullptr) return false;\n"
           "  ::std::vector<$child$*> children;\n"
           "  children.reserve(static_cast<::std::size_t>(mapping->TotalChildren()));\n"
           "  for (::int32_t i = 0; i < n; ++i) {\n");
  if (field->is_repeated()) {
    p->Print(vars,
             "    for (::int32_t c = mapping->Count(i); c > 0; --c) {\n"
             "      children.push_back(parents[i]->_internal_add_$name$());\n"
             "    }\n");
  } else {
    // One child per parent, created once, however many sets of values the
    // column gives it.
    p->Print(vars,
             "    if (const ::int32_t c = mapping->Count(i); c > 0) {\n"
             "      children.insert(children.end(), static_cast<::std::size_t>(c),\n"
             "                      parents[i]->_internal_mutable_$name$());\n"
             "    }\n");
  }
  p->Print(vars,
           "  }\n"
           "  ::std::unique_ptr<::mervane::internal::AggregatedMessageReader> child;\n"
           "  reader.OpenChildReader(&child);\n"
           "  if (!$child$::ReadFieldsIntoParents(*child, children)) return false;\n"
           "}\n");
}

}  // namespace tesk::schema
