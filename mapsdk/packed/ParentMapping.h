#pragma once

#include <cstdint>
#include <memory>

namespace google::protobuf::io {
class CodedInputStream;
}

namespace mervane::internal {

/// Tells how many values or children each parent object of a level receives
/// from the current column.
class ParentMapping {
 public:
  ParentMapping() = default;
  ParentMapping(const ParentMapping&) = delete;
  ParentMapping& operator=(const ParentMapping&) = delete;
  virtual ~ParentMapping() = default;

  /// Values or children of parent `index`, for indexes below NumParents.
  virtual int32_t Count(int32_t index) const = 0;
  virtual int32_t NumParents() const = 0;
  /// The sum of all counts.
  virtual int32_t TotalChildren() const = 0;
  /// Whether every parent has exactly one.
  virtual bool IsOneToOne() const = 0;
  /// The counts of all parents, NumParents of them, or null when every parent
  /// has exactly one: for decoders that walk all parents without a call each.
  virtual const int32_t* Counts() const = 0;
  /// Reads the mapping from the column.
  virtual bool Read(google::protobuf::io::CodedInputStream* stream) = 0;

  /// Makes the mapping of a column over `num_parents` parents, by counts or
  /// one-to-one, and reads it.
  static bool Create(int32_t num_parents, bool by_counts, google::protobuf::io::CodedInputStream* stream,
                     std::unique_ptr<ParentMapping>* out);
};

}  // namespace mervane::internal
