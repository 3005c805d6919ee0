#pragma once

#include <cstdint>
#include <vector>

namespace google::protobuf::io {
class CodedInputStream;
}

namespace mervane::internal {

/// Reads one bit block of a packed column in place, least significant bit
/// first, with Rice codes on top. Reads past the end of the block yield zero
/// bits and clear ok; they never touch memory outside the block.
class BitReader {
 public:
  BitReader() = default;

  /// Sets the reader on the next `length` bytes of `stream` and moves the
  /// stream past them. Length 0 leaves the reader empty and the stream where
  /// it is. A block that the stream cannot show contiguously clears ok and
  /// leaves the stream unmoved.
  void Init(google::protobuf::io::CodedInputStream* stream, int length);

  /// Loads the next word of the block into the bit buffer.
  void Refill();

  /// The next n bits (1 to 32), the first one in bit 0. n above 32 clears ok.
  uint32_t ReadBits(int n);
  /// The next n bits (1 to 64).
  uint64_t ReadBits64(int n);
  uint32_t ReadBit();
  uint32_t ReadParam6() { return ReadBits(6); }

  /// True when no more than the spare bits of the last byte are left.
  bool AtEnd() const { return position_ >= end_ && bit_count_ <= spare_bits_; }

  /// One Rice code. On 32 bits, k above 31 clears ok and reads nothing.
  uint32_t ReadRice32(int k);
  uint64_t ReadRice64(int k);

  bool TryReadRice32(int k, uint32_t* out) {
    *out = ReadRice32(k);
    return ok_;
  }
  bool TryReadRice64(int k, uint64_t* out) {
    *out = ReadRice64(k);
    return ok_;
  }
  bool TryReadSignedRice32(int k, int32_t* out);
  bool TryReadSignedRice64(int k, int64_t* out);

  /// A Rice vector to the end of the block; an empty block is an empty vector
  /// without a parameter.
  bool ReadRiceVector(std::vector<uint32_t>* out);

  bool ok() const { return ok_; }

  /// Data bits left before the spare bits; never negative.
  int64_t RemainingBits() const;

 private:
  // Number of 1-bits before the next 0-bit, which is consumed too.
  uint64_t ReadUnary();
  void MarkPastEnd();

  uint32_t bit_buffer_ = 0;
  int32_t bit_count_ = 0;
  int32_t spare_bits_ = 0;
  const uint8_t* position_ = nullptr;
  const uint8_t* end_ = nullptr;
  bool ok_ = true;
};

}  // namespace mervane::internal
