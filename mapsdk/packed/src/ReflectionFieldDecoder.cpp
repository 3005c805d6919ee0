/*
 * Walks the columns of one message level and spreads their values over all the parents of that
 * level through protobuf reflection. For each column, ReadFieldsIntoParentMessages reads the
 * parent mapping, picks a value type from the field's declared type and passes a value reader to
 * SetFieldValues, which deals the values out by the mapping's counts. A message column goes
 * through ReadChildren, which creates the children and calls ReadFieldsIntoParentMessages again
 * with them as the parents. The mapping has to be read before the values, because both come from
 * the same reader.
 */
#include "mapsdk/packed/ReflectionFieldDecoder.h"

#include <google/protobuf/descriptor.pb.h>

#include <memory>
#include <string_view>
#include <utility>

#include "mapsdk/packed/Diagnostics.h"
#include "mapsdk/packed/MappedValueReader.h"

namespace mervane::internal {

using google::protobuf::Arena;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::MessageFactory;
using google::protobuf::Reflection;

namespace {
constexpr std::string_view kSingularWithMany =
    "ERROR: Bad mapping, a non-repeated field should only have one child element assigned.";

// How a value of each type goes into a parent through reflection.
void Add(const Reflection& r, Message* m, const FieldDescriptor* f, std::string&& v) { r.AddString(m, f, std::move(v)); }
void Set(const Reflection& r, Message* m, const FieldDescriptor* f, std::string&& v) { r.SetString(m, f, std::move(v)); }
void Add(const Reflection& r, Message* m, const FieldDescriptor* f, int32_t v) { r.AddInt32(m, f, v); }
void Set(const Reflection& r, Message* m, const FieldDescriptor* f, int32_t v) { r.SetInt32(m, f, v); }
void Add(const Reflection& r, Message* m, const FieldDescriptor* f, uint32_t v) { r.AddUInt32(m, f, v); }
void Set(const Reflection& r, Message* m, const FieldDescriptor* f, uint32_t v) { r.SetUInt32(m, f, v); }
void Add(const Reflection& r, Message* m, const FieldDescriptor* f, int64_t v) { r.AddInt64(m, f, v); }
void Set(const Reflection& r, Message* m, const FieldDescriptor* f, int64_t v) { r.SetInt64(m, f, v); }
void Add(const Reflection& r, Message* m, const FieldDescriptor* f, uint64_t v) { r.AddUInt64(m, f, v); }
void Set(const Reflection& r, Message* m, const FieldDescriptor* f, uint64_t v) { r.SetUInt64(m, f, v); }
void Add(const Reflection& r, Message* m, const FieldDescriptor* f, float v) { r.AddFloat(m, f, v); }
void Set(const Reflection& r, Message* m, const FieldDescriptor* f, float v) { r.SetFloat(m, f, v); }
void Add(const Reflection& r, Message* m, const FieldDescriptor* f, double v) { r.AddDouble(m, f, v); }
void Set(const Reflection& r, Message* m, const FieldDescriptor* f, double v) { r.SetDouble(m, f, v); }
void Add(const Reflection& r, Message* m, const FieldDescriptor* f, bool v) { r.AddBool(m, f, v); }
void Set(const Reflection& r, Message* m, const FieldDescriptor* f, bool v) { r.SetBool(m, f, v); }
// EnumValue is a type of its own so that overload resolution sends enum numbers here and not to
// the int32_t pair.
void Add(const Reflection& r, Message* m, const FieldDescriptor* f, EnumValue v) { r.AddEnumValue(m, f, v.number); }
void Set(const Reflection& r, Message* m, const FieldDescriptor* f, EnumValue v) { r.SetEnumValue(m, f, v.number); }
// Both calls for messages pass ownership of v to the parent. SetAllocatedMessage takes the child
// before the field, unlike the other setters.
void Add(const Reflection& r, Message* m, const FieldDescriptor* f, Message* v) { r.AddAllocatedMessage(m, f, v); }
void Set(const Reflection& r, Message* m, const FieldDescriptor* f, Message* v) { r.SetAllocatedMessage(m, v, f); }

// The column is one flat list in parent order, and the mapping says how many of the next values
// belong to each parent. With counts 2, 0, 1 and values a, b, c, the first parent gets a and b,
// the second nothing and the third c. A count of 0 leaves the field of that parent untouched. On
// failure, the parents already served keep what they were given.
template <typename T>
bool SetValues(const ParentMessages& parents, ValueReader<T>& values, const FieldDescriptor* field,
               const ParentMapping& mapping) {
  if (static_cast<std::size_t>(mapping.NumParents()) != parents.size()) {
    return false;
  }
  const bool repeated = field->is_repeated();
  for (std::size_t i = 0; i < parents.size(); ++i) {
    Message* parent = parents[i].get();
    const Reflection& reflection = *parent->GetReflection();
    const int32_t count = mapping.Count(static_cast<int32_t>(i));
    // Checked before any value of this parent is read; a second Set would silently replace the
    // first value.
    if (!repeated && count > 1) {
      WriteDiagnosticLine(kSingularWithMany);
      return false;
    }
    for (int32_t c = 0; c < count; ++c) {
      T value{};
      if (!values.Next(&value)) {
        return false;
      }
      if (repeated) {
        Add(reflection, parent, field, std::move(value));
      } else {
        Set(reflection, parent, field, std::move(value));
      }
    }
  }
  return true;
}

// Needs the mapping of the current column to have been read, since it is dereferenced here. The &&
// keeps a null values from being dereferenced when no reader could be made.
template <typename T>
bool ReadScalars(AggregatedMessageReader& reader, const ParentMessages& parents) {
  std::unique_ptr<ValueReader<T>> values;
  return reader.CreateValueReader(&values) &&
         SetFieldValues(parents, *values, reader.GetCurrentField(), *reader.GetMapping());
}

// Enum columns are read as uint32_t, the type under which CreateValueReader accepts TYPE_ENUM, and
// then wrapped so that each number arrives as an EnumValue.
bool ReadEnums(AggregatedMessageReader& reader, const ParentMessages& parents) {
  std::unique_ptr<ValueReader<uint32_t>> numbers;
  if (!reader.CreateValueReader(&numbers)) {
    return false;
  }
  const std::unique_ptr<ValueReader<EnumValue>> values = MakeEnumValueReader(std::move(numbers));
  return SetFieldValues(parents, *values, reader.GetCurrentField(), *reader.GetMapping());
}

// The children of the current message column: made all at once (the mapping
// that sized them has passed the reader's element budget), decoded as the
// level below, then handed to their parents.
bool ReadChildren(AggregatedMessageReader& reader, MessageFactory* factory, Arena* arena,
                  const ParentMessages& parents) {
  // Both belong to this level and are used again once the children are decoded, so reading the
  // level below must not change them.
  const FieldDescriptor* field = reader.GetCurrentField();
  const ParentMapping& mapping = *reader.GetMapping();
  const Message* prototype = factory->GetPrototype(field->message_type());
  if (prototype == nullptr) {
    return false;
  }
  // A message type whose file turns arenas off gets its children on the heap. The level below is
  // still passed the original arena and decides again for its own message types.
  Arena* child_arena = field->message_type()->file()->options().cc_enable_arenas() ? arena : nullptr;
  const int32_t total = mapping.TotalChildren();
  ParentMessages children;
  children.reserve(static_cast<std::size_t>(total));
  // One child for each value of the column, over all parents together: counts 2, 0, 3 make five
  // children, of which the first two go to the first parent and the last three to the third.
  for (int32_t i = 0; i < total; ++i) {
    children.emplace_back(prototype->New(child_arena));
  }
  std::unique_ptr<AggregatedMessageReader> child_reader;
  reader.OpenChildReader(&child_reader);
  if (!ReadFieldsIntoParentMessages(*child_reader, factory, arena, children)) {
    return false;
  }
  // The filled children are served as a column of Message*, so they are dealt out by the same code
  // as scalars. This comes after the level below has succeeded; if it fails, none of these
  // children is attached to a parent.
  ReleasingMessageReader handout(&children);
  return SetFieldValues(parents, handout, field, mapping);
}

void WarnUnsupportedWireType(const FieldDescriptor* field) {
  std::string line = "WARNING: Found an unsupported field type [";
  line += FieldDescriptor::TypeName(field->type());
  line += "] on the wire.";
  WriteDiagnosticLine(line);
}
}  // namespace

// Handles one level; nesting is followed by recursion through ReadChildren, so the depth of calls
// grows with the depth of the messages.
bool ReadFieldsIntoParentMessages(AggregatedMessageReader& reader, MessageFactory* factory, Arena* arena,
                                  const ParentMessages& parents) {
  while (reader.NextField() != 0) {
    // The mapping is read for each column before its type is looked at, even for one that is then
    // skipped.
    if (!reader.ReadParentMapping()) {
      return false;
    }
    const FieldDescriptor* field = reader.GetCurrentField();
    bool ok = true;
    // Several declared types share one C++ type here. How their bytes differ is settled later, in
    // CreateValueReader, which looks at the field's type again.
    switch (field->type()) {
      case FieldDescriptor::TYPE_DOUBLE:
        ok = ReadScalars<double>(reader, parents);
        break;
      case FieldDescriptor::TYPE_FLOAT:
        ok = ReadScalars<float>(reader, parents);
        break;
      case FieldDescriptor::TYPE_INT64:
      case FieldDescriptor::TYPE_SFIXED64:
      case FieldDescriptor::TYPE_SINT64:
        ok = ReadScalars<int64_t>(reader, parents);
        break;
      case FieldDescriptor::TYPE_UINT64:
      case FieldDescriptor::TYPE_FIXED64:
        ok = ReadScalars<uint64_t>(reader, parents);
        break;
      case FieldDescriptor::TYPE_INT32:
      case FieldDescriptor::TYPE_SFIXED32:
      case FieldDescriptor::TYPE_SINT32:
        ok = ReadScalars<int32_t>(reader, parents);
        break;
      case FieldDescriptor::TYPE_UINT32:
      case FieldDescriptor::TYPE_FIXED32:
        ok = ReadScalars<uint32_t>(reader, parents);
        break;
      case FieldDescriptor::TYPE_ENUM:
        ok = ReadEnums(reader, parents);
        break;
      case FieldDescriptor::TYPE_BOOL:
        ok = ReadScalars<bool>(reader, parents);
        break;
      case FieldDescriptor::TYPE_STRING:
      case FieldDescriptor::TYPE_BYTES:
        ok = ReadScalars<std::string>(reader, parents);
        break;
      case FieldDescriptor::TYPE_MESSAGE:
        ok = ReadChildren(reader, factory, arena, parents);
        break;
      // Of protobuf's field types only groups end up here. They are reported and skipped with ok
      // still true, so the rest of the message is decoded.
      default:
        WarnUnsupportedWireType(field);
        reader.SkipField();
        break;
    }
    if (!ok) {
      return false;
    }
  }
  // Running out of fields is not yet success: the reader's Finish has the last word on this level.
  return reader.Finish();
}

// Gives each value type a plain overload that forwards to the SetValues template, which is visible
// only in this file. A new value type needs an Add and a Set above as well as a line in this list.
#define TESK_SET_FIELD_VALUES(T)                                                                         \
  bool SetFieldValues(const ParentMessages& parents, ValueReader<T>& values, const FieldDescriptor* field, \
                      const ParentMapping& mapping) {                                                    \
    return SetValues(parents, values, field, mapping);                                                   \
  }
TESK_SET_FIELD_VALUES(std::string)
TESK_SET_FIELD_VALUES(int32_t)
TESK_SET_FIELD_VALUES(uint32_t)
TESK_SET_FIELD_VALUES(float)
TESK_SET_FIELD_VALUES(double)
TESK_SET_FIELD_VALUES(Message*)
TESK_SET_FIELD_VALUES(EnumValue)
TESK_SET_FIELD_VALUES(int64_t)
TESK_SET_FIELD_VALUES(uint64_t)
TESK_SET_FIELD_VALUES(bool)
#undef TESK_SET_FIELD_VALUES

}  // namespace mervane::internal
