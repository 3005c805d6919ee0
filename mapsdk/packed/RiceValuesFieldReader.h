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
    return bits_.IsOk();
  }

  bool Next(T* out) override { return bits_.TryReadRice(k_, out); }

  // A failed code clears ok and every later one reads as zero, so ok is
  // looked at once, after the batch. The bits are read through a local copy,
  // which the values written cannot alias, so its state stays in registers.
  bool Read(T* out, int count) override {
    BitReader bits = bits_;
    const int k = k_;
    for (int i = 0; i < count; ++i) {
      BitReader::ReadRiceThrough(bits, bits_, k, out + i);
    }
    bits_ = bits;
    return bits.IsOk();
  }

  bool AtEnd() override { return bits_.AtEnd(); }

 private:
  BitReader bits_;
  uint8_t k_ = 0;
};

}  // namespace mervane::internal
