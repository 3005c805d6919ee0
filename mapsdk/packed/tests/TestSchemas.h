#pragma once

#include <google/protobuf/descriptor.h>

#include "tests/support/PackedSchemaBuilder.h"

namespace mervane::internal::testing {

/// Message types shared by the packed-column tests, built once.
class TestSchemas {
 public:
  static TestSchemas& Get();

  /// Repeated scalar columns of every value type in several encodings; field
  /// numbers as in ValueField.
  const google::protobuf::Descriptor* Values() const { return values_; }
  /// Singular, oneof, repeated and unknown-option fields beside a repeated
  /// child message (Child), for the level reader.
  const google::protobuf::Descriptor* Level() const { return level_; }
  const google::protobuf::Descriptor* Child() const { return child_; }
  /// A type that holds itself: field 1 repeated Node, field 2 singular uint32,
  /// field 3 uint32 in a oneof.
  const google::protobuf::Descriptor* Node() const { return node_; }

 private:
  TestSchemas();

  tesk::test::PackedSchemaBuilder builder_;
  const google::protobuf::Descriptor* values_;
  const google::protobuf::Descriptor* level_;
  const google::protobuf::Descriptor* child_;
  const google::protobuf::Descriptor* node_;
};

enum ValueField {
  kU32Native = 1,
  kI32Native,
  kS32Rice,
  kF32Fixed,
  kSf32Native,
  kU64Rice,
  kI64Fixed,
  kS64Native,
  kF64Native,
  kSf64Native,
  kFloatRice,
  kDoubleDictionary,
  kBoolNative,
  kBoolFixed,
  kStringNative,
  kBytesNative,
  kStringDictionary,
  kU32Dictionary,
  kBoolDictionary,
  kU32Delta,
  kI64DeltaStride2,
  kFloatDelta,
  kEnumRice,
  kU32DeltaStride0,
  kI32Fixed,
  kU32Fixed,
};

/// Field numbers of the level type.
enum LevelField {
  kSingular = 1,    // uint32, no mapping
  kChoiceA = 2,     // uint32 in a oneof
  kChildren = 3,    // repeated Child
  kList = 5,        // repeated uint32
  kStrangeEncoding = 6,  // uint32 whose option carries encoding 7
  kWord1 = 65,      // uint32 announced by presence word 1
};

/// Field numbers of Child.
enum ChildField {
  kChildValue = 1,      // singular uint32, delta coded
  kChildOptional = 2,   // uint32 in a oneof, delta coded
  kChildList = 3,       // repeated uint32, delta coded with stride 2
};

}  // namespace mervane::internal::testing
