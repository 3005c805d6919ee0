#pragma once

#include <google/protobuf/message.h>
#include <google/protobuf/repeated_field.h>

#include <cstdint>
#include <memory>
#include <string>

#include "mapsdk/packed/AggregatedMessageReader.h"
#include "mapsdk/packed/ParentMapping.h"
#include "mapsdk/packed/ValueReader.h"

// What the column decoders generated for every packed schema message share, so
// that each of them holds only its own field list.
namespace mervane::internal {

/// Decodes one level of a single message, as its ReadFieldsIntoParents does.
using LevelDecoder = bool (*)(AggregatedMessageReader& reader, google::protobuf::Message& message);

/// Decodes the top level of `size` bytes at `data` into `message` with
/// `decode`. False on any failure, a failed allocation included: no exception
/// leaves a decode.
bool ParseColumnarLevel(google::protobuf::Message& message, const char* data, int size, LevelDecoder decode);

/// The mapping of the current column when it spans the decoder's `n` parents,
/// else null (the decode then fails). A mapping that the reader has read has
/// passed the element budget, so its counts may size what the decoder makes.
const ParentMapping* ColumnMapping(const AggregatedMessageReader& reader, int32_t n);

/// ColumnMapping, then the value reader of the current scalar column; null
/// when either fails.
template <typename T>
const ParentMapping* OpenValueColumn(AggregatedMessageReader& reader, int32_t n,
                                     std::unique_ptr<ValueReader<T>>* values);

/// Reads `count` values and appends each to `field`; false when a value
/// cannot be read.
bool AppendValues(ValueReader<uint32_t>& values, int32_t count, google::protobuf::RepeatedField<uint32_t>* field);
bool AppendValues(ValueReader<int32_t>& values, int32_t count, google::protobuf::RepeatedField<int32_t>* field);
bool AppendValues(ValueReader<uint64_t>& values, int32_t count, google::protobuf::RepeatedField<uint64_t>* field);
bool AppendValues(ValueReader<int64_t>& values, int32_t count, google::protobuf::RepeatedField<int64_t>* field);
bool AppendValues(ValueReader<float>& values, int32_t count, google::protobuf::RepeatedField<float>* field);
bool AppendValues(ValueReader<double>& values, int32_t count, google::protobuf::RepeatedField<double>* field);
bool AppendValues(ValueReader<bool>& values, int32_t count, google::protobuf::RepeatedField<bool>* field);
/// Enum numbers of an open enum, stored as read.
bool AppendEnumValues(ValueReader<uint32_t>& values, int32_t count, google::protobuf::RepeatedField<int>* field);

/// Keeps a number that a closed enum does not declare among the message's
/// unknown fields, as reflection does.
void KeepUnknownEnumValue(google::protobuf::Message& message, int field_number, uint32_t value);

extern template const ParentMapping* OpenValueColumn<uint32_t>(AggregatedMessageReader&, int32_t,
                                                               std::unique_ptr<ValueReader<uint32_t>>*);
extern template const ParentMapping* OpenValueColumn<int32_t>(AggregatedMessageReader&, int32_t,
                                                              std::unique_ptr<ValueReader<int32_t>>*);
extern template const ParentMapping* OpenValueColumn<uint64_t>(AggregatedMessageReader&, int32_t,
                                                               std::unique_ptr<ValueReader<uint64_t>>*);
extern template const ParentMapping* OpenValueColumn<int64_t>(AggregatedMessageReader&, int32_t,
                                                              std::unique_ptr<ValueReader<int64_t>>*);
extern template const ParentMapping* OpenValueColumn<float>(AggregatedMessageReader&, int32_t,
                                                            std::unique_ptr<ValueReader<float>>*);
extern template const ParentMapping* OpenValueColumn<double>(AggregatedMessageReader&, int32_t,
                                                             std::unique_ptr<ValueReader<double>>*);
extern template const ParentMapping* OpenValueColumn<bool>(AggregatedMessageReader&, int32_t,
                                                           std::unique_ptr<ValueReader<bool>>*);
extern template const ParentMapping* OpenValueColumn<std::string>(AggregatedMessageReader&, int32_t,
                                                                  std::unique_ptr<ValueReader<std::string>>*);

}  // namespace mervane::internal
