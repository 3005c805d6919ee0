#pragma once

#include <algorithm>
#include <cstdint>

namespace mervane {

class MervaneMessage;

namespace internal {
class AggregatedMessageReader;
}

/// How many elements (values and children, a child costing one plus the field
/// count of its type) packed decodes may produce, in proportion to the bytes
/// they read, so that a few hostile bytes cannot make a decoder build millions
/// of messages.
///
/// Every decode has a budget of its own, ForPayload(size). A DecodeBudget
/// object is the budget that several decodes share, such as the layers of one
/// tile: it grows by kElementsPerByte for every byte handed to it but starts
/// with kFixedElements only once, so many small hostile payloads together cost
/// no more than one. A decode that passes its budget writes the "over budget"
/// line and answers false; what it built before stays, and its cost is
/// charged to the shared budget all the same.
///
/// Not thread-safe: the decodes of one shared budget run one after another.
class DecodeBudget {
 public:
  /// Never more for one decode, however large its payload.
  static constexpr int64_t kMaxElements = int64_t{1} << 24;
  /// What the smallest payload may produce. Small payloads are where counts
  /// are densest (a varint of three bytes may count 100,000 empty children),
  /// so they get room for a few hundred thousand elements: a tenth of a
  /// second and a few megabytes at most.
  static constexpr int64_t kFixedElements = int64_t{1} << 18;
  /// What each payload byte adds. The densest payloads that a sound writer
  /// makes of real-sized data (run-length presence lists of empty children,
  /// one-per-parent columns down nested levels, dictionary and run-length
  /// value columns) spend a few hundred elements per byte past their first
  /// hundred bytes (measured in the packed and schema tests); this leaves a
  /// margin of more than ten.
  static constexpr int64_t kElementsPerByte = int64_t{1} << 12;

  /// The budget of one decode of `size` bytes.
  static constexpr int64_t ForPayload(int64_t size) {
    return std::min(kMaxElements, kFixedElements + kElementsPerByte * std::clamp<int64_t>(size, 0, kMaxElements));
  }

  DecodeBudget() = default;

  /// Elements charged so far by the decodes of this budget.
  int64_t Spent() const { return spent_; }
  /// What the decodes of this budget may spend together, given the bytes
  /// they have read so far.
  int64_t Limit() const { return limit_; }

 private:
  friend class internal::AggregatedMessageReader;

  /// Takes `size` more bytes in; what one decode of them may spend.
  int64_t Admit(int64_t size) {
    limit_ = std::min(limit_ + kElementsPerByte * std::clamp<int64_t>(size, 0, kMaxElements), kSharedCeiling);
    return std::clamp<int64_t>(limit_ - spent_, 0, ForPayload(size));
  }
  void Spend(int64_t elements) { spent_ += elements; }

  // Far above any tile; keeps the sum from overflowing.
  static constexpr int64_t kSharedCeiling = int64_t{1} << 40;

  int64_t limit_ = kFixedElements;
  int64_t spent_ = 0;
};

/// Decodes `size` bytes at `data` into `message` with its generated decoder,
/// within the budget of its payload and what is left of `budget`.
bool ParseColumnarWithin(MervaneMessage& message, const char* data, int size, DecodeBudget& budget);

}  // namespace mervane
