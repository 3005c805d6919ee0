#pragma once

#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "mapsdk/packed/AggregatedMessageReader.h"
#include "tests/support/PackedValueTypes.h"

namespace mervane::internal::testing {

template <typename T>
std::optional<std::vector<std::string>> ReadAllValues(AggregatedMessageReader* reader) {
  std::unique_ptr<ValueReader<T>> values;
  if (!reader->CreateValueReader(&values)) {
    return std::nullopt;
  }
  std::vector<std::string> out;
  for (int32_t i = 0; i < reader->GetMapping()->TotalChildren(); ++i) {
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
  return tesk::test::VisitPackedValueType(
      reader->GetCurrentField()->cpp_type(), [&](auto type) -> std::optional<std::vector<std::string>> {
        using T = typename decltype(type)::type;
        if constexpr (std::is_void_v<T>) {
          return std::nullopt;
        } else {
          return ReadAllValues<T>(reader);
        }
      });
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
