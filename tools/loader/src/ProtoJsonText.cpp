/*
 * Writes a protobuf message as compact JSON text by walking its descriptor through reflection.
 * AppendMessage goes over the declared fields and AppendValue writes one value, calling
 * AppendMessage again for a nested message, so the recursion is as deep as the message nests.
 * Everything is appended to one shared string. The only failure is a message type from protobuf's
 * own package: it sets the problem text, and the false result passes up through every level at
 * once, leaving the text cut off where it stood.
 */
#include "tools/loader/ProtoJsonText.h"

#include <google/protobuf/descriptor.h>

#include <cerrno>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "platform/core/utils/Base64.h"

namespace sorv::maps::ulvo {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

// The closing dot ends the match at a whole package name; types in packages nested below this one
// match too.
constexpr std::string_view kWellKnownPackage = "google.protobuf.";

void AppendQuoted(std::string& text, const std::string& value) {
  text += '"';
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      text += '\\';
      text += c;
    } else if (byte < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(byte));
      text += escaped;
    } else {
      text += c;
    }
  }
  text += '"';
}

// 24 characters hold the longest 64-bit value, 20 with its sign, and to_chars adds no terminator,
// hence the append up to `end`. Callers quote 64-bit values because many JSON readers keep numbers
// as doubles, which cannot hold 9007199254740993 (2^53 + 1) exactly.
template <typename Integer>
void AppendInteger(std::string& text, Integer value, bool quoted) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  if (quoted) {
    text += '"';
  }
  text.append(digits, end);
  if (quoted) {
    text += '"';
  }
}

// Whether a non-finite value was written, as the mapping's strings.
bool AppendNonFinite(std::string& text, double value) {
  if (std::isnan(value)) {
    text += "\"NaN\"";
  } else if (std::isinf(value)) {
    text += value > 0 ? "\"Infinity\"" : "\"-Infinity\"";
  } else {
    return false;
  }
  return true;
}

// As protobuf's printer: 15 significant digits when they read back as the
// same double, else 17.
void AppendDouble(std::string& text, double value) {
  if (AppendNonFinite(text, value)) {
    return;
  }
  char digits[32];
  // 0.1 reads back from "0.1" and stays short. The sum 0.1 + 0.2 prints as 0.3 here, which reads
  // back as another double, so it is printed again as 0.30000000000000004.
  std::snprintf(digits, sizeof digits, "%.*g", DBL_DIG, value);
  if (std::strtod(digits, nullptr) != value) {
    std::snprintf(digits, sizeof digits, "%.*g", DBL_DIG + 2, value);
  }
  text += digits;
}

// As protobuf's printer: 6 significant digits when they read back as the
// same float without a range error (a subnormal value has one), else 9.
void AppendFloat(std::string& text, float value) {
  if (AppendNonFinite(text, value)) {
    return;
  }
  char digits[32];
  std::snprintf(digits, sizeof digits, "%.*g", FLT_DIG, static_cast<double>(value));
  // strtof sets errno on a range error but does not clear it on success, so a value left by an
  // earlier call would force the long form.
  errno = 0;
  const float read = std::strtof(digits, nullptr);
  if (errno != 0 || read != value) {
    // For example, 16777216 gives 1.67772e+07 with 6 digits, which reads back as 16777200, so 9
    // digits are used and give 16777216.
    std::snprintf(digits, sizeof digits, "%.*g", FLT_DIG + 3, static_cast<double>(value));
  }
  text += digits;
}

void AppendBase64(std::string& text, const std::string& bytes) {
  text += '"';
  text += tesk::utils::Base64Encode(bytes);
  text += '"';
}

// Declared ahead because AppendValue and AppendMessage call each other.
bool AppendMessage(const Message& message, std::string& text, std::string& problem);

// The value of `field` (its element `index` when repeated, else -1).
bool AppendValue(const Message& message, const Reflection& reflection, const FieldDescriptor& field, int index,
                 std::string& text, std::string& problem) {
  const bool repeated = index >= 0;
  // Reflection may return a reference to this string when the field is not stored as a
  // std::string, so it has to outlive the use of `value` below.
  std::string scratch;
  switch (field.cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT32:
      AppendInteger(text, repeated ? reflection.GetRepeatedInt32(message, &field, index)
                                   : reflection.GetInt32(message, &field), false);
      return true;
    case FieldDescriptor::CPPTYPE_UINT32:
      AppendInteger(text, repeated ? reflection.GetRepeatedUInt32(message, &field, index)
                                   : reflection.GetUInt32(message, &field), false);
      return true;
    case FieldDescriptor::CPPTYPE_INT64:
      AppendInteger(text, repeated ? reflection.GetRepeatedInt64(message, &field, index)
                                   : reflection.GetInt64(message, &field), true);
      return true;
    case FieldDescriptor::CPPTYPE_UINT64:
      AppendInteger(text, repeated ? reflection.GetRepeatedUInt64(message, &field, index)
                                   : reflection.GetUInt64(message, &field), true);
      return true;
    case FieldDescriptor::CPPTYPE_DOUBLE:
      AppendDouble(text, repeated ? reflection.GetRepeatedDouble(message, &field, index)
                                  : reflection.GetDouble(message, &field));
      return true;
    case FieldDescriptor::CPPTYPE_FLOAT:
      AppendFloat(text, repeated ? reflection.GetRepeatedFloat(message, &field, index)
                                 : reflection.GetFloat(message, &field));
      return true;
    case FieldDescriptor::CPPTYPE_BOOL:
      text += (repeated ? reflection.GetRepeatedBool(message, &field, index) : reflection.GetBool(message, &field))
                  ? "true"
                  : "false";
      return true;
    case FieldDescriptor::CPPTYPE_ENUM: {
      // By number: reading an unknown value as a descriptor would make one.
      const int number = repeated ? reflection.GetRepeatedEnumValue(message, &field, index)
                                  : reflection.GetEnumValue(message, &field);
      // A number the enum does not define is written as a bare integer, so the value is still in
      // the output.
      if (const auto* value = field.enum_type()->FindValueByNumber(number)) {
        AppendQuoted(text, value->name());
      } else {
        AppendInteger(text, number, false);
      }
      return true;
    }
    case FieldDescriptor::CPPTYPE_STRING: {
      const std::string& value = repeated ? reflection.GetRepeatedStringReference(message, &field, index, &scratch)
                                          : reflection.GetStringReference(message, &field, &scratch);
      if (field.type() == FieldDescriptor::TYPE_BYTES) {
        AppendBase64(text, value);
      } else {
        AppendQuoted(text, value);
      }
      return true;
    }
    case FieldDescriptor::CPPTYPE_MESSAGE:
      return AppendMessage(repeated ? reflection.GetRepeatedMessage(message, &field, index)
                                    : reflection.GetMessage(message, &field),
                           text, problem);
  }
  return true;
}

// A map entry's key as the mapping writes it: always a string.
void AppendMapKey(const Message& entry, const FieldDescriptor& key, std::string& text) {
  // JSON object names must be strings, so integer keys are quoted whatever their width: an int32
  // key 7 becomes "7", though as a value it would be a bare 7.
  const Reflection& reflection = *entry.GetReflection();
  std::string scratch;
  switch (key.cpp_type()) {
    case FieldDescriptor::CPPTYPE_STRING:
      AppendQuoted(text, reflection.GetStringReference(entry, &key, &scratch));
      return;
    case FieldDescriptor::CPPTYPE_BOOL:
      text += reflection.GetBool(entry, &key) ? "\"true\"" : "\"false\"";
      return;
    case FieldDescriptor::CPPTYPE_INT32:
      AppendInteger(text, reflection.GetInt32(entry, &key), true);
      return;
    case FieldDescriptor::CPPTYPE_UINT32:
      AppendInteger(text, reflection.GetUInt32(entry, &key), true);
      return;
    case FieldDescriptor::CPPTYPE_INT64:
      AppendInteger(text, reflection.GetInt64(entry, &key), true);
      return;
    case FieldDescriptor::CPPTYPE_UINT64:
      AppendInteger(text, reflection.GetUInt64(entry, &key), true);
      return;
    default:
      // No other type can be a map's key.
      text += "\"\"";
      return;
  }
}

bool AppendMessage(const Message& message, std::string& text, std::string& problem) {
  const Descriptor& type = *message.GetDescriptor();
  // Tested before anything of this message is appended. Only messages actually reached are tested:
  // an unset field of such a type does not make its parent fail.
  if (std::string_view(type.full_name()).substr(0, kWellKnownPackage.size()) == kWellKnownPackage) {
    problem = "the raw JSON does not print " + type.full_name();
    return false;
  }
  const Reflection& reflection = *message.GetReflection();
  text += '{';
  bool first = true;
  for (int i = 0; i < type.field_count(); ++i) {
    const FieldDescriptor& field = *type.field(i);
    // -1 marks a singular field, 0 an empty repeated field or map, and more the number of
    // elements. Singular fields are skipped by HasField, which is false for a field without
    // presence that holds its default, so a plain proto3 int32 of 0 is left out.
    const int count = field.is_repeated() ? reflection.FieldSize(message, &field) : -1;
    if (count == 0 || (count < 0 && !reflection.HasField(message, &field))) {
      continue;
    }
    if (!first) {
      text += ',';
    }
    // Cleared only once a field is really written, so skipped fields leave no stray comma.
    first = false;
    AppendQuoted(text, field.json_name());
    text += ':';
    if (count < 0) {
      if (!AppendValue(message, reflection, field, -1, text, problem)) {
        return false;
      }
      continue;
    }
    // Reflection shows a map as a repeated field of entry messages, so the same loop serves both;
    // only the brackets and the key differ. Entries come in the order reflection gives them, which
    // is not sorted here.
    const bool map = field.is_map();
    text += map ? '{' : '[';
    for (int k = 0; k < count; ++k) {
      if (k > 0) {
        text += ',';
      }
      if (map) {
        const Message& entry = reflection.GetRepeatedMessage(message, &field, k);
        const Descriptor& entry_type = *field.message_type();
        AppendMapKey(entry, *entry_type.map_key(), text);
        text += ':';
        // The entry's value is read as a singular field with no HasField test, so a default value
        // is still written after its key, as in {"a":0}.
        if (!AppendValue(entry, *entry.GetReflection(), *entry_type.map_value(), -1, text, problem)) {
          return false;
        }
      } else if (!AppendValue(message, reflection, field, k, text, problem)) {
        return false;
      }
    }
    text += map ? '}' : ']';
  }
  text += '}';
  return true;
}

}  // namespace

// Appends to `text` without clearing it. On false `text` may hold an unfinished object, so it is
// not usable as JSON; `problem` is written only in that case. Unknown fields and extensions are
// not among the declared fields walked, so they do not appear.
bool AppendProtoJson(const Message& message, std::string& text, std::string& problem) {
  return AppendMessage(message, text, problem);
}

}  // namespace sorv::maps::ulvo
