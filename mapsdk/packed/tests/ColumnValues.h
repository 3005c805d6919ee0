#pragma once

#include <algorithm>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "mapsdk/packed/AggregatedMessageReader.h"
#include "tests/support/PackedValueTypes.h"

namespace mervane::internal::testing {

/// The values of the current column as text, read one Next call each, or in
/// Read calls of `batch` values when it is above 0.
template <typename T>
std::optional<std::vector<std::string>> ReadAllValues(AggregatedMessageReader* reader, int batch = 0) {
  std::unique_ptr<ValueReader<T>> values;
  if (!reader->CreateValueReader(&values)) {
    return std::nullopt;
  }
  const int32_t total = reader->GetMapping()->TotalChildren();
  std::vector<T> read(static_cast<std::size_t>(total));
  for (int32_t first = 0; first < total; first += batch > 0 ? batch : 1) {
    if (batch > 0) {
      // A plain array: std::vector<bool> holds no bool objects to read into.
      const int size = std::min(batch, total - first);
      std::unique_ptr<T[]> chunk(new T[static_cast<std::size_t>(size)]);
      if (!values->Read(chunk.get(), size)) {
        return std::nullopt;
      }
      std::copy(chunk.get(), chunk.get() + size, read.begin() + first);
    } else {
      T value{};
      if (!values->Next(&value)) {
        return std::nullopt;
      }
      read[static_cast<std::size_t>(first)] = value;
    }
  }
  std::vector<std::string> out;
  for (const T& value : read) {
    std::ostringstream text;
    text << std::boolalpha << value;
    out.push_back(text.str());
  }
  return out;
}

/// The values of the current column of `reader`, as text; nullopt when the
/// mapping, the reader or a value fails.
inline std::optional<std::vector<std::string>> CurrentColumnValues(AggregatedMessageReader* reader, int batch = 0) {
  return tesk::test::VisitPackedValueType(
      reader->GetCurrentField()->cpp_type(), [&](auto type) -> std::optional<std::vector<std::string>> {
        using T = typename decltype(type)::type;
        if constexpr (std::is_void_v<T>) {
          return std::nullopt;
        } else {
          return ReadAllValues<T>(reader, batch);
        }
      });
}

/// The values of field `number` in a top level of `type`, read as
/// ReadAllValues does.
inline std::optional<std::vector<std::string>> ColumnValues(const google::protobuf::Descriptor* type, int number,
                                                            const std::string& level, int batch = 0) {
  AggregatedMessageReader reader(level.data(), static_cast<int>(level.size()), type);
  if (!reader.AdvanceToField(number)) {
    return std::nullopt;
  }
  return CurrentColumnValues(&reader, batch);
}

}  // namespace mervane::internal::testing
