#pragma once

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tesk::test {

/// Encodes any message tree in the packed-column format, level by level and
/// field by field, each column in the encoding that its field's option names:
/// what a sound encoder writes. Hooks let a test write something else.
///
/// What the format cannot carry is not written: group fields; a proto2
/// optional scalar that only some parents of a level set (its column gives it
/// to all of them); values of a field whose encoding does not apply to its
/// type (a non-default one throws std::invalid_argument).
class PackedTreeWriter {
 public:
  enum class MappingMode {
    kCompact,      // empty block when every parent has one, else the shorter form
    kPlainCounts,  // mode 0 whenever there is more than one parent
    kRunPairs,     // mode 1 whenever there is more than one parent
  };

  struct Hooks {
    /// An encoding to write a field's column in instead of its option's.
    std::function<std::optional<int>(const google::protobuf::FieldDescriptor&)> encoding;
    MappingMode mapping = MappingMode::kCompact;
    /// The continue flag of every delta column (the column is one chain).
    bool delta_continue = false;
    /// Last say over a column's bytes (mapping and body), e.g. to break it.
    std::function<void(const google::protobuf::FieldDescriptor&, std::string* column)> column;
  };

  PackedTreeWriter() = default;
  explicit PackedTreeWriter(Hooks hooks) : hooks_(std::move(hooks)) {}

  /// The packed bytes of `root` as a top level.
  std::string Write(const google::protobuf::Message& root) const;

  /// Whether a scalar column of `field` can hold its values in `encoding`.
  static bool Encodable(const google::protobuf::FieldDescriptor& field, int encoding);
  /// The same with the encoding of the field's own option.
  static bool Encodable(const google::protobuf::FieldDescriptor& field);

 private:
  using Parents = std::vector<const google::protobuf::Message*>;

  std::string WriteLevel(const Parents& parents, const std::vector<int32_t>& enclosing_resets) const;
  std::optional<std::string> WriteColumn(const google::protobuf::FieldDescriptor& field, const Parents& parents,
                                         const std::vector<int32_t>& enclosing_resets) const;
  std::string WriteMapping(const std::vector<uint64_t>& counts, bool* one_per_parent) const;
  std::string WriteValues(const google::protobuf::FieldDescriptor& field, const Parents& parents,
                          const std::vector<uint64_t>& counts, const std::vector<int32_t>& resets) const;
  int EncodingOf(const google::protobuf::FieldDescriptor& field) const;

  Hooks hooks_;
};

}  // namespace tesk::test
