#pragma once

#include <google/protobuf/descriptor.h>
#include <google/protobuf/io/coded_stream.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "mapsdk/packed/ParentMapping.h"
#include "mapsdk/packed/StringCharge.h"
#include "mapsdk/packed/ValueReader.h"

namespace mervane::internal {

/// Reads one level of packed-column bytes: walks its presence words and
/// columns, reads each column's parent mapping, builds value readers for
/// scalar columns and opens child readers for message-typed ones. A child
/// borrows the stream until its Finish hands it back.
class AggregatedMessageReader {
 public:
  /// The most values and children any one decode may produce, all levels
  /// together; a decode of few bytes gets less (DecodeBudget::ForPayload).
  /// Far above any real tile.
  static constexpr int64_t kElementBudget = int64_t{1} << 24;

  /// What one child message costs of that budget: a child is an object of
  /// the decoder's making, far larger than a value, so it costs one element
  /// for itself and one for each field of its type. Children of every type
  /// then take memory in proportion to the budget, however few bytes ask for
  /// them.
  static int64_t ChildCost(const google::protobuf::Descriptor* type) { return 1 + type->field_count(); }

  /// Top level over `size` bytes at `data`.
  AggregatedMessageReader(const char* data, int size, const google::protobuf::Descriptor* descriptor);
  /// Top level over a stream of ours.
  AggregatedMessageReader(std::unique_ptr<google::protobuf::io::CodedInputStream> stream,
                          const google::protobuf::Descriptor* descriptor);
  /// Nested level over the next `length` bytes of the parent's stream.
  AggregatedMessageReader(AggregatedMessageReader* parent, int length,
                          const google::protobuf::Descriptor* descriptor);
  ~AggregatedMessageReader();

  AggregatedMessageReader(const AggregatedMessageReader&) = delete;
  AggregatedMessageReader& operator=(const AggregatedMessageReader&) = delete;

  /// Moves to the next usable column; its field number, or 0 at the end of
  /// the level or after a failure.
  int32_t NextField();
  /// Skips the rest of the current column.
  bool SkipField();
  /// Makes the column of field `number` current and reads its mapping. False
  /// when the field has no column or its mapping cannot be read. Fields must
  /// be asked for in ascending order.
  bool AdvanceToField(int32_t number);
  bool ReadParentMapping();

  /// The current column's mapping, valid until the reader moves on.
  const ParentMapping* GetMapping() const { return mapping_.get(); }
  const google::protobuf::FieldDescriptor* GetCurrentField() const { return current_field_; }

  /// Builds the reader of the nested level under the current message column.
  void OpenChildReader(std::unique_ptr<AggregatedMessageReader>* child);

  /// Skips what is left of the level; true when no read of it failed. A child
  /// hands the stream back to its parent.
  bool Finish();

  /// Value indexes of the current column at which a delta chain restarts.
  std::vector<int32_t> GetDeltaResetPoints();

  /// Builds and initialises the value reader of the current scalar column for
  /// T (uint32_t, int32_t, uint64_t, int64_t, float, double, bool,
  /// std::string). Writes the unsupported-type warning when none fits.
  template <typename T>
  bool CreateValueReader(std::unique_ptr<ValueReader<T>>* out);

  /// The base reader of an integer column of native field type N, wrapped as
  /// the field's encoding asks; empty when the encoding does not apply.
  template <typename T, google::protobuf::FieldDescriptor::Type N>
  void CreateEncodedReader(std::unique_ptr<ValueReader<T>>* out);

  /// The run-length or dictionary wrapper that the field's encoding asks for
  /// around `base`, or nothing.
  template <typename T>
  std::unique_ptr<ValueReader<T>> WrapValueReader(std::unique_ptr<ValueReader<T>> base);

 private:
  friend class StringCharge;
  struct Budget;

  bool LevelEnded();
  const std::vector<int32_t>& ResetPoints();
  bool ChargeBudget();
  int ColumnRemainder() const;

  std::unique_ptr<google::protobuf::io::CodedInputStream> stream_;
  AggregatedMessageReader* parent_ = nullptr;
  const google::protobuf::Descriptor* descriptor_ = nullptr;
  const google::protobuf::FieldDescriptor* current_field_ = nullptr;
  std::unique_ptr<ParentMapping> mapping_;
  int32_t presence_word_index_ = -1;
  uint64_t presence_bits_ = 0;
  int32_t current_field_number_ = 0;
  int32_t column_end_ = 0;
  int32_t num_parents_ = 1;
  google::protobuf::io::CodedInputStream::Limit saved_limit_ = 0;
  bool ok_ = true;

  // Shared by all levels of one decode; owned by the top level.
  std::unique_ptr<Budget> own_budget_;
  Budget* budget_ = nullptr;
  // What the string columns of this level charge their values to.
  StringCharge string_charge_;
  // Whether this level took a step of the stream's recursion budget.
  bool holds_depth_ = false;
  // Reset points of the current column, computed once per column: children
  // ask for them again for every delta column.
  std::vector<int32_t> reset_points_;
  bool reset_points_known_ = false;
};

}  // namespace mervane::internal
