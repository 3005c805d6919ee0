#pragma once

#include <cstdint>
#include <limits>

namespace Zq::Zellgard {

/// A bounds-guarded bit position over read-only bytes. Bit k is bit k mod 8
/// of byte k / 8, least significant first.
class CBitIterator {
 public:
  static constexpr std::uint64_t InvalidPos = std::numeric_limits<std::uint64_t>::max();

  CBitIterator(const std::uint8_t* data, std::uint64_t size_in_bytes, std::uint64_t position);
  CBitIterator(const CBitIterator& other);
  CBitIterator& operator=(const CBitIterator& other) = default;

  /// The next `count` (at most 32) bits from the position, first bit lowest;
  /// 0 when they do not all lie inside the bytes.
  std::uint32_t peek(std::uint64_t count) const;
  /// Moves the position; a move outside 0..end is refused.
  CBitIterator& operator+=(std::int64_t delta);
  /// This position minus the other's, for iterators over the same bytes.
  std::int64_t operator-(const CBitIterator& other) const;

  std::uint64_t position() const { return m_pos; }

 private:
  const std::uint8_t* m_data;
  std::uint64_t m_size;
  std::uint64_t m_pos;
};

}  // namespace Zq::Zellgard
