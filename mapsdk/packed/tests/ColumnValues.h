#pragma once

#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "mapsdk/packed/AggregatedMessageReader.h"

namespace mervane::internal::testing {

template <typename T>
std::optional<std::vector<std::string>> ReadAllValues(AggregatedMessageReader* reader) {
  std::unique_ptr<ValueReader<T>> values;
  if (!reader->CreateValueReader(&values)) {
    return std::nullopt;
  }
  std::vector<std::string> out;
  for (int32_t i = 0; i < reader->mapping()->TotalChildren(); ++i) {
    T value{};
    if (!values->Next(&value)) {
      return std::nullopt;
    }
    std::ostringstream text;
    text << std::boolalpha << value;
    out.push_back(text.str());
  }
  return out;
}

/// The values of the current column of `reader`, as text; nullopt when the
/// mapping, the reader or a value fails.
inline std::optional<std::vector<std::string>> CurrentColumnValues(AggregatedMessageReader* reader) {
  using google::protobuf::FieldDescriptor;
  switch (reader->current_field()->cpp_type()) {
    case FieldDescriptor::CPPTYPE_UINT32:
    case FieldDescriptor::CPPTYPE_ENUM:
      return ReadAllValues<uint32_t>(reader);
    case FieldDescriptor::CPPTYPE_INT32:
      return ReadAllValues<int32_t>(reader);
    case FieldDescriptor::CPPTYPE_UINT64:
      return ReadAllValues<uint64_t>(reader);
    case FieldDescriptor::CPPTYPE_INT64:
      return ReadAllValues<int64_t>(reader);
    case FieldDescriptor::CPPTYPE_FLOAT:
      return ReadAllValues<float>(reader);
    case FieldDescriptor::CPPTYPE_DOUBLE:
      return ReadAllValues<double>(reader);
    case FieldDescriptor::CPPTYPE_BOOL:
      return ReadAllValues<bool>(reader);
    case FieldDescriptor::CPPTYPE_STRING:
      return ReadAllValues<std::string>(reader);
    default:
      return std::nullopt;
  }
}

/// The values of field `number` in a top level of `type`.
inline std::optional<std::vector<std::string>> ColumnValues(const google::protobuf::Descriptor* type, int number,
                                                            const std::string& level) {
  AggregatedMessageReader reader(level.data(), static_cast<int>(level.size()), type);
  if (!reader.AdvanceToField(number)) {
    return std::nullopt;
  }
  return CurrentColumnValues(&reader);
}

}  // namespace mervane::internal::testing
