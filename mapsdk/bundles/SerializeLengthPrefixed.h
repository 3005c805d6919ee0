#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <google/protobuf/message_lite.h>

namespace quellan::decoder {

/// Writes the message's size as a varint at `offset` and the message right
/// behind it; answers the offset past the message. Answers 0 and writes
/// nothing when they do not fit (the buffer is never grown), and 0 when
/// serialization fails.
std::size_t SerializeLengthPrefixed(const google::protobuf::MessageLite& message, std::vector<std::uint8_t>& buffer,
                                    std::size_t offset);

}  // namespace quellan::decoder
