/*
 * Reads a packed message to its end and counts the levels entered and the values read. Walk takes
 * the fields of one level, and ReadColumn either drains a scalar column or opens a child reader
 * and calls Walk again. A false result from either stops the whole walk, leaving the counts
 * reached so far.
 */
#include "tests/support/PackedLevelWalker.h"

#include <memory>
#include <string>

#include "mapsdk/packed/AggregatedMessageReader.h"
#include "tests/support/PackedValueTypes.h"

namespace tesk::test {

using mervane::internal::AggregatedMessageReader;
using mervane::internal::ValueReader;

namespace {
template <typename T>
bool ReadValues(AggregatedMessageReader* reader, int64_t* values) {
  std::unique_ptr<ValueReader<T>> values_reader;
  if (!reader->CreateValueReader(&values_reader)) {
    return false;
  }
  // The mapping gives the number of values, so ReadParentMapping has to succeed first, as Walk
  // ensures.
  const int32_t total = reader->GetMapping()->TotalChildren();
  T value{};
  for (int32_t i = 0; i < total; ++i) {
    if (!values_reader->Next(&value)) {
      return false;
    }
    ++*values;
  }
  return true;
}
}  // namespace

bool PackedLevelWalker::Walk(AggregatedMessageReader* reader) {
  ++levels_;
  while (reader->NextField() != 0) {
    // A mapping that cannot be read makes the field absent; the level goes on.
    if (!reader->ReadParentMapping()) {
      reader->SkipField();
      continue;
    }
    if (!ReadColumn(reader)) {
      return false;
    }
  }
  return reader->Finish();
}

bool PackedLevelWalker::ReadColumn(AggregatedMessageReader* reader) {
  return VisitPackedValueType(reader->GetCurrentField()->cpp_type(), [&](auto type) {
    using T = typename decltype(type)::type;
    // A void tag stands for a message column; the compile-time branch keeps ReadValues from being
    // instantiated with void.
    if constexpr (std::is_void_v<T>) {
      std::unique_ptr<AggregatedMessageReader> child;
      reader->OpenChildReader(&child);
      return Walk(child.get());
    } else {
      return ReadValues<T>(reader, &values_);
    }
  });
}

}  // namespace tesk::test
