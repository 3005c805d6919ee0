/*
 * Feeds CIBitStream from a caller's buffer. The bytes are not copied, so the buffer must outlive
 * the stream. Only the rover moves, and its offset stays between 0 and m_u32Size.
 */
#include "mapsdk/bundles/bitstream/CMemIBitStream.h"

#include <cstring>

#include "mapsdk/bundles/bitstream/ReportError.h"
#include "platform/core/log/Log.h"

namespace Zq::Zellgard {

CMemIBitStream::CMemIBitStream(const std::uint8_t* buffer, std::uint32_t size)
    : m_pu8Buffer(buffer), m_u32Size(size), m_pu8Rover(buffer) {
  if (size != 0 && buffer == nullptr) {
    TESK_LOG_WARNING("CMemIBitStream", "Inconsistent data in ctor. size=%u, buffer=%p", size,
                     static_cast<const void*>(buffer));
    // A size of 0 makes offset and length equal, so reads meet the end at once.
    m_u32Size = 0;
  }
}

std::uint32_t CMemIBitStream::_byte_offset() const { return static_cast<std::uint32_t>(m_pu8Rover - m_pu8Buffer); }

std::uint32_t CMemIBitStream::_byte_length() const { return m_u32Size; }

// Answers the offset before the move; a refused seek answers 0 and moves nothing.
std::uint32_t CMemIBitStream::_byte_seek(std::uint32_t offset) {
  if (offset > m_u32Size) {
    report_error("CMemIBitStream::_byte_seek: offset goes beyond stream boundaries, offset-%u, size-%u.", offset,
                 m_u32Size);
    return 0;
  }
  const std::uint32_t previous = _byte_offset();
  m_pu8Rover = m_pu8Buffer + offset;
  return previous;
}

void CMemIBitStream::_byte_read(std::uint8_t* destination, std::uint32_t count) {
  const std::uint32_t offset = _byte_offset();
  // Comparing with the bytes left cannot wrap, as offset + count could.
  if (count > m_u32Size - offset) {
    report_error("CMemIBitStream::_byte_read: read goes beyond data boundaries, offset-%u, bytes_to_read-%u, size-%u.",
                 offset, count, m_u32Size);
    return;
  }
  if (count > 0) {
    std::memcpy(destination, m_pu8Rover, count);
    m_pu8Rover += count;
  }
}

}  // namespace Zq::Zellgard
