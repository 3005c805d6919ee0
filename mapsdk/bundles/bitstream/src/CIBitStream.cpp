/*
 * Decodes bit fields and variable-length codes, lowest bit first, from a cache of up to 32 bits.
 * fetch_cache refills it through the virtual byte methods, so the byte offset runs ahead of the
 * bit position by the cached bits. m_u8Bits counts the unread bits at the low end of m_u32Cache,
 * and the bits above them are kept zero, which the decoders rely on.
 */
#include "mapsdk/bundles/bitstream/CIBitStream.h"

#include <limits>

#include "mapsdk/bundles/bitstream/CBits.h"
#include "mapsdk/bundles/bitstream/ReportError.h"
#include "mapsdk/bundles/bitstream/src/LowBits.h"
#include "platform/core/log/Log.h"

namespace Zq::Zellgard {
namespace {

constexpr const char* kCIBitStreamLogTag = "CIBitStream";

}  // namespace

// count must not exceed m_u8Bits. An emptied cache is set to 0 directly because shifting a 32-bit
// value by 32 is undefined.
void CIBitStream::drop_bits(std::uint8_t count) {
  m_u8Bits = static_cast<std::uint8_t>(m_u8Bits - count);
  m_u32Cache = m_u8Bits == 0 ? 0 : m_u32Cache >> count;
}

void CIBitStream::empty_cache() {
  m_u8Bits = 0;
  m_u32Cache = 0;
}

bool CIBitStream::fill_cache(const char* empty_message) {
  if (m_u8Bits == 0) {
    fetch_cache();
    if (m_u8Bits == 0) {
      TESK_LOG_WARNING(kCIBitStreamLogTag, "%s", empty_message);
      return false;
    }
  }
  return true;
}

void CIBitStream::fetch_cache() {
  if (m_u8Bits != 0) {
    TESK_LOG_WARNING(kCIBitStreamLogTag,
                     "Number of bits to read is expected to be 0 when starting fetch_cache; m_u8Bits=%u",
                     static_cast<unsigned>(m_u8Bits));
    return;
  }
  const std::uint32_t offset = _byte_offset();
  const std::uint32_t length = _byte_length();
  if (offset > length) {
    TESK_LOG_WARNING(kCIBitStreamLogTag,
                     "Offest is bigger than cache length in fetch_cache; _byte_offset=%u, _byte_length=%u", offset,
                     length);
    return;
  }
  if (offset == length) {
    report_error("CIBitStream::fetch_cache: read beyond end of stream.");
    return;
  }
  // The last fetch may be short: 3 bytes left give 24 bits, and the untouched array bytes stay
  // zero.
  const std::uint32_t count = length - offset < 4 ? length - offset : 4;
  std::uint8_t bytes[4] = {0, 0, 0, 0};
  _byte_read(bytes, count);
  m_u32Cache = static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
               static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
  m_u8Bits = static_cast<std::uint8_t>(8 * count);
}

std::uint32_t CIBitStream::read_bit() {
  if (!fill_cache("Zero bits read")) {
    return 0;
  }
  const std::uint32_t bit = m_u32Cache & 1U;
  drop_bits(1);
  return bit;
}

std::uint32_t CIBitStream::read_bits(std::uint8_t count) {
  if (count == 0) {
    TESK_LOG_WARNING(kCIBitStreamLogTag, "Number of bits to read should be bigger than 0");
    return 0;
  }
  if (count > 32) {
    TESK_LOG_WARNING(kCIBitStreamLogTag, "Number of bits to read should not exceed 32");
    return 0;
  }
  if (count <= m_u8Bits) {
    const std::uint32_t value = LowBits(m_u32Cache, count);
    drop_bits(count);
    return value;
  }
  // With 5 bits cached and count 12, the 5 become the low bits and the next 7 are shifted above
  // them. taken is below 32 here, so that shift is valid.
  const std::uint8_t taken = m_u8Bits;
  std::uint32_t value = m_u32Cache;
  empty_cache();
  fetch_cache();
  const std::uint8_t rest = static_cast<std::uint8_t>(count - taken);
  if (m_u8Bits < rest) {
    report_error("CIBitStream::read_bits: read beyond end of stream.");
    return 0;
  }
  value |= LowBits(m_u32Cache, rest) << taken;
  drop_bits(rest);
  return value;
}

// Reads n zeros, a one and then n bits, and answers 2^n plus those bits. The bits 0, 0, 1, 1, 0
// give n = 2, then 1 from read_bits, so 4 + 1 = 5.
std::uint32_t CIBitStream::read_elias_gamma() {
  if (!fill_cache("Zero bits to read in read_elias_gamma")) {
    return 0;
  }
  std::uint32_t zeros = 0;
  if (m_u32Cache == 0) {
    // A full cache of zeros already means that n is at least 32, too large for the result.
    if (m_u8Bits == 32) {
      report_error("CIBitStream::read_elias_gamma: invalid bit-stream format.");
      return 0;
    }
    zeros = m_u8Bits;
    empty_cache();
    fetch_cache();
    // Also reached when the stream ended, since fetch_cache then leaves the cache at 0.
    if (m_u32Cache == 0) {
      report_error("CIBitStream::read_elias_gamma: invalid bit-stream format.");
      return 0;
    }
  }
  const std::uint8_t trailing = CBits::bsf32(m_u32Cache);
  const std::uint32_t n = zeros + trailing;
  if (n >= 32) {
    report_error("CIBitStream::read_elias_gamma: invalid bit-stream format.");
    return 0;
  }
  drop_bits(static_cast<std::uint8_t>(trailing + 1));
  if (n == 0) {
    return 1;
  }
  return (1U << n) + read_bits(static_cast<std::uint8_t>(n));
}

// Adds the ones before the next zero to run and consumes that zero as well; the cache must not be
// empty. On false, over_limit tells a run that is too long from other failures, such as the end of
// the stream.
bool CIBitStream::count_ones(std::uint64_t& run, std::uint64_t limit, const char* reader, bool& over_limit) {
  over_limit = false;
  for (;;) {
    // Adding 1 turns the trailing ones into zeros: 0111 becomes 1000, so bsf32 finds 3. All ones
    // would wrap to 0, so that case is set to 32.
    const std::uint32_t t = m_u32Cache == std::numeric_limits<std::uint32_t>::max() ? 32 : CBits::bsf32(m_u32Cache + 1);
    if (t < m_u8Bits) {
      if (run + t > limit) {
        over_limit = true;
        return false;
      }
      run += t;
      drop_bits(static_cast<std::uint8_t>(t + 1));
      return true;
    }
    if (t > m_u8Bits) {
      TESK_LOG_WARNING(kCIBitStreamLogTag,
                       "Mismatch between number of bits to read and present in the cache in %s; m_u8Bits=%u, "
                       "m_u32Cache=%u",
                       reader, static_cast<unsigned>(m_u8Bits), m_u32Cache);
      return false;
    }
    // Every cached bit is a one: the run goes on in the next bytes, wherever
    // the cache happens to end.
    if (run + m_u8Bits > limit) {
      over_limit = true;
      return false;
    }
    run += m_u8Bits;
    empty_cache();
    fetch_cache();
    if (m_u8Bits == 0) {
      return false;
    }
  }
}

// Reads a quotient as ones ended by a zero, then k low bits. For k = 2 the bits 1, 1, 1, 0, 1, 0
// give 3 * 4 + 1 = 13.
std::uint32_t CIBitStream::read_rice(std::uint8_t k) {
  if (k >= 32) {
    report_error("CIBitStream::read_rice: invalid rice parameter.");
    return 0;
  }
  if (!fill_cache("Zero bits to read in read_rice32")) {
    return 0;
  }
  std::uint64_t quotient = 0;
  bool over_limit = false;
  // The limit is the largest quotient that still fits in 32 bits after the shift by k.
  if (!count_ones(quotient, std::numeric_limits<std::uint32_t>::max() >> k, "read_rice32", over_limit)) {
    if (over_limit) {
      report_error("CIBitStream::read_rice: invalid bit-stream format.");
    }
    return 0;
  }
  const std::uint32_t high = static_cast<std::uint32_t>(quotient) << k;
  return k > 0 ? high + read_bits(k) : high;
}

std::int32_t CIBitStream::read_signed_rice(std::uint8_t k) {
  const std::uint32_t negative = read_bit();
  const std::uint32_t magnitude = read_rice(k);
  if (magnitude < 0x80000000U) {
    return negative != 0 ? -static_cast<std::int32_t>(magnitude) : static_cast<std::int32_t>(magnitude);
  }
  // This magnitude fits an int32 only as the minimum value, so it needs the sign bit.
  if (magnitude == 0x80000000U && negative != 0) {
    return std::numeric_limits<std::int32_t>::min();
  }
  report_error("CIBitStream::read_signed_rice: invalid bit-stream format.");
  return -1;
}

// A leading 0 is followed by a plain k-bit value. Otherwise each leading one widens the field: for
// k = 3, the prefix 1, 0 gives width 4 and values 8 to 15, and 1, 1, 0 gives width 5 and values 16
// to 31.
std::uint32_t CIBitStream::read_se(std::uint8_t k) {
  if (k >= 32) {
    TESK_LOG_WARNING(kCIBitStreamLogTag, "Number of bits to read in read_se should not exceed 32");
    return 0;
  }
  if (!fill_cache("Zero bits to read in read_se")) {
    return 0;
  }
  if ((m_u32Cache & 1U) == 0) {
    drop_bits(1);
    return k > 0 ? read_bits(k) : 0;
  }
  // The flag bit is still in the cache, so count_ones counts it too and width ends up at least 1.
  std::uint64_t width = k;
  bool over_limit = false;
  if (!count_ones(width, 32, "read_se", over_limit)) {
    if (over_limit) {
      report_error("CIBitStream::read_se: invalid bit-stream format.");
    }
    return 0;
  }
  const std::uint32_t high = 1U << (width - 1);
  return width > 1 ? high + read_bits(static_cast<std::uint8_t>(width - 1)) : high;
}

void CIBitStream::skip(std::uint32_t count) {
  if (count <= m_u8Bits) {
    drop_bits(static_cast<std::uint8_t>(count));
    return;
  }
  std::uint32_t rest = count - m_u8Bits;
  // With the cache empty, the byte offset matches the bit position, so the seek can start from it.
  // Skipping 53 bits with 10 cached leaves 43: seek 5 bytes, then drop 3 bits.
  empty_cache();
  if (rest >= 8) {
    const std::uint64_t target = static_cast<std::uint64_t>(_byte_offset()) + rest / 8;
    if (target > _byte_length()) {
      if (target <= std::numeric_limits<std::uint32_t>::max()) {
        _byte_seek(static_cast<std::uint32_t>(target));  // reports the refused seek
      }
      TESK_LOG_WARNING(kCIBitStreamLogTag, "Skip failed to seek %u bits.", rest);
      return;
    }
    _byte_seek(static_cast<std::uint32_t>(target));
    rest %= 8;
  }
  if (rest == 0) {
    return;
  }
  fetch_cache();
  if (m_u8Bits == 0) {
    TESK_LOG_WARNING(kCIBitStreamLogTag, "Can't skip more than fetched; m_u8Bits=%u, u32Bits=%u",
                     static_cast<unsigned>(m_u8Bits), rest);
    return;
  }
  drop_bits(static_cast<std::uint8_t>(rest));
}

void CIBitStream::check_aligned() {
  // Fetches bring whole bytes, so the position is on a byte boundary exactly when the cached count
  // is a multiple of 8.
  if (m_u8Bits % 8 != 0) {
    report_error("CIBitStream::check_aligned: alignment violation.");
  }
}

}  // namespace Zq::Zellgard
