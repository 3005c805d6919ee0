#pragma once

#include <cstdint>
#include <type_traits>

#include "mapsdk/packed/BitReader.h"
#include "mapsdk/packed/ValueReader.h"

namespace mervane::internal {

/// A bit block to the end of the column: k (6 bits), then one Rice(k) code per
/// value, signed codes for signed value types.
template <typename T>
class RiceValuesFieldReader final : public ValueReader<T> {
  static_assert(std::is_integral_v<T> && (sizeof(T) == 4 || sizeof(T) == 8));

 public:
  bool Init(google::protobuf::io::CodedInputStream* stream, int length) override {
    bits_.Init(stream, length);
    k_ = static_cast<uint8_t>(bits_.ReadParam6());
    if (sizeof(T) == 4 && k_ > 31) {
      return false;
    }
    if (std::is_same_v<T, uint32_t> && k_ <= kLargestGroupedK) {
      group_ = BitReader::kGroupBits / (k_ + 1);
      group_starts_ = BitReader::GroupStarts(k_ + 1, group_);
    }
    return bits_.IsOk();
  }

  bool Next(T* out) override { return bits_.TryReadRice(k_, out); }

  // A failed code clears ok and every later one reads as zero, so ok is
  // looked at once, after the batch. The bits are read through a local copy,
  // which the values written cannot alias, so its state stays in registers.
  // Small codes are read a group at a time while each has quotient zero.
  bool Read(T* out, int count) override {
    BitReader bits = bits_;
    const int k = k_;
    int i = 0;
    if constexpr (std::is_same_v<T, uint32_t>) {
      const int group = group_;
      if (group > 0) {
        while (count - i >= group) {
          if (bits.ShortRiceGroupInBuffer(k, group, group_starts_, false, out + i)) {
            i += group;
          } else {
            BitReader::ReadRiceThrough(bits, bits_, k, out + i);
            ++i;
          }
        }
      }
    }
    for (; i < count; ++i) {
      BitReader::ReadRiceThrough(bits, bits_, k, out + i);
    }
    bits_ = bits;
    return bits.IsOk();
  }

  bool AtEnd() override { return bits_.AtEnd(); }

 private:
  // Codes of up to this many remainder bits are read in groups of three or
  // more.
  static constexpr int kLargestGroupedK = 15;

  BitReader bits_;
  uint8_t k_ = 0;
  // Codes per group, 0 where codes are read one by one.
  int group_ = 0;
  uint64_t group_starts_ = 0;
};

}  // namespace mervane::internal
