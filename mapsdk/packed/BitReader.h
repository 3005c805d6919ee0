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
///
/// Bits come through a 64-bit buffer refilled with as many whole bytes as fit,
/// one 8-byte load at a time while the block has that many left, so that most
/// codes are read from the buffer alone.
class BitReader {
 public:
  BitReader() = default;

  /// Sets the reader on the next `length` bytes of `stream` and moves the
  /// stream past them. Length 0 leaves the reader empty and the stream where
  /// it is. A block that the stream cannot show contiguously clears ok and
  /// leaves the stream unmoved.
  void Init(google::protobuf::io::CodedInputStream* stream, int length);

  /// Tops the bit buffer up with whole bytes of the block, as many as fit.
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

  /// One Rice code as TryReadRice reads it, when the bit buffer holds the
  /// whole code; false, with nothing read, otherwise (also for a k that does
  /// not fit T). Nothing here calls out of line, so a batch loop that reads
  /// through a local copy of the reader keeps the copy in registers.
  template <typename T>
  bool TryReadRiceInBuffer(int k, T* out) {
    if constexpr (std::is_same_v<T, uint32_t>) {
      return RiceInBuffer32(k, out);
    } else if constexpr (std::is_same_v<T, uint64_t>) {
      return RiceInBuffer64(k, out);
    } else if constexpr (std::is_same_v<T, int32_t>) {
      int64_t value;
      if (!SignedInBuffer(k, 31, &value)) {
        return false;
      }
      *out = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value)));
      return true;
    } else {
      static_assert(std::is_same_v<T, int64_t>, "Rice codes are 32 or 64 bits");
      return SignedInBuffer(k, 63, out);
    }
  }

  /// One Rice code of k remainder bits (0 to 63), led by a sign bit when
  /// `sign_bits` is 1 (else 0), when the bit buffer holds the whole code: its
  /// value, the quotient wrapping at 64 bits, negated in two's complement when
  /// the sign bit is set; false, with nothing read, otherwise. For loops that
  /// read codes of two kinds without a branch on the kind.
  bool CodeInBuffer(int k, int sign_bits, uint64_t* value) {
    if (bit_count_ < kRiceRefillBelow) {
      Refill();
    }
    const int ones = std::countr_one(bit_buffer_ >> sign_bits);
    const int used = sign_bits + ones + 1 + k;
    if (used > bit_count_) {
      return false;
    }
    const uint64_t negative = uint64_t{0} - (bit_buffer_ & static_cast<uint64_t>(sign_bits));
    const uint64_t magnitude = (static_cast<uint64_t>(ones) << k) | ((bit_buffer_ >> (sign_bits + ones + 1)) & LowBits(k));
    *value = (magnitude ^ negative) - negative;
    bit_buffer_ >>= used;
    bit_count_ -= used;
    return true;
  }

  /// The most bits that a grouped read below takes at once; after a refill
  /// the buffer holds that many while the block has 8 bytes left.
  static constexpr int kGroupBits = 48;

  /// Bit j * width set for each j below n: where the codes of a group of n
  /// codes of `width` bits each start.
  static uint64_t GroupStarts(int width, int n) {
    uint64_t starts = 0;
    for (int j = 0; j < n; ++j) {
      starts |= uint64_t{1} << (j * width);
    }
    return starts;
  }

  /// `n` Rice codes of k remainder bits (n * (k + 1) at most kGroupBits, k at
  /// most 31) when each has quotient zero, the common case where the writer
  /// chose k well: each code then is a 0-bit and k value bits, and the codes
  /// are read from the buffer without one waiting for the last. `starts` is
  /// GroupStarts(k + 1, n). False, with nothing read, when the buffer holds
  /// fewer bits, when a code has a quotient, and with `within_data` when the
  /// block has no byte left beyond the buffer (the group might then run into
  /// the spare bits); the caller then reads code by code.
  bool ShortRiceGroupInBuffer(int k, int n, uint64_t starts, bool within_data, uint32_t* out) {
    if (bit_count_ < kRiceRefillBelow) {
      Refill();
    }
    const int used = n * (k + 1);
    if (used > bit_count_ || (bit_buffer_ & starts) != 0 || (within_data && position_ >= end_)) {
      return false;
    }
    const uint64_t mask = LowBits(k);
    uint64_t bits = bit_buffer_ >> 1;
    for (int j = 0; j < n; ++j) {
      out[j] = static_cast<uint32_t>(bits & mask);
      bits >>= k + 1;
    }
    bit_buffer_ >>= used;
    bit_count_ -= used;
    return true;
  }

  /// The Rice codes with k = 0 (a value is its count of 1-bits before a
  /// 0-bit) that the buffer holds whole, at most `room` of them, into `out`;
  /// how many. Each code ends at a 0-bit, so the codes are found from the
  /// buffer's 0-bits without one waiting for the last. Reads none when the
  /// block has no byte left beyond the buffer (its spare bits must not read
  /// as codes) or when no code ends in the buffer; the caller then reads one
  /// code by itself.
  int UnaryCodesInBuffer(uint32_t* out, int room) {
    if (bit_count_ < kRiceRefillBelow) {
      Refill();
    }
    if (position_ >= end_) {
      return 0;
    }
    uint64_t ends = ~bit_buffer_ & LowBits(bit_count_);
    int count = 0;
    int start = 0;
    while (ends != 0 && count < room) {
      const int end = std::countr_zero(ends);
      out[count++] = static_cast<uint32_t>(end - start);
      start = end + 1;
      ends &= ends - 1;
    }
    bit_buffer_ >>= start;
    bit_count_ -= start;
    return count;
  }

  /// `n` fields of `width` bits (n * width at most kGroupBits, width from 1
  /// to 32), as n ReadBits(width) give them, when the buffer holds them all;
  /// false, with nothing read, otherwise.
  bool FieldGroupInBuffer(int width, int n, uint32_t* out) {
    if (bit_count_ < kGroupBits) {
      Refill();
    }
    const int used = n * width;
    if (used > bit_count_) {
      return false;
    }
    const uint64_t mask = LowBits(width);
    uint64_t bits = bit_buffer_;
    for (int j = 0; j < n; ++j) {
      out[j] = static_cast<uint32_t>(bits & mask);
      bits >>= width;
    }
    bit_buffer_ >>= used;
    bit_count_ -= used;
    return true;
  }

  /// TryReadRice on `local`, a copy of `home` that a batch loop reads
  /// through: the rare code that the buffer does not hold whole is read by
  /// `home` (out of line), and the copy takes its state back. The copy's
  /// address never leaves the loop, so it can live in registers.
  template <typename T>
  static void ReadRiceThrough(BitReader& local, BitReader& home, int k, T* out) {
    if (__builtin_expect(!local.TryReadRiceInBuffer(k, out), 0)) {
      home = local;
      home.TryReadRice(k, out);
      local = home;
    }
  }

  /// A Rice vector to the end of the block; an empty block is an empty vector
  /// without a parameter.
  bool ReadRiceVector(std::vector<uint32_t>* out);

  bool IsOk() const { return ok_; }

  /// Data bits left before the spare bits; never negative.
  int64_t RemainingBits() const;

 private:
  // The most bits the buffer holds after a refill; reads of up to this many
  // bits take one refill at most.
  static constexpr int kMaxBufferedBits = 63;
  // Below this many buffered bits a Rice read refills first.
  static constexpr int kRiceRefillBelow = 48;

  static uint64_t LowBits(int n) { return (uint64_t{1} << n) - 1u; }
  static uint64_t LoadLittleEndian64(const uint8_t* bytes);
  // The next n bits, n from 1 to 56.
  uint64_t Take(int n);
  // What is left of a block that ends inside a read.
  uint64_t TakePastEnd();
  // Number of 1-bits before the next 0-bit, which is consumed too.
  uint64_t ReadUnary();
  // The reads below take codes that the buffer does not hold whole, near the
  // end of the block or with long quotients; out of line, so that the common
  // path stays small enough to inline.
  uint32_t ReadRice32Slow(int k);
  uint64_t ReadRice64Slow(int k);
  // A sign bit and a Rice code of at most max_k (31 or 63) remainder bits.
  bool TryReadSigned(int k, int max_k, int64_t* out);
  bool TryReadSignedSlow(int k, int max_k, int64_t* out);
  // The common paths of the reads above: a code the buffer holds whole.
  bool RiceInBuffer32(int k, uint32_t* out);
  bool RiceInBuffer64(int k, uint64_t* out);
  bool SignedInBuffer(int k, int max_k, int64_t* out);
  void MarkPastEnd() {
    ok_ = false;
    bit_buffer_ = 0;
    bit_count_ = 0;
  }

  // Bits of the buffer at and above bit_count_ are always zero; the code
  // keeps that so. bit_count_ stays within 0 to kMaxBufferedBits.
  uint64_t bit_buffer_ = 0;
  int32_t bit_count_ = 0;
  int32_t spare_bits_ = 0;
  const uint8_t* position_ = nullptr;
  const uint8_t* end_ = nullptr;
  bool ok_ = true;
};

// The reads below are on every decoded value's path, so they live here to be
// inlined into the value readers.

inline uint64_t BitReader::LoadLittleEndian64(const uint8_t* bytes) {
  uint64_t word;
  std::memcpy(&word, bytes, sizeof(word));
  if constexpr (std::endian::native == std::endian::big) {
    word = __builtin_bswap64(word);
  }
  return word;
}

inline void BitReader::Refill() {
  if (end_ - position_ >= 8) {
    // The whole word lies inside the block; only the bytes that fit count,
    // and the bits above them are masked off to be loaded again next time.
    const int bytes = (kMaxBufferedBits - bit_count_) >> 3;
    bit_buffer_ |= LoadLittleEndian64(position_) << bit_count_;
    bit_count_ += 8 * bytes;
    bit_buffer_ &= LowBits(bit_count_);
    position_ += bytes;
    return;
  }
  while (bit_count_ <= kMaxBufferedBits - 8 && position_ < end_) {
    bit_buffer_ |= static_cast<uint64_t>(*position_++) << bit_count_;
    bit_count_ += 8;
  }
}

inline uint64_t BitReader::Take(int n) {
  if (bit_count_ < n) {
    Refill();
    if (bit_count_ < n) {
      return TakePastEnd();
    }
  }
  const uint64_t value = bit_buffer_ & LowBits(n);
  bit_buffer_ >>= n;
  bit_count_ -= n;
  return value;
}

inline uint64_t BitReader::TakePastEnd() {
  const uint64_t value = bit_buffer_;
  MarkPastEnd();
  return value;
}

inline uint32_t BitReader::ReadBits(int n) {
  if (n <= 0) {
    return 0;
  }
  if (n > 32) {
    ok_ = false;
    return 0;
  }
  return static_cast<uint32_t>(Take(n));
}

inline uint64_t BitReader::ReadBits64(int n) {
  if (n <= 32) {
    return ReadBits(n);
  }
  if (n > 64) {
    ok_ = false;
    return 0;
  }
  const uint64_t low = Take(32);
  const uint64_t high = Take(n - 32);
  return low | (high << 32);
}

inline uint32_t BitReader::ReadBit() {
  if (bit_count_ == 0) {
    Refill();
    if (bit_count_ == 0) {
      MarkPastEnd();
      return 0;
    }
  }
  const auto bit = static_cast<uint32_t>(bit_buffer_ & 1u);
  bit_buffer_ >>= 1;
  --bit_count_;
  return bit;
}

inline uint64_t BitReader::ReadUnary() {
  uint64_t ones_read = 0;
  for (;;) {
    // Zero bits above bit_count_ stop the count within the buffered bits.
    const int ones = std::countr_one(bit_buffer_);
    if (ones < bit_count_) {
      const int used = ones + 1;
      bit_buffer_ >>= used;
      bit_count_ -= used;
      return ones_read + static_cast<uint64_t>(ones);
    }
    ones_read += static_cast<uint64_t>(bit_count_);
    bit_buffer_ = 0;
    bit_count_ = 0;
    if (position_ >= end_) {
      // The terminating zero bit lies past the end: it reads as zero.
      MarkPastEnd();
      return ones_read;
    }
    Refill();
  }
}

inline bool BitReader::RiceInBuffer32(int k, uint32_t* out) {
  if (k < 0 || k > 31) {
    return false;
  }
  if (bit_count_ < kRiceRefillBelow) {
    Refill();
  }
  const int ones = std::countr_one(bit_buffer_);
  const int used = ones + 1 + k;
  if (used > bit_count_) {
    return false;
  }
  // A quotient beyond 32 bits wraps, as unsigned arithmetic does.
  *out = (static_cast<uint32_t>(ones) << k) | static_cast<uint32_t>((bit_buffer_ >> (ones + 1)) & LowBits(k));
  bit_buffer_ >>= used;
  bit_count_ -= used;
  return true;
}

inline bool BitReader::RiceInBuffer64(int k, uint64_t* out) {
  if (k < 0 || k > 63) {
    return false;
  }
  if (bit_count_ < kRiceRefillBelow) {
    Refill();
  }
  const int ones = std::countr_one(bit_buffer_);
  const int used = ones + 1 + k;
  if (used > bit_count_) {
    return false;
  }
  *out = (static_cast<uint64_t>(ones) << k) | ((bit_buffer_ >> (ones + 1)) & LowBits(k));
  bit_buffer_ >>= used;
  bit_count_ -= used;
  return true;
}

inline bool BitReader::SignedInBuffer(int k, int max_k, int64_t* out) {
  if (k < 0 || k > max_k) {
    return false;
  }
  if (bit_count_ < kRiceRefillBelow) {
    Refill();
  }
  // Sign bit, unary quotient, k remainder bits, when the buffer holds them all.
  const int ones = std::countr_one(bit_buffer_ >> 1);
  const int used = ones + 2 + k;
  if (used > bit_count_) {
    return false;
  }
  const bool negative = (bit_buffer_ & 1u) != 0;
  uint64_t magnitude = (static_cast<uint64_t>(ones) << k) | ((bit_buffer_ >> (ones + 2)) & LowBits(k));
  if (max_k == 31) {
    magnitude = static_cast<uint32_t>(magnitude);
  }
  bit_buffer_ >>= used;
  bit_count_ -= used;
  *out = static_cast<int64_t>(negative ? uint64_t{0} - magnitude : magnitude);
  return true;
}

inline uint32_t BitReader::ReadRice32(int k) {
  uint32_t value;
  if (RiceInBuffer32(k, &value)) {
    return value;
  }
  if (k < 0 || k > 31) {
    ok_ = false;
    return 0;
  }
  return ReadRice32Slow(k);
}

inline uint64_t BitReader::ReadRice64(int k) {
  uint64_t value;
  if (RiceInBuffer64(k, &value)) {
    return value;
  }
  if (k < 0 || k > 63) {
    ok_ = false;
    return 0;
  }
  return ReadRice64Slow(k);
}

inline bool BitReader::TryReadSignedRice32(int k, int32_t* out) {
  int64_t value;
  const bool ok = TryReadSigned(k, 31, &value);
  *out = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value)));
  return ok;
}

inline bool BitReader::TryReadSignedRice64(int k, int64_t* out) {
  return TryReadSigned(k, 63, out);
}

inline bool BitReader::TryReadSigned(int k, int max_k, int64_t* out) {
  if (SignedInBuffer(k, max_k, out)) {
    return ok_;
  }
  return TryReadSignedSlow(k, max_k, out);
}

}  // namespace mervane::internal
