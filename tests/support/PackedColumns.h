#pragma once

#include <google/protobuf/descriptor.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Writers for the pieces of the packed-column format: value streams, parent
// mappings, columns and levels. They write what a sound encoder would, and,
// where a test needs it, what it never would (surplus or short values, counts
// that miss the parents, lengths past the level, lying sizes).
namespace tesk::test::packed {

using FieldType = google::protobuf::FieldDescriptor::Type;

std::string Varint(uint64_t value);

/// One value in the native form of an integer field type (enum, bool-free).
std::string NativeInt(FieldType type, int64_t value);
std::string NativeFloat(float value);
std::string NativeDouble(double value);
/// Varint length and the bytes.
std::string NativeBytes(std::string_view bytes);
/// Native values of an integer field type, one after another.
std::string NativeInts(FieldType type, const std::vector<int64_t>& values);
std::string NativeStrings(const std::vector<std::string>& values);

/// Rice stream: k, then one code per value (signed codes when `is_signed`).
std::string RiceStream(int k, const std::vector<int64_t>& values, bool is_signed);
/// Fixed-width stream: width − 1, then `width` bits per value.
std::string FixedStream(int width, const std::vector<int64_t>& values);
/// One bit per value.
std::string BoolStream(const std::vector<bool>& values);

/// A varint32 U, then `native` deflated with zlib. `announced_size` replaces
/// the true U when set.
std::string Deflated(std::string_view native, std::optional<int64_t> announced_size = std::nullopt);

/// Run-length form around `inner` (the distinct values in their inner form).
std::string RunLength(const std::vector<uint64_t>& runs, std::string_view inner, int k = 2);
/// Dictionary form: `entries` (exactly their bytes), then the index stream.
std::string Dictionary(std::string_view entries, const std::vector<uint64_t>& indexes, int k = 2);

struct DeltaColumn {
  bool continue_flag = false;
  int k_first = 4;
  int k_delta = 2;
  int stride = 1;
  std::vector<int32_t> reset_points;
  std::vector<int64_t> values;
  bool is_signed = false;
};
/// Delta form of the values, chains restarting at the reset points.
std::string Delta(const DeltaColumn& column);

/// By-counts mappings: P = 1 count; empty block; plain counts; run pairs.
std::string MappingCount(uint64_t count);
std::string MappingEmptyBlock();
std::string MappingPlain(int k, const std::vector<uint64_t>& counts);
std::string MappingRuns(int k1, int k2, const std::vector<std::pair<uint64_t, uint64_t>>& pairs);

/// A column: varint length of `body`, then `body` (mapping and stream).
std::string Column(std::string_view body);

/// A level: the presence words and the columns of (field number, body), in
/// ascending field number.
std::string Level(const std::vector<std::pair<int, std::string>>& columns);

}  // namespace tesk::test::packed
