#pragma once

#include <cstdint>

namespace mervane::internal {
class AggregatedMessageReader;
}

namespace tesk::test {

/// Walks a packed level the way a decoder does, without a message to fill:
/// for every column the mapping, then every value or the nested level, and
/// last Finish. Stops at the first failure, as the decoders do.
class PackedLevelWalker {
 public:
  /// True when every column and nested level was read without failure.
  bool Walk(mervane::internal::AggregatedMessageReader* reader);

  int64_t ValuesRead() const { return values_; }
  int64_t LevelsWalked() const { return levels_; }

 private:
  bool ReadColumn(mervane::internal::AggregatedMessageReader* reader);

  int64_t values_ = 0;
  int64_t levels_ = 0;
};

}  // namespace tesk::test
