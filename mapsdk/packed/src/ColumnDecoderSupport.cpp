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

template const ParentMapping* OpenValueColumn<uint32_t>(AggregatedMessageReader&, int32_t,
                                                        std::unique_ptr<ValueReader<uint32_t>>*);
template const ParentMapping* OpenValueColumn<int32_t>(AggregatedMessageReader&, int32_t,
                                                       std::unique_ptr<ValueReader<int32_t>>*);
template const ParentMapping* OpenValueColumn<uint64_t>(AggregatedMessageReader&, int32_t,
                                                        std::unique_ptr<ValueReader<uint64_t>>*);
template const ParentMapping* OpenValueColumn<int64_t>(AggregatedMessageReader&, int32_t,
                                                       std::unique_ptr<ValueReader<int64_t>>*);
template const ParentMapping* OpenValueColumn<float>(AggregatedMessageReader&, int32_t,
                                                     std::unique_ptr<ValueReader<float>>*);
template const ParentMapping* OpenValueColumn<double>(AggregatedMessageReader&, int32_t,
                                                      std::unique_ptr<ValueReader<double>>*);
template const ParentMapping* OpenValueColumn<bool>(AggregatedMessageReader&, int32_t,
                                                    std::unique_ptr<ValueReader<bool>>*);
template const ParentMapping* OpenValueColumn<std::string>(AggregatedMessageReader&, int32_t,
                                                           std::unique_ptr<ValueReader<std::string>>*);

bool AppendValues(ValueReader<uint32_t>& values, int32_t count, google::protobuf::RepeatedField<uint32_t>* field) {
  return Append(values, count, field);
}
bool AppendValues(ValueReader<int32_t>& values, int32_t count, google::protobuf::RepeatedField<int32_t>* field) {
  return Append(values, count, field);
}
bool AppendValues(ValueReader<uint64_t>& values, int32_t count, google::protobuf::RepeatedField<uint64_t>* field) {
  return Append(values, count, field);
}
bool AppendValues(ValueReader<int64_t>& values, int32_t count, google::protobuf::RepeatedField<int64_t>* field) {
  return Append(values, count, field);
}
bool AppendValues(ValueReader<float>& values, int32_t count, google::protobuf::RepeatedField<float>* field) {
  return Append(values, count, field);
}
bool AppendValues(ValueReader<double>& values, int32_t count, google::protobuf::RepeatedField<double>* field) {
  return Append(values, count, field);
}
bool AppendValues(ValueReader<bool>& values, int32_t count, google::protobuf::RepeatedField<bool>* field) {
  return Append(values, count, field);
}
bool AppendEnumValues(ValueReader<uint32_t>& values, int32_t count, google::protobuf::RepeatedField<int>* field) {
  return Append(values, count, field);
}

void KeepUnknownEnumValue(google::protobuf::Message& message, int field_number, uint32_t value) {
  // Sign-extended, as reflection keeps a negative enum number.
  const auto number = static_cast<int64_t>(static_cast<int32_t>(value));
  message.GetReflection()->MutableUnknownFields(&message)->AddVarint(field_number, static_cast<uint64_t>(number));
}

}  // namespace mervane::internal
