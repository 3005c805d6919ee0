/*
 * Fills a protobuf message of whatever type with random content by walking its descriptor through
 * reflection. Each message settles its oneofs first, then its other fields, and message fields
 * recurse until the depth limit. Scalars come from generators weighted towards small, repeated and
 * extreme values. The draws share `random_`, so adding, dropping or reordering one changes the
 * values that follow.
 */
#include "tests/support/RandomPackedTree.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "tests/support/PackedTreeWriter.h"

namespace tesk::test {

using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;
using google::protobuf::Message;
using google::protobuf::OneofDescriptor;
using google::protobuf::Reflection;

void RandomPackedTree::Fill(Message* message) {
  message->Clear();
  FillMessage(message, 0);
}

bool RandomPackedTree::Fillable(const FieldDescriptor* field, int depth) const {
  // Tested before the message case, because a group also has the C++ type MESSAGE and would pass
  // there.
  if (field->type() == FieldDescriptor::TYPE_GROUP) {
    return false;
  }
  if (field->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
    // With max_depth 2, the root (depth 0) and its children (depth 1) may hold messages, while
    // grandchildren (depth 2) get scalars only. This bound is what ends the recursion for types
    // that contain themselves.
    return depth < limits_.max_depth;
  }
  return PackedTreeWriter::Encodable(*field);
}

void RandomPackedTree::FillMessage(Message* message, int depth) {
  const google::protobuf::Descriptor* type = message->GetDescriptor();
  for (int i = 0; i < type->real_oneof_decl_count(); ++i) {
    FillOneof(message, type->oneof_decl(i), depth);  // real oneofs come first
  }
  for (int i = 0; i < type->field_count(); ++i) {
    const FieldDescriptor* field = type->field(i);
    // Members of real oneofs were settled above; setting another one here would clear the member
    // chosen there.
    if (field->real_containing_oneof() != nullptr || !Fillable(field, depth)) {
      continue;
    }
    if (field->is_repeated()) {
      // One more than the limit, so that the count runs from 0 to max_repeated inclusive.
      for (int n = Below(limits_.max_repeated + 1); n > 0; --n) {
        AddValue(message, field, depth);
      }
      continue;
    }
    // A message, or a proto3 optional scalar, may be absent; any other
    // singular scalar always carries a value.
    const bool may_be_absent = field->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE || field->containing_oneof() != nullptr;
    if (!may_be_absent || Chance(60)) {
      AddValue(message, field, depth);
    }
  }
}

void RandomPackedTree::FillOneof(Message* message, const OneofDescriptor* oneof, int depth) {
  // The extra number stands for no member: with 3 members, picks 0 to 2 name one and 3 leaves the
  // oneof unset. It also stays unset when the picked member isn't fillable.
  const int pick = Below(oneof->field_count() + 1);
  if (pick < oneof->field_count() && Fillable(oneof->field(pick), depth)) {
    AddValue(message, oneof->field(pick), depth);
  }
}

// Appends one element to a repeated field, or sets a singular one. Callers check Fillable first,
// as nothing here tests the type or depth again.
void RandomPackedTree::AddValue(Message* message, const FieldDescriptor* field, int depth) {
  const Reflection& r = *message->GetReflection();
  const bool add = field->is_repeated();
  switch (field->cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT32: {
      const auto value = static_cast<int32_t>(Integer(true, 32));
      add ? r.AddInt32(message, field, value) : r.SetInt32(message, field, value);
      break;
    }
    case FieldDescriptor::CPPTYPE_INT64: {
      const int64_t value = Integer(true, 64);
      add ? r.AddInt64(message, field, value) : r.SetInt64(message, field, value);
      break;
    }
    case FieldDescriptor::CPPTYPE_UINT32: {
      const auto value = static_cast<uint32_t>(Integer(false, 32));
      add ? r.AddUInt32(message, field, value) : r.SetUInt32(message, field, value);
      break;
    }
    case FieldDescriptor::CPPTYPE_UINT64: {
      const auto value = static_cast<uint64_t>(Integer(false, 64));
      add ? r.AddUInt64(message, field, value) : r.SetUInt64(message, field, value);
      break;
    }
    case FieldDescriptor::CPPTYPE_ENUM: {
      const int value = EnumNumber(field);
      add ? r.AddEnumValue(message, field, value) : r.SetEnumValue(message, field, value);
      break;
    }
    case FieldDescriptor::CPPTYPE_FLOAT: {
      const auto value = static_cast<float>(Floating());
      add ? r.AddFloat(message, field, value) : r.SetFloat(message, field, value);
      break;
    }
    case FieldDescriptor::CPPTYPE_DOUBLE: {
      const double value = Floating();
      add ? r.AddDouble(message, field, value) : r.SetDouble(message, field, value);
      break;
    }
    case FieldDescriptor::CPPTYPE_BOOL: {
      const bool value = Chance(50);
      add ? r.AddBool(message, field, value) : r.SetBool(message, field, value);
      break;
    }
    case FieldDescriptor::CPPTYPE_STRING: {
      std::string value = Text(field->type() == FieldDescriptor::TYPE_BYTES);
      add ? r.AddString(message, field, std::move(value)) : r.SetString(message, field, std::move(value));
      break;
    }
    case FieldDescriptor::CPPTYPE_MESSAGE:
      FillMessage(add ? r.AddMessage(message, field) : r.MutableMessage(message, field), depth + 1);
      break;
  }
}

// Returns each kind of integer in an int64_t, which AddValue casts to the field's type. Of the ten
// kinds, 0 to 3 give small values, 4 a value likely to recur, 5 an extreme and the rest raw bits.
int64_t RandomPackedTree::Integer(bool is_signed, int bits) {
  const int kind = Below(10);
  if (kind < 4) {
    // From -5 to 5 when signed, from 0 to 5 otherwise.
    return is_signed ? Below(11) - 5 : Below(6);
  }
  if (kind == 4) {
    static constexpr int64_t kRepeated[] = {7, 100, 12345, 1 << 20};
    return kRepeated[Below(4)];
  }
  if (kind == 5) {
    // The extremes of the type.
    const int64_t low = is_signed ? (bits == 32 ? INT32_MIN : INT64_MIN) : 0;
    // The -1 stands for the unsigned 64-bit maximum: AddValue's cast to uint64_t turns it into
    // UINT64_MAX.
    const int64_t high = bits == 32 ? (is_signed ? INT32_MAX : int64_t{UINT32_MAX}) : (is_signed ? INT64_MAX : -1);
    return Chance(50) ? low : high;
  }
  const uint64_t raw = random_() >> Below(bits);  // values of every width
  if (bits == 32) {
    // Keeps the low 32 bits: 0xFFFFFFFF becomes -1 when signed and 4294967295 when not.
    return is_signed ? static_cast<int32_t>(static_cast<uint32_t>(raw)) : static_cast<int64_t>(static_cast<uint32_t>(raw));
  }
  return static_cast<int64_t>(raw);
}

int RandomPackedTree::EnumNumber(const FieldDescriptor* field) {
  const google::protobuf::EnumDescriptor* type = field->enum_type();
  // A closed enum keeps undeclared numbers apart, among the unknown fields.
  const bool closed = field->file()->syntax() == FileDescriptor::SYNTAX_PROTO2;
  if (closed || Chance(70)) {
    // Picks by position and then takes the number, since declared numbers may have gaps or be
    // negative.
    return type->value(Below(type->value_count()))->number();
  }
  return static_cast<int32_t>(Integer(true, 32));
}

// Every result lies within float's range, because AddValue narrows it for float fields.
double RandomPackedTree::Floating() {
  switch (Below(4)) {
    case 0:
      return Below(5);
    case 1:
      return -0.5;
    case 2: {
      double value;
      // Random bits can form a NaN, an infinity or a double too large for float. The negated
      // comparison draws again for all three, as any comparison with NaN is false.
      do {
        const uint64_t bits = random_();
        std::memcpy(&value, &bits, sizeof(value));
      } while (!(std::fabs(value) <= std::numeric_limits<float>::max()));
      return value;
    }
    default:
      // A whole number below 1000000 scaled by a power of two from -20 to 19: 3 with exponent -1
      // gives 1.5.
      return std::ldexp(static_cast<double>(random_() % 1000000), Below(40) - 20);
  }
}

std::string RandomPackedTree::Text(bool any_byte) {
  static const char* const kWords[] = {"", "main street", "Ringstraße", "A7", "x"};
  if (!any_byte && Chance(60)) {
    return kWords[Below(5)];
  }
  // From 0 to 12 characters. Strings get letters only, which keeps them valid UTF-8; bytes fields
  // may hold anything.
  std::string text(static_cast<std::size_t>(Below(13)), '\0');
  for (char& c : text) {
    c = any_byte ? static_cast<char>(random_()) : static_cast<char>('a' + Below(26));
  }
  return text;
}

}  // namespace tesk::test
