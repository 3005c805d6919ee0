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

  bool Next(T* out) override {
    using Unsigned = std::make_unsigned_t<T>;
    if (reset_cursor_ < reset_points_.size() && reset_points_[reset_cursor_] == value_index_) {
      ++reset_cursor_;
      if (!continue_flag_) {
        chain_position_ = 0;
        component_ = 0;
      }
    }
    // component_ is chain position mod stride, kept without a division.
    const std::size_t component = component_;
    if (chain_position_ < stride_) {
      T whole;
      if (!bits_.TryReadRice(k_first_, &whole)) {
        return false;
      }
      // Accumulators grow as whole values arrive, so a large stride costs
      // nothing until the data really holds that many components.
      if (component == accumulators_.size()) {
        accumulators_.push_back(whole);
      } else {
        accumulators_[component] = whole;
      }
    } else {
      int64_t difference;
      if (!bits_.TryReadSignedRice64(k_delta_, &difference)) {
        return false;
      }
      auto& value = accumulators_[component];
      value = static_cast<T>(static_cast<Unsigned>(static_cast<Unsigned>(value) +
                                                   static_cast<Unsigned>(difference)));
    }
    *out = accumulators_[component];
    ++value_index_;
    ++chain_position_;
    if (++component_ == static_cast<std::size_t>(stride_)) {
      component_ = 0;
    }
    return true;
  }

  bool AtEnd() override { return bits_.AtEnd(); }

 private:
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
