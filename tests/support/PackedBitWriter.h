#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tesk::test {

/// Writes one bit block of the packed-column format, least significant bit
/// first. The first 3 bits are the block's header (spare bits at the top of
/// the last byte), filled in by Finish.
class PackedBitWriter {
 public:
  PackedBitWriter();

  /// The low n bits of value (n from 0 to 64), least significant first.
  PackedBitWriter& Bits(uint64_t value, int n);
  PackedBitWriter& Bit(bool value) { return Bits(value ? 1 : 0, 1); }
  PackedBitWriter& Param6(int value) { return Bits(static_cast<uint64_t>(value), 6); }
  /// Unary quotient value >> k, then the k low bits.
  PackedBitWriter& Rice(int k, uint64_t value);
  /// Sign bit (1 = negative), then the Rice code of the magnitude.
  PackedBitWriter& SignedRice(int k, int64_t value);
  /// A Rice vector: k, then one code per value; no values writes nothing.
  PackedBitWriter& RiceVector(int k, const std::vector<uint64_t>& values);

  /// Bits written so far, the header included.
  uint64_t BitCount() const { return bit_count_; }

  /// The block's bytes; the header tells the spare bits of the last byte. A
  /// block holding only its header is one byte. Nothing was written and
  /// `empty_is_zero_bytes`: no bytes at all.
  std::string Finish(bool empty_is_zero_bytes = false) const;
  /// The same bytes with a header that says `spare` (for blocks that lie).
  std::string FinishWithSpare(int spare) const;

 private:
  std::vector<uint8_t> bytes_;
  uint64_t bit_count_ = 0;
};

}  // namespace tesk::test
