/*
 * Generates the C++ source of the methods with which a message class reads columnar data:
 * ParseColumnar, which starts from a single message, and two overloads of ReadFieldsIntoParents,
 * which fill a whole level of parents one column at a time. Message fields recurse into the same
 * generated method of the child class. Plain numeric columns are only gathered while reading and
 * are stored after the last column; strings, oneof members and closed enums are stored as they are
 * read. StoresAfterTheLevel makes that choice, and the code that writes declarations, reads and
 * stores has to follow it throughout.
 */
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
  // Enums are read as unsigned and cast back through int when stored, so 4294967295 becomes -1.
  // Message fields also land in the default, where the result goes unused.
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

// Numeric columns whose stores may wait for the level's last column: their
// order among the level's columns changes nothing (see DeferredColumn).
bool StoresAfterTheLevel(const FieldDescriptor* field) {
  // In a oneof the last member set wins, so a delayed store could displace a member from a later
  // column. A proto3 optional field counts as a oneof member too, through its synthetic oneof, and
  // is therefore stored at once. Undeclared numbers of a closed enum join the unknown fields,
  // which keep the order of arrival.
  return field->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE && field->cpp_type() != FieldDescriptor::CPPTYPE_STRING &&
         field->containing_oneof() == nullptr && !IsClosedEnum(field);
}

// Sorted because the generated code asks the reader for columns in ascending field number; fields
// declared as 3, 1, 2 come out as 1, 2, 3. Groups are left out, so no code is generated for them.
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

// `name` is the name used in C++ accessors, which can differ from the schema's: a field called
// class becomes class_. The keys `enum` and `child` exist only for fields of those types, so a
// template that names them must not be printed for others.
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

// The body of the lambda that stores one value, read into `value`, into
// `parent`.
void WriteStore(Printer* p, const FieldDescriptor* field, const std::map<std::string, std::string>& vars) {
  const bool repeated = field->is_repeated();
  if (field->cpp_type() == FieldDescriptor::CPPTYPE_STRING) {
    p->Print(vars, repeated ? "*parent._internal_add_$name$() = ::std::move(value);\n"
                            : "*parent._internal_mutable_$name$() = ::std::move(value);\n");
    return;
  }
  // There is no repeated form here: repeated numeric fields never reach this function, since its
  // callers append them with AppendEach or Add.
  if (field->cpp_type() != FieldDescriptor::CPPTYPE_ENUM) {
    p->Print(vars, "parent._internal_set_$name$(value);\n");
    return;
  }
  const char* store = repeated ? "parent._internal_add_$name$(static_cast<$enum$>(static_cast<int>(value)));\n"
                               : "parent._internal_set_$name$(static_cast<$enum$>(static_cast<int>(value)));\n";
  if (!IsClosedEnum(field)) {
    p->Print(vars, store);
    return;
  }
  // With only 0 and 1 declared, a 7 read for field 4 fails the generated check and is kept under
  // number 4 among the unknown fields instead of being stored.
  p->Print(vars, "if ($enum$_IsValid(static_cast<int>(value))) {\n");
  p->Indent();
  p->Print(vars, store);
  p->Outdent();
  p->Print(vars,
           "} else {\n"
           "  ::mervane::internal::KeepUnknownEnumValue(parent, $number$, value);\n"
           "}\n");
}
}  // namespace

void ColumnDecoderWriter::Write(Printer* printer) const {
  WriteParseColumnar(printer);
  WriteReadFieldsIntoParents(printer);
}

void ColumnDecoderWriter::WriteParseColumnar(Printer* p) const {
  // The root is treated as a level with one parent: the braces build a one-element vector. The
  // callback sees only the Message base, so it casts back to the class.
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

// Emits the vector overload, which wraps its parents in a ParentList, and the ParentList overload,
// which does the reading. The latter has a short form for messages without deferred columns.
void ColumnDecoderWriter::WriteReadFieldsIntoParents(Printer* p) const {
  const std::vector<const FieldDescriptor*> fields = FieldsByNumber(message_);
  std::vector<const FieldDescriptor*> later;
  for (const FieldDescriptor* field : fields) {
    if (StoresAfterTheLevel(field)) {
      later.push_back(field);
    }
  }
  const std::string class_name = cpp::ClassName(message_);
  p->Print(
      "bool $class$::ReadFieldsIntoParents(::mervane::internal::AggregatedMessageReader& reader,\n"
      "    const ::std::vector<$class$*>& parents) {\n"
      "  ::mervane::internal::ParentList<$class$> list(parents);\n"
      "  // Children are made ahead of their parents' fields only where every\n"
      "  // parent allocates on one arena.\n"
      "  if (!parents.empty() && ::std::all_of(parents.begin(), parents.end(), [&](const $class$* parent) {\n"
      "        return parent->GetArenaForAllocation() == parents.front()->GetArenaForAllocation();\n"
      "      })) {\n"
      "    list.SetArena(parents.front()->GetArenaForAllocation());\n"
      "  }\n"
      "  return ReadFieldsIntoParents(reader, list);\n"
      "}\n\n"
      "bool $class$::ReadFieldsIntoParents(::mervane::internal::AggregatedMessageReader& reader,\n"
      "    ::mervane::internal::ParentList<$class$>& $parents$) {\n",
      "class", class_name, "parents", fields.empty() ? "/*parents*/" : "parents");
  p->Indent();
  if (!fields.empty()) {
    p->Print("const ::int32_t n = parents.size();\n");
  }
  if (later.empty()) {
    for (const FieldDescriptor* field : fields) {
      WriteField(p, field);
    }
    p->Print("return reader.Finish();\n");
    p->Outdent();
    p->Print("}\n\n");
    return;
  }
  for (const FieldDescriptor* field : later) {
    p->Print(FieldVariables(field), "::mervane::internal::DeferredColumn<$type$> column_$number$;\n");
  }
  // The columns are read in order; what the numeric ones hold is stored after
  // the last, also when a later column failed.
  p->Print("const bool read = [&]() -> bool {\n");
  p->Indent();
  // The `return false` that WriteField emits leaves only the generated lambda here, so the stores
  // still run after a failed column and `read` carries the failure to the end. In the short form
  // above, the same text leaves the method itself.
  for (const FieldDescriptor* field : fields) {
    WriteField(p, field);
  }
  p->Print("return reader.Finish();\n");
  p->Outdent();
  p->Print("}();\n");
  // A column that gives a field without presence only its default leaves
  // messages that the level made as they are.
  std::vector<const FieldDescriptor*> defaults_kept;
  for (const FieldDescriptor* field : later) {
    // A zero cannot be skipped in a repeated field, where it is an element, nor in a field with
    // presence, where storing it marks the field as set.
    if (!field->is_repeated() && !field->has_presence()) {
      defaults_kept.push_back(field);
    }
  }
  if (!defaults_kept.empty()) {
    p->Print(
        "// Messages the level made hold every default already: a column of\n"
        "// defaults alone has nothing to store there.\n"
        "if (parents.MakesItsMessages()) {\n");
    p->Indent();
    for (const FieldDescriptor* field : defaults_kept) {
      p->Print(FieldVariables(field), "column_$number$.DropIfAllZero();\n");
    }
    p->Outdent();
    p->Print("}\n");
  }
  WriteOnePassStores(p, later);
  // Within a chunk the stores go column by column. If the chunk were 64 and n 150, the rounds
  // would be 0 to 64, 64 to 128 and 128 to 150, with `last` exclusive.
  p->Print(
      "// Children of a repeated column not made yet are made here, a few at a\n"
      "// time, and filled while they are in the cache.\n"
      "for (::int32_t first = 0; first < n; first += ::mervane::internal::kStoreChunk) {\n"
      "  const ::int32_t last = ::std::min(n, first + ::mervane::internal::kStoreChunk);\n"
      "  $class$* const* level = parents.Made(first, last);\n",
      "class", class_name);
  p->Indent();
  for (const FieldDescriptor* field : later) {
    std::map<std::string, std::string> vars = FieldVariables(field);
    vars["class"] = class_name;
    if (field->is_repeated()) {
      vars["stored"] = field->cpp_type() == FieldDescriptor::CPPTYPE_ENUM ? "int" : vars["type"];
      p->Print(vars,
               "column_$number$.AppendEach<$stored$>(level, first, last,\n"
               "    []($class$& parent) { return parent._internal_mutable_$name$(); });\n");
    } else {
      p->Print(vars, "column_$number$.StoreEach(level, first, last, []($class$& parent, $type$ value) {\n");
      p->Indent();
      p->Indent();
      WriteStore(p, field, vars);
      p->Outdent();
      p->Outdent();
      p->Print("});\n");
    }
  }
  p->Outdent();
  p->Print("}\nreturn read;\n");
  p->Outdent();
  p->Print("}\n\n");
}

// Needs at least one deferred column: with none, the generated condition would be empty and would
// not compile. The caller returns before this point in that case.
void ColumnDecoderWriter::WriteOnePassStores(Printer* p, const std::vector<const FieldDescriptor*>& later) const {
  const std::string class_name = cpp::ClassName(message_);
  p->Print(
      "// Where every column gives each parent one value (the common case), each\n"
      "// parent is made and filled in one visit, for all columns at once.\n"
      "if (");
  for (std::size_t i = 0; i < later.size(); ++i) {
    // Fields 1 and 4 give column_1.OnePerParent() && column_4.OnePerParent(); a single column that
    // fails the test sends the whole level to the chunk loop.
    p->Print(FieldVariables(later[i]), i == 0 ? "column_$number$.OnePerParent()" : " &&\n    column_$number$.OnePerParent()");
  }
  p->Print(") {\n");
  p->Indent();
  for (const FieldDescriptor* field : later) {
    // A null pointer here makes the loop skip that field for every parent, through the check
    // printed around each store.
    p->Print(FieldVariables(field), "const $type$* const values_$number$ = column_$number$.Values();\n");
  }
  p->Print("for (::int32_t i = 0; i < n; ++i) {\n");
  p->Indent();
  p->Print("if (i % ::mervane::internal::kValuePrefetchEvery == 0) {\n");
  p->Indent();
  for (const FieldDescriptor* field : later) {
    p->Print(FieldVariables(field), "::mervane::internal::PrefetchValues(values_$number$, i, n);\n");
  }
  p->Outdent();
  p->Print("}\n");
  p->Print("$class$& parent = parents.Get(i);\n", "class", class_name);
  p->Print("if (parents.MakesItsMessages()) ::mervane::internal::PrefetchFollowing(&parent);\n");
  for (const FieldDescriptor* field : later) {
    std::map<std::string, std::string> vars = FieldVariables(field);
    p->Print(vars, "if (values_$number$ != nullptr) {\n");
    p->Indent();
    p->Print(vars, "const $type$ value = values_$number$[i];\n");
    if (field->is_repeated()) {
      vars["stored"] = field->cpp_type() == FieldDescriptor::CPPTYPE_ENUM ? "int" : vars["type"];
      p->Print(vars, "parent._internal_mutable_$name$()->Add(static_cast<$stored$>(value));\n");
    } else {
      WriteStore(p, field, vars);
    }
    p->Outdent();
    p->Print("}\n");
  }
  p->Outdent();
  // Ends the generated method, not just the block: falling through to the chunk loop would append
  // repeated values a second time.
  p->Print("}\nreturn read;\n");
  p->Outdent();
  p->Print("}\n");
}

void ColumnDecoderWriter::WriteField(Printer* p, const FieldDescriptor* field) const {
  if (field->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
    WriteMessageField(p, field);
  } else {
    WriteValueField(p, field);
  }
}

void ColumnDecoderWriter::WriteValueField(Printer* p, const FieldDescriptor* field) const {
  std::map<std::string, std::string> vars = FieldVariables(field);
  vars["class"] = cpp::ClassName(message_);
  // When AdvanceToField returns false the whole block is skipped and the parents keep the field as
  // it is. A null mapping ends the read with false.
  p->Print(vars,
           "// $number$: $proto_name$\n"
           "if (reader.AdvanceToField($number$)) {\n"
           "  ::std::unique_ptr<::mervane::internal::ValueReader<$type$>> values;\n"
           "  const ::mervane::internal::ParentMapping* mapping =\n"
           "      ::mervane::internal::OpenValueColumn(reader, n, &values);\n"
           "  if (mapping == nullptr) return false;\n");
  p->Indent();
  // Has to be the same test that filled `later`, since column_N is declared only for those fields.
  // Read just gathers the values; nothing reaches a parent yet.
  if (StoresAfterTheLevel(field)) {
    p->Print(vars, "if (!column_$number$.Read(*values, *mapping)) return false;\n");
    p->Outdent();
    p->Print("}\n");
    return;
  }
  // Strings, oneof members and closed enums are stored value by value, in
  // column order.
  p->Print(vars,
           "if (!::mervane::internal::StoreValues(*values, *mapping, parents,\n"
           "        []($class$& parent, $type$& value) {\n");
  p->Indent();
  p->Indent();
  p->Indent();
  // The lambda takes its value by non-const reference so that the store can move a string out of
  // it.
  WriteStore(p, field, vars);
  p->Outdent();
  p->Outdent();
  p->Outdent();
  p->Print("        })) {\n"
           "  return false;\n"
           "}\n");
  p->Outdent();
  p->Print("}\n");
}

// Writes the read of a child level: the mapping ties children to parents, and the child class's
// own ReadFieldsIntoParents fills them, so that class needs the generated method too.
void ColumnDecoderWriter::WriteMessageField(Printer* p, const FieldDescriptor* field) const {
  std::map<std::string, std::string> vars = FieldVariables(field);
  vars["class"] = cpp::ClassName(message_);
  p->Print(vars,
           "// $number$: $proto_name$\n"
           "if (reader.AdvanceToField($number$)) {\n"
           "  const ::mervane::internal::ParentMapping* mapping = ::mervane::internal::ColumnMapping(reader, n);\n"
           "  if (mapping == nullptr) return false;\n");
  if (!field->is_repeated()) {
    // A singular field gets one child per parent, created once, however many
    // sets of values the column gives it.
    p->Print(vars,
             "  ::mervane::internal::ParentList<$child$> children = ::mervane::internal::SetChildren<$child$>(\n"
             "      *mapping, parents, []($class$& parent) { return parent._internal_mutable_$name$(); });\n"
             "  ::std::unique_ptr<::mervane::internal::AggregatedMessageReader> child;\n"
             "  reader.OpenChildReader(&child);\n"
             "  if (!$child$::ReadFieldsIntoParents(*child, children)) return false;\n"
             "}\n");
    return;
  }
  // Children of a repeated field are read first and attached afterwards. Attaching comes before
  // the test of children_read, so that children filled before a failure still reach their parents.
  // `_impl_` gives the lambda the field's container itself; the singular case above uses the
  // mutable accessor instead.
  p->Print(vars,
           "  const auto field_of = []($class$& parent) { return &parent._impl_.$name$_; };\n"
           "  ::mervane::internal::ParentList<$child$> children =\n"
           "      ::mervane::internal::ChildrenOf<$child$>(*mapping, parents, field_of);\n"
           "  ::std::unique_ptr<::mervane::internal::AggregatedMessageReader> child;\n"
           "  reader.OpenChildReader(&child);\n"
           "  const bool children_read = $child$::ReadFieldsIntoParents(*child, children);\n"
           "  ::mervane::internal::AttachChildren(*mapping, parents, children, field_of);\n"
           "  if (!children_read) return false;\n"
           "}\n");
}

}  // namespace tesk::schema
