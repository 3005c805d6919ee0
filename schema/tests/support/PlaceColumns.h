#pragma once

// Column bodies for the place layer tests, each in the form that the encoding
// named beside the field calls for. Field numbers and encodings come from the
// caller, never from the generated descriptors, so a wrong option in a schema
// file shows as a failed decode.
#include <google/protobuf/message.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "tests/support/PackedColumns.h"

namespace tesk::test::place {

using packed::FieldType;

// Values come as initializer lists of trivial types: a test writes a payload
// as one nested expression, and every std::vector or std::string temporary in
// it costs the sanitized build a cleanup region to compile.
template <typename T>
using List = std::initializer_list<T>;

/// A by-counts mapping: one varint for one parent, else plain Rice counts.
std::string Counts(List<uint64_t> counts);

/// Run-length columns, each value once.
std::string Native(FieldType type, List<int64_t> values);  // RLE_NATIVE integers
std::string Rice(List<int64_t> values, bool is_signed = false);  // RLE_RICE
std::string Fixed(List<int64_t> values);                         // RLE_FIXED_AUTO
std::string Bools(List<bool> values);                            // bool, RLE_NATIVE
std::string Floats(List<float> values);                          // float, RLE_NATIVE
std::string Texts(List<std::string_view> values);                // string, RLE_NATIVE
std::string Blobs(List<std::string_view> values);                // bytes, RLE_NATIVE

/// DICTIONARY_NATIVE: strings or integers as entries, then the indexes (by
/// default each value its own entry).
std::string DictTexts(List<std::string_view> entries, List<uint64_t> indexes = {});
std::string DictInts(FieldType type, List<int64_t> values);

/// DELTA_RICE: one chain per reset point (a chain always starts at 0).
std::string Chain(List<int64_t> values, List<int32_t> resets = {});

/// A sub-message column: the counts, then the child level.
std::string Children(List<uint64_t> counts, List<std::pair<int, std::string>> level);

/// A `BoolValue` sub-message column of one parent whose one child holds `value`.
std::string Flag(bool value);

/// The protobuf JSON print with the loader's options.
std::string LoaderJson(const google::protobuf::Message& message);

}  // namespace tesk::test::place
