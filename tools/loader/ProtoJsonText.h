#pragma once

#include <string>

#include <google/protobuf/message.h>

namespace sorv::maps::ulvo {

/// Appends `message` to `text` as JSON in protobuf's JSON mapping, written
/// from the message's reflection: fields under their lowerCamelCase JSON
/// names; a field left out when it holds no value (one without presence at
/// its default, an empty repeated field); enums by name, an unknown value by
/// its number; 64-bit integers as strings; bytes in base64; floats and
/// doubles as protobuf's printer writes them (the shortest of 6 or 9, and
/// of 15 or 17, significant digits that reads back), the non-finite ones
/// as "NaN", "Infinity" and "-Infinity"; maps as objects. Read back as
/// JSON, the text is the value that protobuf's own printer gives with
/// default values left out.
///
/// protobuf's printer cannot be trusted once memory ran out inside it: it
/// builds type tables on first use and allocates inside its own frames.
/// Here every allocation is this code's own (the text, the digits), so out
/// of memory throws std::bad_alloc through no frame of protobuf's; what it
/// asks of protobuf (descriptors, reflection's getters) allocates nothing.
///
/// False, with `problem` naming the type, for a message that is or holds
/// one of protobuf's well-known types (Any, Timestamp, the wrappers and the
/// others that the mapping writes in forms of their own); `text` then holds
/// a part of the message.
bool AppendProtoJson(const google::protobuf::Message& message, std::string& text, std::string& problem);

}  // namespace sorv::maps::ulvo
