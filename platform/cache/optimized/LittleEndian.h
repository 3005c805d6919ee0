/*
 * Converts integers to and from bytes by shifting, so buffers need no alignment but must span the
 * full 4 or 8 bytes.
 */
#pragma once

#include <cstdint>
#include <cstring>

namespace tesk::cache {

// The stored records of the optimized cache are little-endian, whatever the
// host's order.

inline void EncodeFixed32(char* out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) {
    // Lowest byte first: 0x01020304 is stored as 04 03 02 01.
    out[i] = static_cast<char>((value >> (8 * i)) & 0xFFu);
  }
}

inline void EncodeFixed64(char* out, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) {
    out[i] = static_cast<char>((value >> (8 * i)) & 0xFFu);
  }
}

inline std::uint32_t DecodeFixed32(const char* in) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) {
    value = (value << 8) | static_cast<unsigned char>(in[i]);
  }
  return value;
}

inline std::uint64_t DecodeFixed64(const char* in) {
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i) {
    // Without the unsigned cast, a byte from 0x80 up could sign-extend and set all higher bits.
    value = (value << 8) | static_cast<unsigned char>(in[i]);
  }
  return value;
}

}  // namespace tesk::cache
