#pragma once

#include <cstdint>
#include <type_traits>

#include "mapsdk/packed/BitReader.h"
#include "mapsdk/packed/ValueReader.h"

namespace mervane::internal {

/// A bit block to the end of the column: width − 1 (6 bits), then `width`
/// bits per value; signed types extend the sign of the top bit.
template <typename T>
class FixedAutoValuesFieldReader final : public ValueReader<T> {
  static_assert(std::is_integral_v<T> && (sizeof(T) == 4 || sizeof(T) == 8));

 public:
  bool Init(google::protobuf::io::CodedInputStream* stream, int length) override {
    bits_.Init(stream, length);
    width_ = static_cast<uint8_t>(bits_.ReadParam6() + 1);
    if (width_ > sizeof(T) * 8) {
      return false;
    }
    return bits_.IsOk();
  }

  bool Next(T* out) override {
    *out = ReadOne(bits_, width_);
    return bits_.IsOk();
  }

  // Narrow unsigned values are read a group at a time from the buffer.
  bool Read(T* out, int count) override {
    BitReader bits = bits_;  // see RiceValuesFieldReader::Read
    const int width = width_;
    int i = 0;
    if constexpr (std::is_same_v<T, uint32_t>) {
      if (width <= kLargestGroupedWidth) {
        const int group = BitReader::kGroupBits / width;
        while (count - i >= group && bits.FieldGroupInBuffer(width, group, out + i)) {
          i += group;
        }
      }
    }
    for (; i < count; ++i) {
      out[i] = ReadOne(bits, width);
    }
    bits_ = bits;
    return bits.IsOk();
  }

  bool AtEnd() override { return bits_.AtEnd(); }

 private:
  static T ReadOne(BitReader& reader, int width) {
    using Unsigned = std::make_unsigned_t<T>;
    Unsigned bits;
    if constexpr (sizeof(T) == 4) {
      bits = reader.ReadBits(width);
    } else {
      bits = reader.ReadBits64(width);
    }
    if constexpr (std::is_signed_v<T>) {
      // Move the value's top bit to the sign bit and shift back arithmetically.
      const int unused = static_cast<int>(sizeof(T) * 8) - width;
      return static_cast<T>(static_cast<T>(bits << unused) >> unused);
    } else {
      return bits;
    }
  }

  // Values of up to this many bits are read in groups of three or more.
  static constexpr int kLargestGroupedWidth = 16;

  BitReader bits_;
  uint8_t width_ = 0;
};

}  // namespace mervane::internal
