#pragma once

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>

#include <vector>

namespace tesk::fuzz {

/// The message types the packed-level fuzz target decodes with:
///  - Top: 1 repeated Middle, 2 repeated Top (recursive), 3 Middle in a oneof,
///    4 string, 5 repeated fixed64 delta-coded with stride 2.
///  - Middle: 1 repeated Leaf, 2 optional Leaf, 3 uint32 delta-coded,
///    4 repeated sint32 under Rice.
///  - Leaf: a repeated column of every scalar type in every encoding (see
///    LeafField), then 81 singular uint32 delta, 82 oneof uint32 delta with
///    stride 2, 83 repeated sint64 delta with stride 3, 84 uint32 delta with
///    stride 0, 85 uint32 with encoding 7, 86 singular string, 87 singular bool.
class PackedFuzzSchema {
 public:
  static const PackedFuzzSchema& Get();

  const google::protobuf::Descriptor* Top() const { return top_; }
  const google::protobuf::Descriptor* Middle() const { return middle_; }
  const google::protobuf::Descriptor* Leaf() const { return leaf_; }

  /// The scalar types of Leaf's columns, in field-number order.
  static const std::vector<google::protobuf::FieldDescriptorProto::Type>& ScalarTypes();
  /// Field number of Leaf's repeated column of `type` (index into
  /// ScalarTypes) under `encoding` (0 to 4).
  static int LeafField(int type_index, int encoding) { return type_index * 5 + encoding + 1; }

 private:
  PackedFuzzSchema();

  const google::protobuf::Descriptor* top_ = nullptr;
  const google::protobuf::Descriptor* middle_ = nullptr;
  const google::protobuf::Descriptor* leaf_ = nullptr;
};

}  // namespace tesk::fuzz
