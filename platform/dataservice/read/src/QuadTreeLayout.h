/*
 * Fixes the byte layout shared by the code that writes the quad-tree index and the code that reads
 * it: header, sub entries, parent entries, then records. A changed value makes buffers written
 * earlier unreadable.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace tesk::dataservice::read::quad_tree_layout {

// Offsets and sizes of the binary quad-tree index.
constexpr std::size_t kHeaderSize = 16;
constexpr std::size_t kDepthAt = 10;
constexpr std::size_t kParentCountAt = 11;
constexpr std::size_t kSubCountAt = 12;
constexpr std::size_t kSubEntrySize = 8;
constexpr std::size_t kParentEntrySize = 16;
// Three int64 numbers.
constexpr std::size_t kRecordNumbersSize = 24;
constexpr std::size_t kMaxParents = 255;
constexpr std::size_t kMaxSubs = 65535;
// A 16-bit position below the root reaches 7 levels down.
constexpr std::int32_t kMaxSubLevels = 7;

// Puts the value together byte by byte, so neither alignment nor the byte order of the machine
// matters: bytes 0x34, 0x12 give 0x1234.
template <typename T>
T LoadLE(const std::uint8_t* bytes) {
  using Unsigned = std::make_unsigned_t<T>;
  Unsigned value = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    value = static_cast<Unsigned>(value | (static_cast<Unsigned>(bytes[i]) << (8 * i)));
  }
  return static_cast<T>(value);
}

template <typename T>
void StoreLE(std::uint8_t* bytes, T value) {
  // Unsigned bits make the shifts well defined for negative numbers; LoadLE turns them back.
  auto bits = static_cast<std::make_unsigned_t<T>>(value);
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    bytes[i] = static_cast<std::uint8_t>(bits >> (8 * i));
  }
}

}  // namespace tesk::dataservice::read::quad_tree_layout
