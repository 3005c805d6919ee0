#include "mapsdk/packed/ColumnDecoderSupport.h"

#include <google/protobuf/unknown_field_set.h>

#include <new>

#include "mapsdk/packed/Diagnostics.h"

namespace mervane::internal {

namespace {
template <typename T, typename Stored>
bool Append(ValueReader<T>& values, int32_t count, google::protobuf::RepeatedField<Stored>* field) {
  for (int32_t c = 0; c < count; ++c) {
    T value{};
    if (!values.Next(&value)) {
      return false;
    }
    field->Add(static_cast<Stored>(value));
  }
  return true;
}
}  // namespace

bool ParseColumnarLevel(google::protobuf::Message& message, const char* data, int size, LevelDecoder decode) {
  try {
    AggregatedMessageReader reader(data, size, message.GetDescriptor());
    return decode(reader, message);
  } catch (const std::bad_alloc&) {
    WriteDiagnosticLine(kOutOfMemoryLine);
    return false;
  }
}

const ParentMapping* ColumnMapping(const AggregatedMessageReader& reader, int32_t n) {
  const ParentMapping* mapping = reader.GetMapping();
  return mapping != nullptr && mapping->NumParents() == n ? mapping : nullptr;
}

template <typename T>
const ParentMapping* OpenValueColumn(AggregatedMessageReader& reader, int32_t n,
                                     std::unique_ptr<ValueReader<T>>* values) {
  const ParentMapping* mapping = ColumnMapping(reader, n);
  if (mapping == nullptr || !reader.CreateValueReader(values)) {
    return nullptr;
  }
  return mapping;
}

#define TESK_OPEN_VALUE_COLUMN(T) \
  template const ParentMapping* OpenValueColumn<T>(AggregatedMessageReader&, int32_t, std::unique_ptr<ValueReader<T>>*);
TESK_OPEN_VALUE_COLUMN(uint32_t)
TESK_OPEN_VALUE_COLUMN(int32_t)
TESK_OPEN_VALUE_COLUMN(uint64_t)
TESK_OPEN_VALUE_COLUMN(int64_t)
TESK_OPEN_VALUE_COLUMN(float)
TESK_OPEN_VALUE_COLUMN(double)
TESK_OPEN_VALUE_COLUMN(bool)
TESK_OPEN_VALUE_COLUMN(std::string)
#undef TESK_OPEN_VALUE_COLUMN

#define TESK_APPEND_VALUES(T)                                                                          \
  bool AppendValues(ValueReader<T>& values, int32_t count, google::protobuf::RepeatedField<T>* field) { \
    return Append(values, count, field);                                                               \
  }
TESK_APPEND_VALUES(uint32_t)
TESK_APPEND_VALUES(int32_t)
TESK_APPEND_VALUES(uint64_t)
TESK_APPEND_VALUES(int64_t)
TESK_APPEND_VALUES(float)
TESK_APPEND_VALUES(double)
TESK_APPEND_VALUES(bool)
#undef TESK_APPEND_VALUES

bool AppendEnumValues(ValueReader<uint32_t>& values, int32_t count, google::protobuf::RepeatedField<int>* field) {
  return Append(values, count, field);
}

void KeepUnknownEnumValue(google::protobuf::Message& message, int field_number, uint32_t value) {
  // Sign-extended, as reflection keeps a negative enum number.
  const auto number = static_cast<int64_t>(static_cast<int32_t>(value));
  message.GetReflection()->MutableUnknownFields(&message)->AddVarint(field_number, static_cast<uint64_t>(number));
}

}  // namespace mervane::internal
