#include "tests/support/PackedLevelWalker.h"

#include <memory>
#include <string>

#include "mapsdk/packed/AggregatedMessageReader.h"

namespace tesk::test {

using google::protobuf::FieldDescriptor;
using mervane::internal::AggregatedMessageReader;
using mervane::internal::ValueReader;

namespace {
template <typename T>
bool ReadValues(AggregatedMessageReader* reader, int64_t* values) {
  std::unique_ptr<ValueReader<T>> values_reader;
  if (!reader->CreateValueReader(&values_reader)) {
    return false;
  }
  const int32_t total = reader->mapping()->TotalChildren();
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
  switch (reader->current_field()->cpp_type()) {
    case FieldDescriptor::CPPTYPE_UINT32:
    case FieldDescriptor::CPPTYPE_ENUM:
      return ReadValues<uint32_t>(reader, &values_);
    case FieldDescriptor::CPPTYPE_INT32:
      return ReadValues<int32_t>(reader, &values_);
    case FieldDescriptor::CPPTYPE_UINT64:
      return ReadValues<uint64_t>(reader, &values_);
    case FieldDescriptor::CPPTYPE_INT64:
      return ReadValues<int64_t>(reader, &values_);
    case FieldDescriptor::CPPTYPE_FLOAT:
      return ReadValues<float>(reader, &values_);
    case FieldDescriptor::CPPTYPE_DOUBLE:
      return ReadValues<double>(reader, &values_);
    case FieldDescriptor::CPPTYPE_BOOL:
      return ReadValues<bool>(reader, &values_);
    case FieldDescriptor::CPPTYPE_STRING:
      return ReadValues<std::string>(reader, &values_);
    case FieldDescriptor::CPPTYPE_MESSAGE: {
      std::unique_ptr<AggregatedMessageReader> child;
      reader->OpenChildReader(&child);
      return Walk(child.get());
    }
  }
  return false;
}

}  // namespace tesk::test
