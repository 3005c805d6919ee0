#include "mapsdk/packed/BitReader.h"

#include <google/protobuf/io/coded_stream.h>

#include <bit>
#include <cstring>

namespace mervane::internal {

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
  Refill();
  spare_bits_ = static_cast<int32_t>(ReadBits(3));
  ok_ = stream->Skip(length) && ok_;
}

uint32_t BitReader::ReadRice32Slow(int k) {
  // A quotient beyond 32 bits wraps, as unsigned arithmetic does.
  uint32_t value = static_cast<uint32_t>(ReadUnary()) << k;
  if (k > 0) {
    value |= ReadBits(k);
  }
  return value;
}

uint64_t BitReader::ReadRice64Slow(int k) {
  uint64_t value = ReadUnary() << k;
  if (k > 0) {
    value |= ReadBits64(k);
  }
  return value;
}

bool BitReader::TryReadSignedSlow(int k, int max_k, int64_t* out) {
  const bool negative = ReadBit() != 0;
  if (max_k == 31) {
    const uint32_t magnitude = ReadRice32(k);
    *out = static_cast<int32_t>(negative ? 0u - magnitude : magnitude);
  } else {
    const uint64_t magnitude = ReadRice64(k);
    *out = static_cast<int64_t>(negative ? uint64_t{0} - magnitude : magnitude);
  }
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
  // Every code takes at least k + 1 bits. The room is reserved, not
  // filled: a block of hostile bits may promise far more codes than it has.
  out->reserve(static_cast<std::size_t>(RemainingBits() / (k + 1)));
  // The codes are read through a local copy, which the chunk cannot alias,
  // into a chunk on the stack that goes to the vector whole.
  BitReader bits = *this;
  // Small codes go a group at a time while each has quotient zero and the
  // group ends before the spare bits; codes of k = 0 (run vectors of short
  // runs), as many as the buffer holds whole.
  const int group = k <= 15 ? kGroupBits / (k + 1) : 0;
  const uint64_t starts = GroupStarts(k + 1, group);
  constexpr int kChunk = 256;
  uint32_t chunk[kChunk];
  while (!bits.AtEnd()) {
    int count = 0;
    while (count < kChunk && !bits.AtEnd()) {
      if (k == 0) {
        const int read = bits.UnaryCodesInBuffer(chunk + count, kChunk - count);
        if (read > 0) {
          count += read;
          continue;
        }
      } else if (group > 0 && kChunk - count >= group &&
                 bits.ShortRiceGroupInBuffer(k, group, starts, true, chunk + count)) {
        count += group;
        continue;
      }
      ReadRiceThrough(bits, *this, k, chunk + count);
      ++count;
    }
    out->insert(out->end(), chunk, chunk + count);
  }
  *this = bits;
  return ok_;
}

}  // namespace mervane::internal
