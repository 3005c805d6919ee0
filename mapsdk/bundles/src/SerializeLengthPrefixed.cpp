/*
 * Writes a protobuf message into a buffer at a given offset, behind its varint byte count, or
 * returns 0 when it does not fit.
 */
#include "mapsdk/bundles/SerializeLengthPrefixed.h"

#include <climits>

#include <google/protobuf/io/coded_stream.h>

namespace quellan::decoder {

std::size_t SerializeLengthPrefixed(const google::protobuf::MessageLite& message, std::vector<std::uint8_t>& buffer,
                                    std::size_t offset) {
  const std::size_t size = message.ByteSizeLong();
  if (size > static_cast<std::size_t>(INT_MAX)) {
    return 0;
  }
  const auto size32 = static_cast<std::uint32_t>(size);
  const std::size_t prefix = google::protobuf::io::CodedOutputStream::VarintSize32(size32);
  // The offset is checked first so that the subtraction cannot wrap. A 300-byte message needs a
  // two-byte prefix, hence 302 free bytes.
  if (offset > buffer.size() || prefix + size > buffer.size() - offset) {
    return 0;
  }
  std::uint8_t* start = buffer.data() + offset;
  if (size > 0 && !message.SerializeToArray(start + prefix, static_cast<int>(size))) {
    return 0;
  }
  // Written last, so a failed serialization leaves the prefix bytes as they were.
  google::protobuf::io::CodedOutputStream::WriteVarint32ToArray(size32, start);
  return offset + prefix + size;
}

}  // namespace quellan::decoder
