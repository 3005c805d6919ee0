#pragma once

// Column bodies for the place layer tests, each in the form that the encoding
// named beside the field calls for. Field numbers and encodings come from the
// caller, never from the generated descriptors, so a wrong option in a schema
// file shows as a failed decode.
#include <google/protobuf/message.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/PackedColumns.h"

namespace tesk::test::place {

using packed::FieldType;

/// A by-counts mapping: one varint for one parent, else plain Rice counts.
std::string Counts(const std::vector<uint64_t>& counts);

/// Run-length columns, each value once.
std::string Native(FieldType type, const std::vector<int64_t>& values);  // RLE_NATIVE integers
std::string Rice(const std::vector<int64_t>& values, bool is_signed = false);  // RLE_RICE
std::string Fixed(const std::vector<int64_t>& values);                         // RLE_FIXED_AUTO
std::string Bools(const std::vector<bool>& values);                            // bool, RLE_NATIVE
std::string Floats(const std::vector<float>& values);                          // float, RLE_NATIVE
std::string Texts(const std::vector<std::string>& values);                     // string, RLE_NATIVE
std::string Blobs(const std::vector<std::string>& values);                     // bytes, RLE_NATIVE

/// DICTIONARY_NATIVE: strings or integers as entries, then the indexes (by
/// default each value its own entry).
std::string DictTexts(const std::vector<std::string>& entries, std::vector<uint64_t> indexes = {});
std::string DictInts(FieldType type, const std::vector<int64_t>& values);

/// DELTA_RICE: one chain per reset point (a chain always starts at 0).
std::string Chain(const std::vector<int64_t>& values, const std::vector<int32_t>& resets = {});

/// A sub-message column: the counts, then the child level.
std::string Children(const std::vector<uint64_t>& counts, const std::vector<std::pair<int, std::string>>& level);

/// A `BoolValue` sub-message column of one parent whose one child holds `value`.
std::string Flag(bool value);

/// The protobuf JSON print with the loader's options.
std::string LoaderJson(const google::protobuf::Message& message);

}  // namespace tesk::test::place
