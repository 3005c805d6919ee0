#pragma once

#include <google/protobuf/arena.h>
#include <google/protobuf/message.h>

#include <cstdint>
#include <string>
#include <vector>

#include "mapsdk/packed/AggregatedMessageReader.h"
#include "mapsdk/packed/EnumValue.h"
#include "mapsdk/packed/ParentMapping.h"
#include "mapsdk/packed/ReleasingMessageReader.h"
#include "mapsdk/packed/ValueReader.h"

// The level decoder behind ParseColumnarByReflection: every column of a level
// stored into its parents through reflection.
namespace mervane::internal {

using ParentMessages = std::vector<OwnedMessage>;

/// Decodes the level under `reader` into `parents`; children are made from
/// `factory`'s prototypes, on `arena` (may be null).
bool ReadFieldsIntoParentMessages(AggregatedMessageReader& reader, google::protobuf::MessageFactory* factory,
                                  google::protobuf::Arena* arena, const ParentMessages& parents);

/// Gives each parent i its Count(i) next values of `field`: appended when the
/// field is repeated, else set (a count above one fails).
bool SetFieldValues(const ParentMessages& parents, ValueReader<std::string>& values,
                    const google::protobuf::FieldDescriptor* field, const ParentMapping& mapping);
bool SetFieldValues(const ParentMessages& parents, ValueReader<int32_t>& values,
                    const google::protobuf::FieldDescriptor* field, const ParentMapping& mapping);
bool SetFieldValues(const ParentMessages& parents, ValueReader<uint32_t>& values,
                    const google::protobuf::FieldDescriptor* field, const ParentMapping& mapping);
bool SetFieldValues(const ParentMessages& parents, ValueReader<float>& values,
                    const google::protobuf::FieldDescriptor* field, const ParentMapping& mapping);
bool SetFieldValues(const ParentMessages& parents, ValueReader<double>& values,
                    const google::protobuf::FieldDescriptor* field, const ParentMapping& mapping);
bool SetFieldValues(const ParentMessages& parents, ValueReader<google::protobuf::Message*>& values,
                    const google::protobuf::FieldDescriptor* field, const ParentMapping& mapping);
bool SetFieldValues(const ParentMessages& parents, ValueReader<EnumValue>& values,
                    const google::protobuf::FieldDescriptor* field, const ParentMapping& mapping);
bool SetFieldValues(const ParentMessages& parents, ValueReader<int64_t>& values,
                    const google::protobuf::FieldDescriptor* field, const ParentMapping& mapping);
bool SetFieldValues(const ParentMessages& parents, ValueReader<uint64_t>& values,
                    const google::protobuf::FieldDescriptor* field, const ParentMapping& mapping);
bool SetFieldValues(const ParentMessages& parents, ValueReader<bool>& values,
                    const google::protobuf::FieldDescriptor* field, const ParentMapping& mapping);

}  // namespace mervane::internal
