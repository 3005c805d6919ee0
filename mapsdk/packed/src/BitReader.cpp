#include "mapsdk/packed/BitReader.h"

#include <google/protobuf/io/coded_stream.h>

#include <bit>
#include <cstring>

namespace mervane::internal {
namespace {
// Past the end the bit count only has to stay negative; holding it here keeps
// endless reads from overflowing it.
constexpr int32_t kPastEndFloor = -256;

uint32_t LoadLittleEndian32(const uint8_t* bytes) {
  uint32_t word;
  std::memcpy(&word, bytes, sizeof(word));
  if constexpr (std::endian::native == std::endian::big) {
    word = __builtin_bswap32(word);
  }
  return word;
}
}  // namespace

void BitReader::Init(google::protobuf::io::CodedInputStream* stream, int length) {
  if (length == 0) {
    return;
  }
  if (length < 0) {
    position_ = nullptr;
    ok_ = false;
    return;
  }
  const void* data = nullptr;
  int size = 0;
  if (!stream->GetDirectBufferPointer(&data, &size) || size < length) {
    position_ = nullptr;
    ok_ = false;
    return;
  }
  position_ = static_cast<const uint8_t*>(data);
  end_ = position_ + length;
  // Single bytes up to the first 4-byte boundary, so that Refill only ever
  // loads aligned words.
  do {
    bit_buffer_ |= static_cast<uint32_t>(*position_++) << bit_count_;
    bit_count_ += 8;
  } while (position_ < end_ && (reinterpret_cast<std::uintptr_t>(position_) & 3u) != 0);
  spare_bits_ = static_cast<int32_t>(ReadBits(3));
  ok_ = stream->Skip(length) && ok_;
}

void BitReader::MarkPastEnd() {
  ok_ = false;
  bit_buffer_ = 0;
  if (bit_count_ < kPastEndFloor) {
    bit_count_ = kPastEndFloor;
  }
}

void BitReader::Refill() {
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

// Bits of the buffer at and above bit_count_ are always zero; the code below
// keeps that so.
uint32_t BitReader::ReadBits(int n) {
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

uint64_t BitReader::ReadBits64(int n) {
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

uint32_t BitReader::ReadBit() {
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

uint64_t BitReader::ReadUnary() {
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

uint32_t BitReader::ReadRice32(int k) {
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

uint64_t BitReader::ReadRice64(int k) {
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

bool BitReader::TryReadSignedRice32(int k, int32_t* out) {
  const bool negative = ReadBit() != 0;
  const uint32_t magnitude = ReadRice32(k);
  *out = static_cast<int32_t>(negative ? 0u - magnitude : magnitude);
  return ok_;
}

bool BitReader::TryReadSignedRice64(int k, int64_t* out) {
  const bool negative = ReadBit() != 0;
  const uint64_t magnitude = ReadRice64(k);
  *out = static_cast<int64_t>(negative ? uint64_t{0} - magnitude : magnitude);
  return ok_;
}

int64_t BitReader::RemainingBits() const {
  const int64_t bytes = position_ < end_ ? end_ - position_ : 0;
  const int64_t bits = 8 * bytes + bit_count_ - spare_bits_;
  return bits > 0 ? bits : 0;
}

bool BitReader::ReadRiceVector(std::vector<uint32_t>* out) {
  out->clear();
  if (AtEnd()) {
    return true;
  }
  const int k = static_cast<int>(ReadParam6());
  if (!ok_) {
    return false;
  }
  if (k > 31) {
    ok_ = false;
    return false;
  }
  // Every code takes at least k + 1 bits.
  out->reserve(static_cast<std::size_t>(RemainingBits() / (k + 1)));
  while (ok_ && !AtEnd()) {
    out->push_back(ReadRice32(k));
  }
  return ok_;
}

}  // namespace mervane::internal
