/*
 * Turns literal test values into encoded column bytes through the packed encoders, keeping no
 * state between calls. Single-value columns differ just in the value stream they hand to
 * RunLength; dictionary columns pair an entry stream with indexes instead. Children puts a counts
 * mapping before a nested level, so calls nest, as Flag does with Bools. LoaderJson stands apart
 * and prints a message as text.
 */
#include "schema/tests/support/PlaceColumns.h"

#include <google/protobuf/util/json_util.h>

#include <algorithm>
#include <bit>
#include <vector>

namespace tesk::test::place {

using namespace tesk::test::packed;

namespace {
// The run-length block stores the repeats beyond the first; no block at all
// means every value once.
std::vector<uint64_t> OneRunEach(std::size_t) {
  return {};
}

std::vector<std::string> Strings(List<std::string_view> values) {
  return {values.begin(), values.end()};
}
}  // namespace

// The size check also makes the dereference valid: an empty list takes the plain form, as do two
// or more counts.
std::string Counts(List<uint64_t> counts) {
  return counts.size() == 1 ? MappingCount(*counts.begin()) : MappingPlain(2, counts);
}

std::string Native(FieldType type, List<int64_t> values) {
  return RunLength(OneRunEach(values.size()), NativeInts(type, values));
}

std::string Rice(List<int64_t> values, bool is_signed) {
  return RunLength(OneRunEach(values.size()), RiceStream(2, values, is_signed));
}

std::string Fixed(List<int64_t> values) {
  // Starting at 1 keeps the width at least one bit for empty or all-zero input. For {0, 5, 9} the
  // largest is 9, giving 4 bits; a negative value casts to a huge unsigned one and forces 64.
  uint64_t largest = 1;
  for (const int64_t value : values) largest = std::max(largest, static_cast<uint64_t>(value));
  return RunLength(OneRunEach(values.size()), FixedStream(static_cast<int>(std::bit_width(largest)), values));
}

std::string Bools(List<bool> values) {
  return RunLength(OneRunEach(values.size()), BoolStream(values));
}

std::string Floats(List<float> values) {
  std::string native;
  for (const float value : values) native += NativeFloat(value);
  return RunLength(OneRunEach(values.size()), native);
}

std::string Texts(List<std::string_view> values) {
  return RunLength(OneRunEach(values.size()), Deflated(NativeStrings(Strings(values))));
}

std::string Blobs(List<std::string_view> values) {
  return RunLength(OneRunEach(values.size()), NativeStrings(Strings(values)));
}

std::string DictTexts(List<std::string_view> entries, List<uint64_t> stated_indexes) {
  std::vector<uint64_t> indexes(stated_indexes);
  // An empty list means the identity: three entries get 0, 1, 2. Stated indexes such as {0, 0, 1}
  // let values share an entry.
  if (indexes.empty()) {
    for (std::size_t i = 0; i < entries.size(); ++i) indexes.push_back(i);
  }
  return Dictionary(Deflated(NativeStrings(Strings(entries))), indexes);
}

std::string DictInts(FieldType type, List<int64_t> values) {
  std::vector<uint64_t> indexes;
  for (std::size_t i = 0; i < values.size(); ++i) indexes.push_back(i);
  return Dictionary(NativeInts(type, values), indexes);
}

std::string Chain(List<int64_t> values, List<int32_t> resets) {
  DeltaColumn column;
  column.values = values;
  column.reset_points = resets;
  return Delta(column);
}

std::string Children(List<uint64_t> counts, List<std::pair<int, std::string>> level) {
  return Counts(counts) + Level(std::vector<std::pair<int, std::string>>(level));
}

std::string Flag(bool value) {
  return Children({1}, {{1, Bools({value})}});
}

std::string LoaderJson(const google::protobuf::Message& message) {
  // Enums print by name, field names in lowerCamelCase, and fields without presence are left out
  // at their default value.
  google::protobuf::util::JsonPrintOptions options;
  options.add_whitespace = true;
  options.always_print_primitive_fields = false;
  options.always_print_enums_as_ints = false;
  options.preserve_proto_field_names = false;
  std::string text;
  (void)google::protobuf::util::MessageToJsonString(message, &text, options);
  return text;
}

}  // namespace tesk::test::place
