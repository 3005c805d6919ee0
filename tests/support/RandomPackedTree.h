#pragma once

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <cstdint>
#include <random>
#include <string>

namespace tesk::test {

/// Fills message trees with random values that the packed-column format can
/// carry, so that PackedTreeWriter writes them without loss: every singular
/// scalar has a value, at most one member of a oneof is set, and groups and
/// fields whose encoding does not apply to their type stay empty. Values lean
/// towards the small, the extreme and the repeated, which the encodings treat
/// apart.
class RandomPackedTree {
 public:
  struct Limits {
    int max_depth = 4;     // message levels below the root
    int max_repeated = 3;  // elements of a repeated field
  };

  explicit RandomPackedTree(uint64_t seed) : RandomPackedTree(seed, Limits{}) {}
  RandomPackedTree(uint64_t seed, Limits limits) : random_(seed), limits_(limits) {}

  /// Clears `message` and fills it.
  void Fill(google::protobuf::Message* message);

 private:
  void FillMessage(google::protobuf::Message* message, int depth);
  void FillOneof(google::protobuf::Message* message, const google::protobuf::OneofDescriptor* oneof, int depth);
  bool Fillable(const google::protobuf::FieldDescriptor* field, int depth) const;
  void AddValue(google::protobuf::Message* message, const google::protobuf::FieldDescriptor* field, int depth);
  int64_t Integer(bool is_signed, int bits);
  int EnumNumber(const google::protobuf::FieldDescriptor* field);
  double Floating();
  std::string Text(bool any_byte);
  bool Chance(int percent) { return static_cast<int>(random_() % 100) < percent; }
  int Below(int bound) { return static_cast<int>(random_() % static_cast<uint64_t>(bound)); }

  std::mt19937_64 random_;
  Limits limits_;
};

}  // namespace tesk::test
