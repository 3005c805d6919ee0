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
      : reset_points_(std::move(reset_points)), stride_(stride < 1 ? 1 : stride) {
    // A point no value index matches ends the list, so that the loops look
    // up the next point without a bound check.
    reset_points_.push_back(-1);
  }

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
    if (stride_ == 1) {
      return ReadOneComponent(out, count);
    }
    // The state lives in locals for the loop and goes back after it; the
    // values written cannot alias locals.
    BitReader bits = bits_;
    int32_t index = value_index_;
    std::size_t cursor = reset_cursor_;
    int32_t position = chain_position_;
    std::size_t component = component_;
    const std::size_t stride = static_cast<std::size_t>(stride_);
    const int32_t* reset_points = reset_points_.data();
    // A chain restarts where the next reset point names the value; the point
    // after it is looked at from the next value on.
    int32_t next_reset = reset_points[cursor];
    T* accumulators = accumulators_.data();
    const int k_first = k_first_;
    const int k_delta = k_delta_;
    for (int i = 0; i < count; ++i, ++index) {
      if (index == next_reset) {
        next_reset = reset_points[++cursor];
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

  // Read for a stride of 1, the common case: one accumulator, and whether a
  // value is whole or a difference decided without a branch, since chains of
  // a few values each make that choice unpredictable.
  bool ReadOneComponent(T* out, int count) {
    BitReader bits = bits_;
    int32_t index = value_index_;
    std::size_t cursor = reset_cursor_;
    const int32_t* reset_points = reset_points_.data();
    int32_t next_reset = reset_points[cursor];
    int started = chain_position_ > 0 ? 1 : 0;
    Unsigned value = accumulators_.empty() ? Unsigned{0} : static_cast<Unsigned>(accumulators_[0]);
    const int restarts = continue_flag_ ? 0 : 1;
    const int k_first = k_first_;
    const int k_delta = k_delta_;
    for (int i = 0; i < count; ++i, ++index) {
      const int reset = index == next_reset ? 1 : 0;
      cursor += static_cast<std::size_t>(reset);
      next_reset = reset_points[cursor];
      // 1 for a whole value, 0 for a difference.
      const int whole = (1 - started) | (reset & restarts);
      const int k = k_delta ^ ((k_first ^ k_delta) & -whole);
      // Whole codes carry a sign bit for signed types only, differences always.
      const int sign_bits = std::is_signed_v<T> ? 1 : 1 - whole;
      uint64_t code;
      if (__builtin_expect(!bits.CodeInBuffer(k, sign_bits, &code), 0)) {
        bits_ = bits;
        code = ReadCodeSlow(whole != 0);
        bits = bits_;
      }
      // A whole value replaces the accumulator, a difference adds to it.
      value = static_cast<Unsigned>((value & static_cast<Unsigned>(whole - 1)) + static_cast<Unsigned>(code));
      out[i] = static_cast<T>(value);
      started = 1;
    }
    if (started != 0) {
      if (accumulators_.empty()) {
        accumulators_.push_back(static_cast<T>(value));
      } else {
        accumulators_[0] = static_cast<T>(value);
      }
    }
    bits_ = bits;
    value_index_ = index;
    reset_cursor_ = cursor;
    chain_position_ = started;
    component_ = 0;
    return bits.IsOk();
  }

  // A code that the bit buffer does not hold whole, read by the member
  // reader as Read reads it, as a 64-bit two's complement value.
  [[gnu::noinline]] uint64_t ReadCodeSlow(bool whole) {
    if (whole) {
      T code;
      bits_.TryReadRice(k_first_, &code);
      return static_cast<uint64_t>(static_cast<Unsigned>(code));
    }
    int64_t difference;
    bits_.TryReadRice(k_delta_, &difference);
    return static_cast<uint64_t>(difference);
  }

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
