/*
 * Reads up to 32 bits from any bit position of a byte array, the lowest bit of each byte first.
 * Position and size are both counted in bits, and the position just past the last bit is valid.
 * peek leaves the position alone, so a reader calls it and then operator+= to go on.
 */
#include "mapsdk/bundles/bitstream/CBitIterator.h"

#include <cstddef>

#include "platform/core/log/Log.h"

namespace Zq::Zellgard {
namespace {
constexpr const char* kCBitIteratorLogTag = "CBitIterator";
}  // namespace

// A position past the end is logged but kept; peek then refuses it by its own range check.
CBitIterator::CBitIterator(const std::uint8_t* data, std::uint64_t size_in_bytes, std::uint64_t position)
    : m_data(data), m_size(size_in_bytes * 8), m_pos(position) {
  if (m_pos == InvalidPos) {
    TESK_LOG_WARNING(kCBitIteratorLogTag, "InvalidPos received in ctor");
  } else if (m_pos > m_size) {
    TESK_LOG_WARNING(kCBitIteratorLogTag, "Position bigger than size received in ctor; m_pos=%zu, m_size=%zu",
                     static_cast<std::size_t>(m_pos), static_cast<std::size_t>(m_size));
  }
}

CBitIterator::CBitIterator(const CBitIterator& other)
    : m_data(other.m_data), m_size(other.m_size), m_pos(other.m_pos) {
  // InvalidPos is copied without a warning, while the other constructor logs it.
  if (m_pos > m_size && m_pos != InvalidPos) {
    TESK_LOG_WARNING(kCBitIteratorLogTag, "Position bigger than size received in copy ctor; m_pos=%zu, m_size=%zu",
                     static_cast<std::size_t>(m_pos), static_cast<std::size_t>(m_size));
  }
}

std::uint32_t CBitIterator::peek(std::uint64_t count) const {
  if (count > 32) {
    TESK_LOG_WARNING(kCBitIteratorLogTag, "Can not peek, too many bits requested; count=%zu, max=%zu",
                     static_cast<std::size_t>(count), static_cast<std::size_t>(32));
    return 0;
  }
  // Testing m_pos first keeps m_size - m_pos from wrapping below zero.
  if (m_pos > m_size || count > m_size - m_pos) {
    TESK_LOG_WARNING(
        kCBitIteratorLogTag, "Can not peek when result will get out of bounds; count=%zu, m_pos=%zu, m_size=%zu",
        static_cast<std::size_t>(count), static_cast<std::size_t>(m_pos), static_cast<std::size_t>(m_size));
    return 0;
  }
  // At the very end m_data[byte] would already lie outside the array, so an empty peek must leave
  // before it.
  if (count == 0) {
    return 0;
  }
  // With m_pos 13 and count 7, byte 1 shifted right by 5 gives 3 bits, and byte 2 shifted left by
  // 3 brings have to 11; the mask then keeps 7. A shift of 7 with 32 bits touches five bytes,
  // hence the 64-bit accumulator.
  std::uint64_t byte = m_pos / 8;
  const unsigned shift = static_cast<unsigned>(m_pos % 8);
  std::uint64_t bits = static_cast<std::uint64_t>(m_data[byte] >> shift);
  std::uint64_t have = 8 - shift;
  while (have < count) {
    bits |= static_cast<std::uint64_t>(m_data[++byte]) << have;
    have += 8;
  }
  return static_cast<std::uint32_t>(bits & ((std::uint64_t{1} << count) - 1));
}

CBitIterator& CBitIterator::operator+=(std::int64_t delta) {
  if (m_pos == InvalidPos) {
    TESK_LOG_WARNING(kCBitIteratorLogTag, "Can not increment with assignment when position is InvalidPos");
    return *this;
  }
  // A negative delta works through unsigned wrap-around: 5 plus -8 becomes a huge number, so the
  // one test against m_size catches both ends.
  const std::uint64_t moved = m_pos + static_cast<std::uint64_t>(delta);
  if (moved > m_size) {
    TESK_LOG_WARNING(kCBitIteratorLogTag,
                     "Can not increment with assignment when result will get out of bounds; delta=%ld, m_pos=%zu, "
                     "m_size=%zu",
                     static_cast<long>(delta), static_cast<std::size_t>(m_pos), static_cast<std::size_t>(m_size));
    return *this;
  }
  m_pos = moved;
  return *this;
}

std::int64_t CBitIterator::operator-(const CBitIterator& other) const {
  if (m_pos == InvalidPos) {
    TESK_LOG_WARNING(kCBitIteratorLogTag, "Can not subtract another iterator when position is InvalidPos");
    return 0;
  }
  if (m_data != other.m_data || m_size != other.m_size) {
    TESK_LOG_WARNING(kCBitIteratorLogTag,
                     "Can not subtract another iterator when it belongs to another object; m_data=%p, "
                     "other.m_data=%p, m_size=%zu, other.m_size=%zu",
                     static_cast<const void*>(m_data), static_cast<const void*>(other.m_data),
                     static_cast<std::size_t>(m_size), static_cast<std::size_t>(other.m_size));
    return 0;
  }
  // The wrapped difference turns signed here: 3 minus 10 gives -7.
  return static_cast<std::int64_t>(m_pos - other.m_pos);
}

}  // namespace Zq::Zellgard
