#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

#include "mapsdk/packed/DecodeBudget.h"

namespace mervane::internal {

class AggregatedMessageReader;

/// Where the string columns of one level charge the values they hand out to
/// the decode's element budget, by their bytes (DecodeBudget::ForStringBytes).
/// A run-length or dictionary column copies a whole string per value, and an
/// inflated one may be a thousand times its bytes, so the readers charge each
/// copy before they make it: a column stops at the first value past the
/// budget rather than after a batch of them.
///
/// The check is inline, as the readers' batched loops make it once per value;
/// only a value past the budget leaves for the level's reader.
class StringCharge {
 public:
  StringCharge(int64_t* remaining, AggregatedMessageReader* level) : remaining_(remaining), level_(level) {}
  StringCharge(const StringCharge&) = delete;
  StringCharge& operator=(const StringCharge&) = delete;

  /// Charges `copies` values of `bytes` bytes each; false, with the
  /// over-budget line and the level failed, once they pass what is left.
  bool Charge(std::size_t bytes, int64_t copies = 1) {
    return ChargeCost(DecodeBudget::ForStringBytes(bytes) * copies);
  }

  /// For the value readers of every type: charges `copies` copies of a
  /// string `value` to `charge` when there is one; other values cost
  /// nothing here.
  template <typename T>
  static bool ChargeCopies(StringCharge* charge, const T& value, int64_t copies) {
    if constexpr (std::is_same_v<T, std::string>) {
      return charge == nullptr || charge->Charge(value.size(), copies);
    } else {
      return true;
    }
  }

  /// Charges `cost` elements of string values, the sum of their Cost: for
  /// values that passing the budget would fail together.
  bool ChargeCost(int64_t cost) {
    if (cost <= *remaining_) [[likely]] {
      *remaining_ -= cost;
      return true;
    }
    return Refuse();
  }

 private:
  // Out of line: the over-budget line once per decode, later columns failed.
  bool Refuse();

  int64_t* remaining_;
  AggregatedMessageReader* level_;
};

}  // namespace mervane::internal
