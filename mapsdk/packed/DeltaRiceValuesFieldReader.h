#pragma once

#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

#include "mapsdk/packed/BitReader.h"
#include "mapsdk/packed/ValueReader.h"

namespace mervane::internal {

/// Delta-coded integers: a continue flag, k_first and k_delta, then chains of
/// values. In a chain the first `stride` values are whole Rice(k_first) codes,
/// every later one a signed Rice(k_delta) difference to the previous value of
/// its component. A chain restarts at each reset point unless the continue
/// flag is set.
template <typename T>
class DeltaRiceValuesFieldReader final : public ValueReader<T> {
  static_assert(std::is_integral_v<T> && (sizeof(T) == 4 || sizeof(T) == 8));

 public:
  /// `stride` must be at least 1; the factory refuses other strides.
  DeltaRiceValuesFieldReader(std::vector<int32_t> reset_points, int32_t stride)
      : reset_points_(std::move(reset_points)), stride_(stride < 1 ? 1 : stride) {}

  bool Init(google::protobuf::io::CodedInputStream* stream, int length) override {
    bits_.Init(stream, length);
    continue_flag_ = bits_.ReadBit() != 0;
    k_first_ = static_cast<uint8_t>(bits_.ReadParam6());
    k_delta_ = static_cast<uint8_t>(bits_.ReadParam6());
    if (sizeof(T) == 4 && k_first_ > 31) {
      return false;
    }
    return bits_.IsOk();
  }

  bool Next(T* out) override { return Read(out, 1); }

  // A failed code clears ok and every later one reads as zero, so ok is
  // looked at once, after the batch.
  bool Read(T* out, int count) override {
    // The state lives in locals for the loop and goes back after it; the
    // values written cannot alias locals.
    BitReader bits = bits_;
    int32_t index = value_index_;
    std::size_t cursor = reset_cursor_;
    int32_t position = chain_position_;
    std::size_t component = component_;
    const std::size_t stride = static_cast<std::size_t>(stride_);
    const std::size_t resets = reset_points_.size();
    const int32_t* reset_points = reset_points_.data();
    // A chain restarts where the next reset point names the value; the point
    // after it is looked at from the next value on.
    int32_t next_reset = cursor < resets ? reset_points[cursor] : -1;
    T* accumulators = accumulators_.data();
    const int k_first = k_first_;
    const int k_delta = k_delta_;
    for (int i = 0; i < count; ++i, ++index) {
      if (index == next_reset) {
        ++cursor;
        next_reset = cursor < resets ? reset_points[cursor] : -1;
        if (!continue_flag_) {
          position = 0;
          component = 0;
        }
      }
      if (position < stride_) {
        // Whole values start a chain. Accumulators grow as they arrive, so a
        // large stride costs nothing until the data really holds that many
        // components.
        T whole;
        BitReader::ReadRiceThrough(bits, bits_, k_first, &whole);
        if (component == accumulators_.size()) {
          accumulators_.push_back(whole);
          accumulators = accumulators_.data();
        } else {
          accumulators[component] = whole;
        }
        out[i] = whole;
        ++position;
      } else {
        // Past the whole values every component has its accumulator.
        int64_t difference;
        BitReader::ReadRiceThrough(bits, bits_, k_delta, &difference);
        T& value = accumulators[component];
        value = static_cast<T>(static_cast<Unsigned>(static_cast<Unsigned>(value) + static_cast<Unsigned>(difference)));
        out[i] = value;
      }
      if (++component == stride) {
        component = 0;
      }
    }
    bits_ = bits;
    value_index_ = index;
    reset_cursor_ = cursor;
    chain_position_ = position;
    component_ = component;
    return bits.IsOk();
  }

  bool AtEnd() override { return bits_.AtEnd(); }

 private:
  using Unsigned = std::make_unsigned_t<T>;

  BitReader bits_;
  bool continue_flag_ = false;
  uint8_t k_first_ = 0;
  uint8_t k_delta_ = 0;
  int32_t value_index_ = 0;
  std::size_t reset_cursor_ = 0;
  int32_t chain_position_ = 0;
  std::size_t component_ = 0;
  std::vector<int32_t> reset_points_;
  std::vector<T> accumulators_;
  int32_t stride_;
};

}  // namespace mervane::internal
