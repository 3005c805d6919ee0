#pragma once

#include "mapsdk/packed/ParentMapping.h"

namespace mervane::internal {

/// Every parent has exactly one value; the column stores no mapping.
class ParentMappingOneToOne final : public ParentMapping {
 public:
  explicit ParentMappingOneToOne(int32_t num_parents) : num_parents_(num_parents) {}

  int32_t Count(int32_t /*index*/) const override { return 1; }
  int32_t NumParents() const override { return num_parents_; }
  int32_t TotalChildren() const override { return num_parents_; }
  bool IsOneToOne() const override { return true; }
  const int32_t* Counts() const override { return nullptr; }
  bool Read(google::protobuf::io::CodedInputStream* /*stream*/) override { return true; }

 private:
  int32_t num_parents_;
};

}  // namespace mervane::internal
