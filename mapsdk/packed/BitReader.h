#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>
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

  /// One Rice code in the width and signedness of T (32 or 64 bits).
  template <typename T>
  bool TryReadRice(int k, T* out) {
    if constexpr (std::is_same_v<T, uint32_t>) {
      return TryReadRice32(k, out);
    } else if constexpr (std::is_same_v<T, int32_t>) {
      return TryReadSignedRice32(k, out);
    } else if constexpr (std::is_same_v<T, uint64_t>) {
      return TryReadRice64(k, out);
    } else {
      static_assert(std::is_same_v<T, int64_t>, "Rice codes are 32 or 64 bits");
      return TryReadSignedRice64(k, out);
    }
  }

  /// A Rice vector to the end of the block; an empty block is an empty vector
  /// without a parameter.
  bool ReadRiceVector(std::vector<uint32_t>* out);

  bool IsOk() const { return ok_; }

  /// Data bits left before the spare bits; never negative.
  int64_t RemainingBits() const;

 private:
  // Number of 1-bits before the next 0-bit, which is consumed too.
  uint64_t ReadUnary();
  void MarkPastEnd();
  static uint32_t LoadLittleEndian32(const uint8_t* bytes);

  uint32_t bit_buffer_ = 0;
  int32_t bit_count_ = 0;
  int32_t spare_bits_ = 0;
  const uint8_t* position_ = nullptr;
  const uint8_t* end_ = nullptr;
  bool ok_ = true;
};

// The reads below are on every decoded value's path, so they live here to be
// inlined into the value readers. Bits of the buffer at and above bit_count_
// are always zero; the code keeps that so.

inline uint32_t BitReader::LoadLittleEndian32(const uint8_t* bytes) {
  uint32_t word;
  std::memcpy(&word, bytes, sizeof(word));
  if constexpr (std::endian::native == std::endian::big) {
    word = __builtin_bswap32(word);
  }
  return word;
}

inline void BitReader::Refill() {
  if (position_ >= end_) {
    MarkPastEnd();
    return;
  }
  const auto left = end_ - position_;
  if (left >= 4) {
    bit_buffer_ = LoadLittleEndian32(position_);
    bit_count_ += 32;
    position_ += 4;
    return;
  }
  uint32_t word = 0;
  for (int i = 0; i < left; ++i) {
    word |= static_cast<uint32_t>(position_[i]) << (8 * i);
  }
  bit_buffer_ = word;
  bit_count_ += static_cast<int32_t>(8 * left);
  position_ = end_;
}

inline uint32_t BitReader::ReadBits(int n) {
  if (n <= 0) {
    return 0;
  }
  if (n > 32) {
    ok_ = false;
    return 0;
  }
  uint32_t result = bit_buffer_;
  const int32_t old_count = bit_count_;
  bit_count_ -= n;
  if (bit_count_ >= 0) {
    bit_buffer_ = n == 32 ? 0u : bit_buffer_ >> n;
  } else if (old_count < 0) {
    // Already past the end: nothing is left to load.
    MarkPastEnd();
    return 0;
  } else {
    const int32_t missing = -bit_count_;
    Refill();
    result = old_count == 0 ? bit_buffer_ : result | (bit_buffer_ << old_count);
    bit_buffer_ = missing >= 32 ? 0u : bit_buffer_ >> missing;
    if (bit_count_ < 0) {
      // The block ended inside this read.
      MarkPastEnd();
    }
  }
  return n == 32 ? result : result & ((1u << n) - 1u);
}

inline uint64_t BitReader::ReadBits64(int n) {
  if (n <= 32) {
    return ReadBits(n);
  }
  if (n > 64) {
    ok_ = false;
    return 0;
  }
  const uint64_t low = ReadBits(32);
  const uint64_t high = ReadBits(n - 32);
  return low | (high << 32);
}

inline uint32_t BitReader::ReadBit() {
  --bit_count_;
  if (bit_count_ < 0) {
    if (bit_count_ < -1) {
      MarkPastEnd();
      return 0;
    }
    Refill();
    if (bit_count_ < 0) {
      return 0;
    }
  }
  const uint32_t bit = bit_buffer_ & 1u;
  bit_buffer_ >>= 1;
  return bit;
}

inline uint64_t BitReader::ReadUnary() {
  uint64_t ones_read = 0;
  for (;;) {
    if (bit_count_ > 0) {
      const int ones = std::countr_one(bit_buffer_);
      if (ones < bit_count_) {
        const int used = ones + 1;
        ones_read += static_cast<uint64_t>(ones);
        bit_buffer_ = used >= 32 ? 0u : bit_buffer_ >> used;
        bit_count_ -= used;
        return ones_read;
      }
      ones_read += static_cast<uint64_t>(bit_count_);
      bit_buffer_ = 0;
      bit_count_ = 0;
    }
    if (bit_count_ < 0 || position_ >= end_) {
      // The terminating zero bit lies past the end: it reads as zero.
      --bit_count_;
      MarkPastEnd();
      return ones_read;
    }
    Refill();
  }
}

inline uint32_t BitReader::ReadRice32(int k) {
  if (k < 0 || k > 31) {
    ok_ = false;
    return 0;
  }
  // A quotient beyond 32 bits wraps, as unsigned arithmetic does.
  uint32_t value = static_cast<uint32_t>(ReadUnary()) << k;
  if (k > 0) {
    value |= ReadBits(k);
  }
  return value;
}

inline uint64_t BitReader::ReadRice64(int k) {
  if (k < 0 || k > 63) {
    ok_ = false;
    return 0;
  }
  uint64_t value = ReadUnary() << k;
  if (k > 0) {
    value |= ReadBits64(k);
  }
  return value;
}

inline bool BitReader::TryReadSignedRice32(int k, int32_t* out) {
  const bool negative = ReadBit() != 0;
  const uint32_t magnitude = ReadRice32(k);
  *out = static_cast<int32_t>(negative ? 0u - magnitude : magnitude);
  return ok_;
}

inline bool BitReader::TryReadSignedRice64(int k, int64_t* out) {
  const bool negative = ReadBit() != 0;
  const uint64_t magnitude = ReadRice64(k);
  *out = static_cast<int64_t>(negative ? uint64_t{0} - magnitude : magnitude);
  return ok_;
}
}  // namespace mervane::internal
