/*
 * Collects bits in a 32-bit cache from the low end up and passes them on as bytes through the
 * virtual _byte_write. m_u8Bits counts the cached bits and stays below 32 between calls, because a
 * full cache is flushed at once. The last bits reach the sink only through a final flush, which
 * pads the last byte with zero bits.
 */
#include "mapsdk/bundles/bitstream/COBitStream.h"

#include "mapsdk/bundles/bitstream/CChunkedMemory.h"
#include "mapsdk/bundles/bitstream/CIBitStream.h"
#include "mapsdk/bundles/bitstream/src/LowBits.h"
#include "platform/core/log/Log.h"

namespace Zq::Zellgard {
namespace {

constexpr const char* kCOBitStreamLogTag = "COBitStream";

}  // namespace

// Works below the bit cache, so bits still cached come after these bytes.
void COBitStream::_byte_write_chunked(CChunkedMemory& memory, bool take) {
  for (CChunk* chunk = memory.first_chunk(); chunk != nullptr; chunk = static_cast<CChunk*>(chunk->next)) {
    if (chunk->used_bytes() > 0) {
      _byte_write(chunk->data(), chunk->used_bytes());
    }
  }
  if (take) {
    memory.free_all();
  }
}

void COBitStream::write_bits(std::uint32_t value, std::uint8_t count) {
  if (count == 0 || count > 32) {
    TESK_LOG_WARNING(kCOBitStreamLogTag,
                     "Number of bits should belong to (0..32] in COBitStream::write_bits; u8Bits=%u",
                     static_cast<unsigned>(count));
    return;
  }
  if (m_u8Bits >= 32) {
    TESK_LOG_WARNING(kCOBitStreamLogTag,
                     "Number of bits written in the cache should be lower than 32 at COBitStream::write_bits start; "
                     "m_u8Bits=%u",
                     static_cast<unsigned>(m_u8Bits));
    return;
  }
  const unsigned free = 32U - m_u8Bits;
  if (count < free) {
    m_u32Cache |= LowBits(value, count) << m_u8Bits;
    m_u8Bits = static_cast<std::uint8_t>(m_u8Bits + count);
    return;
  }
  // With 28 bits cached and count 10, the low 4 bits complete the cache and the other 6 start the
  // next one. When rest is above 0, free is below 32, so the shift by free is valid.
  m_u32Cache |= LowBits(value, free) << m_u8Bits;
  m_u8Bits = 32;
  flush();
  const unsigned rest = count - free;
  if (rest > 0) {
    m_u32Cache = LowBits(value >> free, rest);
    m_u8Bits = static_cast<std::uint8_t>(rest);
  }
}

void COBitStream::flush() {
  if (m_u8Bits > 32) {
    TESK_LOG_WARNING(kCOBitStreamLogTag, "Number of bits written in the cache should not exceed 32; m_u8Bits=%u",
                     static_cast<unsigned>(m_u8Bits));
    return;
  }
  if (m_u8Bits == 0) {
    return;
  }
  const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(m_u32Cache), static_cast<std::uint8_t>(m_u32Cache >> 8),
                                 static_cast<std::uint8_t>(m_u32Cache >> 16),
                                 static_cast<std::uint8_t>(m_u32Cache >> 24)};
  // Rounds up, so 13 bits take 2 bytes.
  const std::uint32_t count = (m_u8Bits + 7U) / 8U;
  m_u8Bits = 0;
  m_u32Cache = 0;
  _byte_write(bytes, count);
}

void COBitStream::align() {
  if (m_u8Bits >= 32) {
    TESK_LOG_WARNING(kCOBitStreamLogTag, "Number of bits written in the cache should be lower than 32 in align");
    return;
  }
  if (m_u8Bits % 8 != 0) {
    // The unused cache bits are already zero, so only the count moves: 13 becomes 16. From 25 bits
    // on it reaches 32, and write_bits refuses a full cache, hence the flush.
    m_u8Bits = static_cast<std::uint8_t>((m_u8Bits + 7U) / 8U * 8U);
    if (m_u8Bits == 32) {
      flush();
    }
  }
}

void COBitStream::write_bits(const std::uint8_t* source, std::uint32_t count) {
  if (source == nullptr) {
    TESK_LOG_WARNING(kCOBitStreamLogTag, "Invalid buffer received in write_bits");
    return;
  }
  if (count == 0) {
    TESK_LOG_WARNING(kCOBitStreamLogTag, "Number of bits should be bigger than 0 in write_bits when writing to buffer");
    return;
  }
  const std::uint32_t whole = count / 8;
  // Off a byte boundary, each byte has to be shifted through the cache. On one, flush adds no
  // padding and the whole bytes go out in a single call.
  if (m_u8Bits % 8 != 0) {
    for (std::uint32_t i = 0; i < whole; ++i) {
      write_bits(static_cast<std::uint32_t>(source[i]), 8);
    }
  } else if (whole > 0) {
    flush();
    _byte_write(source, whole);
  }
  if (count % 8 != 0) {
    write_bits(static_cast<std::uint32_t>(source[whole]), static_cast<std::uint8_t>(count % 8));
  }
}

void COBitStream::copy_bits(CIBitStream& input, std::uint32_t count) {
  // A read past the end of input answers 0, and those zero bits are still written.
  for (std::uint32_t i = 0; i < count / 32; ++i) {
    write_bits(input.read_bits(32), 32);
  }
  const auto rest = static_cast<std::uint8_t>(count % 32);
  if (rest != 0) {
    write_bits(input.read_bits(rest), rest);
  }
}

std::uint32_t COBitStream::bits_written() {
  const std::uint32_t bytes = _bytes_written();
  // 0x20000000 bytes are 2^32 bits, one more than a 32-bit count can hold.
  if (bytes >= 0x20000000U) {
    TESK_LOG_WARNING(kCOBitStreamLogTag, "Inappropriate number of byte written to the stream; _bytes_written=%u",
                     bytes);
    return 0;
  }
  return 8 * bytes + m_u8Bits;
}

}  // namespace Zq::Zellgard
