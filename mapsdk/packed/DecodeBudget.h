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
/// with kSharedFixedElements only once, so a hundred small hostile payloads
/// together cost no more than a few. A decode that passes its budget writes the "over budget"
/// line and answers false; what it built before stays, and its cost is
/// charged to the shared budget all the same.
///
/// Not thread-safe: the decodes of one shared budget run one after another.
class DecodeBudget {
 public:
  /// Never more for one decode, however large its payload.
  static constexpr int64_t kMaxElements = int64_t{1} << 24;
  /// What the smallest payload may produce. Small payloads are where counts
  /// are densest (a varint of three bytes may count a million empty
  /// children), so this stays small: some thousands of children, a few
  /// milliseconds and a few megabytes at most.
  static constexpr int64_t kFixedElements = int64_t{1} << 16;
  /// What each payload byte adds. Layers as the tree writer of the tests
  /// writes them spend at most about 50 elements per byte (the benchmark
  /// payloads 0 to 1); the densest valid payloads made by hand spend about
  /// 6,600 (a presence list of 100,000 segments of the widest layer type, in
  /// run-length form, 301 bytes) and 11,000 (10,000 chains of empty messages
  /// 97 deep, one byte a level). Each is measured in DecodeBudgetTest.
  static constexpr int64_t kElementsPerByte = int64_t{1} << 14;
  /// What a shared budget starts with: room for a few small payloads at
  /// their densest, not for each of a tile's hundred layers.
  static constexpr int64_t kSharedFixedElements = 4 * kFixedElements;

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

  int64_t limit_ = kSharedFixedElements;
  int64_t spent_ = 0;
};

/// Decodes `size` bytes at `data` into `message` with its generated decoder,
/// within the budget of its payload and what is left of `budget`.
bool ParseColumnarWithin(MervaneMessage& message, const char* data, int size, DecodeBudget& budget);

}  // namespace mervane
