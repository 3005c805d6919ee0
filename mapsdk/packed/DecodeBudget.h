#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace mervane {

class MervaneMessage;

namespace internal {
class AggregatedMessageReader;
class SharedBudgetScope;
}

/// How many elements (values and children, a child costing one plus the field
/// count of its type, a string value also its bytes) packed decodes may
/// produce, in proportion to the bytes they read, so that a few hostile bytes
/// cannot make a decoder build millions of messages.
///
/// Every decode has a budget of its own, ForPayload(size). A DecodeBudget
/// object is the budget that several decodes share, such as the layers of one
/// tile: it grows by kElementsPerByte for every byte handed to it but starts
/// with kSharedFixedElements only once, so a hundred small hostile payloads
/// together cost no more than a few, and it never passes kTileCeiling, however
/// many bytes it is handed. A decode that passes its budget writes the "over
/// budget" line and answers false; what it built before stays, and its cost is
/// charged to the shared budget all the same.
///
/// Decodes into a temporary tile draw on Share() of the tile's budget and hand
/// what they read and spent back with TakeBack.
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
  /// What each payload byte adds, measured in DecodeBudgetTest: the
  /// benchmark trees spend 1 to 2 elements per byte (the feature tree 350,004
  /// in 193,103 bytes, the geometry tree 1,800,000 in 2,025,019), the densest
  /// trees as the tree writer writes them 48 (a presence list of segments
  /// with empty attributes) and 18 (chains of empty messages). 256 is five
  /// times the densest of them. A decode of a kilobyte then holds at most
  /// 329,000 elements, 7 to 9 MB of messages at the 20 to 27 bytes an
  /// element took in the arenas of the hostile layers that once made 2
  /// million children (327 MB) from that many bytes; a tile of ten such
  /// layers holds at most 2.9 million, some 60 to 80 MB.
  ///
  /// Hand-made payloads can be denser without bound, since one count varint
  /// multiplies every level below it: 100,000 empty segments in 301 bytes
  /// of run-length presence need 6,600 per byte, 10,000 chains of empty
  /// messages 97 deep at one byte a level 11,000. No allowance per byte
  /// admits them all; such trees decode up to what their budget holds
  /// (3,000 segments in 18 bytes, 350 chains in 351 bytes), the fixed part
  /// paying for small ones.
  static constexpr int64_t kElementsPerByte = int64_t{1} << 8;
  /// What a shared budget starts with: room for a few small payloads at
  /// their densest, not for each of a tile's hundred layers.
  static constexpr int64_t kSharedFixedElements = 4 * kFixedElements;
  /// Never more for all decodes of one shared budget (one tile), however many
  /// bytes they read: 2^26 elements, some 1.3 to 1.8 GB of messages. The
  /// benchmark trees spend 1 to 2 elements per byte, so a tile would need
  /// over 30 MB of such payload, all of it decoded, to come near it.
  static constexpr int64_t kTileCeiling = int64_t{1} << 26;
  /// The bytes of a string value that cost one element: a decoded string
  /// holds its bytes, an element about as much as 16 to 32 of them. Deflated
  /// strings expand up to 1,032 times and a run or dictionary index copies a
  /// whole value, so a string column costs what it copies, not what it reads.
  static constexpr int64_t kStringBytesPerElement = 16;

  /// The budget of one decode of `size` bytes.
  static constexpr int64_t ForPayload(int64_t size) {
    return std::min(kMaxElements, kFixedElements + kElementsPerByte * std::clamp<int64_t>(size, 0, kMaxElements));
  }

  /// What `bytes` bytes of string values cost, rounded up. The string
  /// readers charge it once per value, so it takes no branch.
  static constexpr int64_t ForStringBytes(std::size_t bytes) {
    constexpr auto kPer = static_cast<std::size_t>(kStringBytesPerElement);
    return static_cast<int64_t>((bytes + kPer - 1) / kPer);
  }

  DecodeBudget() = default;

  /// Elements charged so far by the decodes of this budget.
  int64_t Spent() const { return spent_; }
  /// What the decodes of this budget may spend together, given the bytes
  /// they have read so far.
  int64_t Limit() const { return limit_; }

  /// A budget for decodes made elsewhere (into a temporary tile) on behalf of
  /// this one: it may spend what this one has left, and grows with its own
  /// bytes only up to what this one could still grow. Hand it back with
  /// TakeBack.
  DecodeBudget Share() const {
    DecodeBudget shared;
    shared.ceiling_ = std::max<int64_t>(ceiling_ - spent_, 0);
    shared.limit_ = std::clamp<int64_t>(limit_ - spent_, 0, shared.ceiling_);
    shared.start_ = shared.limit_;
    return shared;
  }
  /// Charges this budget with what the decodes of `other` spent and lets it
  /// grow by the bytes they read, as if they had drawn on it directly.
  void TakeBack(const DecodeBudget& other) {
    limit_ = std::min(limit_ + std::max<int64_t>(other.limit_ - other.start_, 0), ceiling_);
    spent_ = std::min(spent_ + other.spent_, kNoOverflow);
  }

 private:
  friend class internal::AggregatedMessageReader;

  /// Takes `size` more bytes in; what one decode of them may spend.
  int64_t Admit(int64_t size) {
    limit_ = std::min(limit_ + kElementsPerByte * std::clamp<int64_t>(size, 0, kMaxElements), ceiling_);
    return std::clamp<int64_t>(limit_ - spent_, 0, ForPayload(size));
  }
  void Spend(int64_t elements) { spent_ = std::min(spent_ + elements, kNoOverflow); }

  // Keeps the sums from overflowing.
  static constexpr int64_t kNoOverflow = int64_t{1} << 60;

  int64_t ceiling_ = kTileCeiling;
  int64_t limit_ = kSharedFixedElements;
  // The limit the budget started with: TakeBack counts only its growth.
  int64_t start_ = kSharedFixedElements;
  int64_t spent_ = 0;
};

/// While alive, every packed decode on this thread that is handed no budget
/// of its own also draws on `budget`: for callers that decode the layers of
/// one tile through decoders that take no budget. Scopes nest; the innermost
/// one counts.
class DecodeBudgetScope {
 public:
  explicit DecodeBudgetScope(DecodeBudget& budget);
  ~DecodeBudgetScope();
  DecodeBudgetScope(const DecodeBudgetScope&) = delete;
  DecodeBudgetScope& operator=(const DecodeBudgetScope&) = delete;

 private:
  std::unique_ptr<internal::SharedBudgetScope> scope_;
};

/// Decodes `size` bytes at `data` into `message` with its generated decoder,
/// within the budget of its payload and what is left of `budget`.
bool ParseColumnarWithin(MervaneMessage& message, const char* data, int size, DecodeBudget& budget);

}  // namespace mervane
