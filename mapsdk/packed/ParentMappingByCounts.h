#pragma once

#include <vector>

#include "mapsdk/packed/ParentMapping.h"

namespace mervane::internal {

class BitReader;

/// Counts per parent, read from the column: a varint32 for one parent, else a
/// bit block of plain Rice counts (mode 0) or run-length pairs (mode 1). No
/// counts stored means one per parent.
class ParentMappingByCounts final : public ParentMapping {
 public:
  explicit ParentMappingByCounts(int32_t num_parents) : num_parents_(num_parents), total_(num_parents) {}

  int32_t Count(int32_t index) const override {
    return counts_.empty() ? 1 : counts_[static_cast<std::size_t>(index)];
  }
  int32_t NumParents() const override {
    return counts_.empty() ? num_parents_ : static_cast<int32_t>(counts_.size());
  }
  int32_t TotalChildren() const override { return total_; }
  bool IsOneToOne() const override { return counts_.empty(); }
  const int32_t* Counts() const override { return counts_.empty() ? nullptr : counts_.data(); }
  bool Read(google::protobuf::io::CodedInputStream* stream) override;

 private:
  bool ReadRuns(BitReader* bits);
  bool ReadPlainCounts(BitReader* bits);
  bool Summed();

  int32_t num_parents_;
  int32_t total_;
  std::vector<int32_t> counts_;
};

}  // namespace mervane::internal
