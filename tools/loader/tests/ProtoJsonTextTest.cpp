/*
 * Compares the JSON the loader makes from protobuf messages with what protobuf's own printer
 * gives. The first test takes the schema's layer files from the generated descriptor database,
 * fills each top-level message type through reflection with seeded random values, and compares the
 * two results. The second hands AppendProtoJson a well-known type and expects it to be turned
 * down. One random engine serves a whole message tree, so a seed fixes all of it.
 */
#include <gtest/gtest.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor_database.h>
#include <google/protobuf/message.h>
#include <google/protobuf/timestamp.pb.h>
#include <google/protobuf/util/json_util.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/loader/CommonDataConverter.h"
#include "tools/loader/ProtoJsonText.h"

namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;
using nlohmann::json;

constexpr const char* kLayersFolder = "com/varnok/platform/schema/quellan/v1/layers/";

// Values where printers part ways: the shortest digits of a float or a
// double, signed zeros, the limits, the non-finite values.
const double kDoubles[] = {0.1, -0.0, 1.0, 1.0 / 3, 1e-300, 5e-324, 1.7976931348623157e308, 123456789012345.0,
                           1e21, -2.5, std::numeric_limits<double>::quiet_NaN(),
                           std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
const float kFloats[] = {0.1F, -0.0F, 1.0F, 1.0F / 3, 1e-45F, 3.4028235e38F, 16777217.0F, 121.5137F, -7.25F,
                         std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()};
// The blank after \x01 ends the hex escape: without it the c of controls would be read as a hex
// digit. Every entry is valid UTF-8, which json::dump needs, since it throws on other bytes.
const char* const kTexts[] = {"", "plain", "quote \" and \\ back", "\t\n\x01 controls", "中山北路", "\xf0\x9f\x98\x80",
                              "</script>\u2028"};

// Fills the fields of `message` at random, to `depth` levels of messages.
class RandomFill {
 public:
  explicit RandomFill(std::uint32_t seed) : random_(seed) {}

  // Recurses through Set for message fields; depth ends the recursion for a type that contains
  // itself. With depth 3, messages nest at most three levels below the root. Of a oneof's members
  // the last one set stays, as setting one clears the others.
  void Fill(Message& message, int depth) {
    const Descriptor& type = *message.GetDescriptor();
    const Reflection& reflection = *message.GetReflection();
    for (int i = 0; i < type.field_count(); ++i) {
      const FieldDescriptor& field = *type.field(i);
      if (field.is_map() || Pick(3) == 0 ||
          (field.cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE && depth == 0)) {
        continue;
      }
      const int count = field.is_repeated() ? static_cast<int>(Pick(4)) : 1;
      for (int k = 0; k < count; ++k) {
        Set(message, reflection, field, depth);
      }
    }
  }

 private:
  // Answers 0 to below - 1. below must be at least 1: for 0 the subtraction wraps to 4294967295
  // and the range becomes all 32-bit values.
  std::uint32_t Pick(std::uint32_t below) { return std::uniform_int_distribution<std::uint32_t>(0, below - 1)(random_); }

  // Gives low, high and 0 a quarter of the draws each, so that limits come up often. The 0 is
  // returned without a look at the range, so callers pass ranges that contain it.
  std::int64_t Integer(std::int64_t low, std::int64_t high) {
    switch (Pick(4)) {
      case 0:
        return low;
      case 1:
        return high;
      case 2:
        return 0;
      default:
        return std::uniform_int_distribution<std::int64_t>(low, high)(random_);
    }
  }

  void Set(Message& message, const Reflection& reflection, const FieldDescriptor& field, int depth) {
    const bool repeated = field.is_repeated();
    switch (field.cpp_type()) {
      case FieldDescriptor::CPPTYPE_INT32: {
        const auto value = static_cast<std::int32_t>(Integer(INT32_MIN, INT32_MAX));
        repeated ? reflection.AddInt32(&message, &field, value) : reflection.SetInt32(&message, &field, value);
        break;
      }
      case FieldDescriptor::CPPTYPE_UINT32: {
        const auto value = static_cast<std::uint32_t>(Integer(0, UINT32_MAX));
        repeated ? reflection.AddUInt32(&message, &field, value) : reflection.SetUInt32(&message, &field, value);
        break;
      }
      case FieldDescriptor::CPPTYPE_INT64: {
        const std::int64_t value = Integer(INT64_MIN, INT64_MAX);
        repeated ? reflection.AddInt64(&message, &field, value) : reflection.SetInt64(&message, &field, value);
        break;
      }
      case FieldDescriptor::CPPTYPE_UINT64: {
        // Drawn as signed and cast, so the two limits land on either side of the top bit:
        // INT64_MIN becomes 9223372036854775808 and INT64_MAX stays 9223372036854775807.
        const auto value = static_cast<std::uint64_t>(Integer(INT64_MIN, INT64_MAX));
        repeated ? reflection.AddUInt64(&message, &field, value) : reflection.SetUInt64(&message, &field, value);
        break;
      }
      case FieldDescriptor::CPPTYPE_DOUBLE: {
        const double value = kDoubles[Pick(std::size(kDoubles))];
        repeated ? reflection.AddDouble(&message, &field, value) : reflection.SetDouble(&message, &field, value);
        break;
      }
      case FieldDescriptor::CPPTYPE_FLOAT: {
        const float value = kFloats[Pick(std::size(kFloats))];
        repeated ? reflection.AddFloat(&message, &field, value) : reflection.SetFloat(&message, &field, value);
        break;
      }
      case FieldDescriptor::CPPTYPE_BOOL: {
        const bool value = Pick(2) == 0;
        repeated ? reflection.AddBool(&message, &field, value) : reflection.SetBool(&message, &field, value);
        break;
      }
      case FieldDescriptor::CPPTYPE_ENUM: {
        // An open enum keeps a number it does not name.
        const auto* values = field.enum_type();
        // A proto2 enum gets named numbers only. For others one draw in four takes a number from
        // -3 to 1000, which may still be a named one, such as 0.
        const int number = values->file()->syntax() == google::protobuf::FileDescriptor::SYNTAX_PROTO2 || Pick(4) != 0
                               ? values->value(static_cast<int>(Pick(values->value_count())))->number()
                               : static_cast<int>(Integer(-3, 1000));
        repeated ? reflection.AddEnumValue(&message, &field, number)
                 : reflection.SetEnumValue(&message, &field, number);
        break;
      }
      case FieldDescriptor::CPPTYPE_STRING: {
        std::string value = kTexts[Pick(std::size(kTexts))];
        if (field.type() == FieldDescriptor::TYPE_BYTES) {
          // Lengths 0 to 6 meet every base64 padding: 3 bytes need none, 4 need two signs, 5 need
          // one.
          value.resize(Pick(7));
          for (char& byte : value) {
            byte = static_cast<char>(Pick(256));
          }
        }
        repeated ? reflection.AddString(&message, &field, value) : reflection.SetString(&message, &field, value);
        break;
      }
      case FieldDescriptor::CPPTYPE_MESSAGE:
        // The child belongs to message. Taking it marks a singular field as present even when Fill
        // then sets nothing in it, so the field prints as an empty object instead of being left
        // out.
        Fill(repeated ? *reflection.AddMessage(&message, &field) : *reflection.MutableMessage(&message, &field),
             depth - 1);
        break;
    }
  }

  std::mt19937 random_;
};

// What protobuf's own printer gives, with the options the loader used.
json PrintedByProtobuf(const Message& message) {
  google::protobuf::util::JsonPrintOptions options;
  options.add_whitespace = true;
  std::string text;
  EXPECT_TRUE(google::protobuf::util::MessageToJsonString(message, &text, options).ok());
  return json::parse(text);
}

// Every layer type of the schema, filled at random a few times over: the
// loader's own text reads back as the same JSON as protobuf's printer's, so
// the raw files it writes keep their bytes.
TEST(ProtoJsonTextTest, EveryLayerTypeReadsBackAsProtobufsPrint) {
  std::vector<std::string> files;
  google::protobuf::DescriptorPool::internal_generated_database()->FindAllFileNames(&files);
  const sorv::maps::ulvo::CommonDataConverter converter;
  int types = 0;
  for (const std::string& name : files) {
    if (name.rfind(kLayersFolder, 0) != 0) {
      continue;
    }
    const auto* file = google::protobuf::DescriptorPool::generated_pool()->FindFileByName(name);
    ASSERT_NE(file, nullptr) << name;
    for (int i = 0; i < file->message_type_count(); ++i) {
      const Descriptor* type = file->message_type(i);
      ++types;
      for (std::uint32_t seed = 1; seed <= 4; ++seed) {
        SCOPED_TRACE(type->full_name() + " seed " + std::to_string(seed));
        std::unique_ptr<Message> message(
            google::protobuf::MessageFactory::generated_factory()->GetPrototype(type)->New());
        // Type index and seed both enter: seed 2 and index 3 give 15841. Types at the same index
        // of different files share their values' seed.
        RandomFill(seed * 7919 + static_cast<std::uint32_t>(i)).Fill(*message, 3);
        // Both sides are compared as dumps because json's == takes 1 and 1.0 for equal, while
        // their text differs. Objects keep their keys sorted, so the order of members is not
        // compared.
        const json ours = converter.LayerToJson(*message);
        const json theirs = PrintedByProtobuf(*message);
        // An empty print is an empty object either way.
        ASSERT_EQ(ours.dump(4), theirs.dump(4));
      }
    }
  }
  // Without this, a wrong prefix or schema files left out of the link would let the test pass with
  // nothing compared.
  EXPECT_GT(types, 100);
}

// A type the mapping writes in a form of its own is refused by name, not
// printed as a plain message.
TEST(ProtoJsonTextTest, AWellKnownTypeIsRefusedByName) {
  google::protobuf::Timestamp stamp;
  stamp.set_seconds(1);
  std::string text;
  std::string problem;
  // Protobuf's mapping writes this stamp as the string 1970-01-01T00:00:01Z; a plain message print
  // would be an object holding seconds.
  EXPECT_FALSE(sorv::maps::ulvo::AppendProtoJson(stamp, text, problem));
  EXPECT_EQ(problem, "the raw JSON does not print google.protobuf.Timestamp");
}

}  // namespace
