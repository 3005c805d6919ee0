/*
 * Packs values into bytes, lowest bit first, behind a three-bit header that finishing fills with
 * the number of unused bits in the last byte.
 */
#include "tests/support/PackedBitWriter.h"

namespace tesk::test {

PackedBitWriter::PackedBitWriter() {
  Bits(0, 3);
}

PackedBitWriter& PackedBitWriter::Bits(uint64_t value, int n) {
  for (int i = 0; i < n; ++i) {
    if (bit_count_ % 8 == 0) {
      bytes_.push_back(0);
    }
    if ((value >> i) & 1u) {
      bytes_.back() = static_cast<uint8_t>(bytes_.back() | (1u << (bit_count_ % 8)));
    }
    ++bit_count_;
  }
  return *this;
}

PackedBitWriter& PackedBitWriter::Rice(int k, uint64_t value) {
  // With k 2 and value 9 the quotient is 2, written as 1, 1, 0, and then the low bits of 9 follow
  // as 1, 0.
  const uint64_t quotient = k >= 64 ? 0 : value >> k;
  for (uint64_t i = 0; i < quotient; ++i) {
    Bit(true);
  }
  Bit(false);
  return Bits(value, k);
}

PackedBitWriter& PackedBitWriter::SignedRice(int k, int64_t value) {
  const bool negative = value < 0;
  // Negating in unsigned arithmetic keeps INT64_MIN defined; its magnitude is 2^63.
  const uint64_t magnitude = negative ? uint64_t{0} - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  Bit(negative);
  return Rice(k, magnitude);
}

PackedBitWriter& PackedBitWriter::RiceVector(int k, const std::vector<uint64_t>& values) {
  // Not even k is written, so Finish(true) still counts three bits and returns no bytes.
  if (values.empty()) {
    return *this;
  }
  Param6(k);
  for (const uint64_t value : values) {
    Rice(k, value);
  }
  return *this;
}

std::string PackedBitWriter::Finish(bool empty_is_zero_bytes) const {
  if (empty_is_zero_bytes && bit_count_ == 3) {
    return {};
  }
  // 13 bits fill two bytes and leave 3 spare.
  return FinishWithSpare(static_cast<int>((8 - bit_count_ % 8) % 8));
}

std::string PackedBitWriter::FinishWithSpare(int spare) const {
  std::string block(bytes_.begin(), bytes_.end());
  block[0] = static_cast<char>((static_cast<uint8_t>(block[0]) & ~7u) | (static_cast<unsigned>(spare) & 7u));
  return block;
}

}  // namespace tesk::test
