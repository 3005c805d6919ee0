/*
 * Turns a protobuf C++ type known only at run time into a compile-time type, by handing the
 * visitor an empty tag that carries it.
 */
#pragma once

#include <google/protobuf/descriptor.h>

#include <cstdint>
#include <string>
#include <type_traits>

namespace tesk::test {

/// Calls visit(std::type_identity<T>{}) with the value type that the packed
/// value-reader factories give a field of `type` (T = void for messages).
template <typename Visitor>
decltype(auto) VisitPackedValueType(google::protobuf::FieldDescriptor::CppType type, Visitor&& visit) {
  using google::protobuf::FieldDescriptor;
  // Every branch is compiled whatever the type, so the visitor must accept all nine tags, void
  // included, and return the same type for each.
  switch (type) {
    case FieldDescriptor::CPPTYPE_UINT32:
    // Enums share the unsigned tag, where the number -1 becomes 4294967295.
    case FieldDescriptor::CPPTYPE_ENUM:
      return visit(std::type_identity<uint32_t>{});
    case FieldDescriptor::CPPTYPE_INT32:
      return visit(std::type_identity<int32_t>{});
    case FieldDescriptor::CPPTYPE_UINT64:
      return visit(std::type_identity<uint64_t>{});
    case FieldDescriptor::CPPTYPE_INT64:
      return visit(std::type_identity<int64_t>{});
    case FieldDescriptor::CPPTYPE_FLOAT:
      return visit(std::type_identity<float>{});
    case FieldDescriptor::CPPTYPE_DOUBLE:
      return visit(std::type_identity<double>{});
    case FieldDescriptor::CPPTYPE_BOOL:
      return visit(std::type_identity<bool>{});
    case FieldDescriptor::CPPTYPE_STRING:
      return visit(std::type_identity<std::string>{});
    // Messages land here; T is void, so a visitor cannot declare a T value.
    default:
      return visit(std::type_identity<void>{});
  }
}

}  // namespace tesk::test
