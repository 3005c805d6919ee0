/*
 * Builds the byte strings that a packed column is made of, from single numbers up to a whole
 * level. The Native functions write plain values, the Stream functions and Delta write bit blocks
 * through PackedBitWriter, and RunLength and Dictionary put a length-prefixed part in front of
 * such a stream. The Mapping functions write how many children each parent has. Level then joins
 * finished columns under presence words. The functions share no state, and the caller chooses
 * parameters that suit the values.
 */
#include "tests/support/PackedColumns.h"

#include <zlib.h>

#include <cstring>
#include <map>
#include <stdexcept>

#include "tests/support/PackedBitWriter.h"

namespace tesk::test::packed {

using google::protobuf::FieldDescriptor;

namespace {
std::string LittleEndian(uint64_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) {
    out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  }
  return out;
}

uint64_t ZigZag(int64_t value) {
  // The right shift gives all ones for a negative value, so -1 becomes 1, 1 becomes 2 and -2
  // becomes 3.
  return (static_cast<uint64_t>(value) << 1) ^ static_cast<uint64_t>(value >> 63);
}
}  // namespace

std::string Varint(uint64_t value) {
  std::string out;
  // 300 gives the bytes 0xAC 0x02; zero skips the loop and still gives one byte.
  while (value >= 0x80) {
    out.push_back(static_cast<char>((value & 0x7F) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
  return out;
}

std::string NativeInt(FieldType type, int64_t value) {
  switch (type) {
    case FieldDescriptor::TYPE_INT32:
    case FieldDescriptor::TYPE_INT64:
    case FieldDescriptor::TYPE_UINT64:
      // A negative int32 arrives sign-extended to 64 bits and so takes ten bytes.
      return Varint(static_cast<uint64_t>(value));
    case FieldDescriptor::TYPE_UINT32:
    case FieldDescriptor::TYPE_ENUM:
      // Cutting to 32 bits keeps a negative enum number at five bytes instead of ten.
      return Varint(static_cast<uint32_t>(value));
    case FieldDescriptor::TYPE_SINT32:
    case FieldDescriptor::TYPE_SINT64:
      return Varint(ZigZag(value));
    case FieldDescriptor::TYPE_FIXED32:
    case FieldDescriptor::TYPE_SFIXED32:
      return LittleEndian(static_cast<uint64_t>(value), 4);
    case FieldDescriptor::TYPE_FIXED64:
    case FieldDescriptor::TYPE_SFIXED64:
      return LittleEndian(static_cast<uint64_t>(value), 8);
    default:
      throw std::invalid_argument("not an integer field type");
  }
}

std::string NativeFloat(float value) {
  uint32_t bits;
  // Copying the bits keeps negative zero and NaN payloads exact.
  std::memcpy(&bits, &value, sizeof(bits));
  return LittleEndian(bits, 4);
}

std::string NativeDouble(double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof(bits));
  return LittleEndian(bits, 8);
}

std::string NativeBytes(std::string_view bytes) {
  return Varint(bytes.size()) + std::string(bytes);
}

std::string NativeInts(FieldType type, const std::vector<int64_t>& values) {
  std::string out;
  for (const int64_t value : values) {
    out += NativeInt(type, value);
  }
  return out;
}

std::string NativeStrings(const std::vector<std::string>& values) {
  std::string out;
  for (const auto& value : values) {
    out += NativeBytes(value);
  }
  return out;
}

std::string RiceStream(int k, const std::vector<int64_t>& values, bool is_signed) {
  PackedBitWriter bits;
  // Unlike in RiceVector, the parameter is written even when there are no values.
  bits.Param6(k);
  for (const int64_t value : values) {
    if (is_signed) {
      bits.SignedRice(k, value);
    } else {
      bits.Rice(k, static_cast<uint64_t>(value));
    }
  }
  return bits.Finish();
}

std::string FixedStream(int width, const std::vector<int64_t>& values) {
  PackedBitWriter bits;
  // Width is stored less one, so 1 to 64 becomes 0 to 63; a width of zero has no form.
  bits.Param6(width - 1);
  for (const int64_t value : values) {
    // Only the low `width` bits are kept: -1 at width 3 is written as 111.
    bits.Bits(static_cast<uint64_t>(value), width);
  }
  return bits.Finish();
}

std::string BoolStream(const std::vector<bool>& values) {
  PackedBitWriter bits;
  for (const bool value : values) {
    bits.Bit(value);
  }
  return bits.Finish(true);
}

std::string Deflated(std::string_view native, std::optional<int64_t> announced_size) {
  uLongf size = compressBound(static_cast<uLong>(native.size()));
  std::string compressed(size, '\0');
  if (compress(reinterpret_cast<Bytef*>(compressed.data()), &size, reinterpret_cast<const Bytef*>(native.data()),
               static_cast<uLong>(native.size())) != Z_OK) {
    throw std::runtime_error("zlib compress failed");
  }
  // compress has set `size` to the real length; the buffer was sized for the worst case.
  compressed.resize(size);
  // A given announced_size changes only the prefix, not the compressed bytes, so the two can be
  // made to disagree.
  const int64_t announced = announced_size.value_or(static_cast<int64_t>(native.size()));
  return Varint(static_cast<uint64_t>(announced)) + compressed;
}

std::string RunLength(const std::vector<uint64_t>& runs, std::string_view inner, int k) {
  PackedBitWriter bits;
  bits.RiceVector(k, runs);
  const std::string block = bits.Finish(true);
  // The prefix marks where `inner` begins. With no runs the block is empty and the prefix is a
  // single zero byte.
  return Varint(block.size()) + block + std::string(inner);
}

std::string Dictionary(std::string_view entries, const std::vector<uint64_t>& indexes, int k) {
  std::vector<int64_t> values(indexes.begin(), indexes.end());
  return Varint(entries.size()) + std::string(entries) + RiceStream(k, values, false);
}

// The first `stride` values of a chain are written whole, later ones as the difference from the
// value `stride` places back. With stride 2, the values 10, 100, 12, 97 become 10, 100, +2, -3.
std::string Delta(const DeltaColumn& column) {
  PackedBitWriter bits;
  bits.Bit(column.continue_flag).Param6(column.k_first).Param6(column.k_delta);
  std::map<int, int64_t> previous;  // by component
  std::size_t cursor = 0;
  int chain_position = 0;
  for (std::size_t index = 0; index < column.values.size(); ++index) {
    // Reset points must ascend, because the cursor waits at one until its index comes up. It moves
    // on even when continue_flag leaves the chain running.
    if (cursor < column.reset_points.size() && column.reset_points[cursor] == static_cast<int32_t>(index)) {
      ++cursor;
      if (!column.continue_flag) {
        chain_position = 0;
      }
    }
    const int component = chain_position % column.stride;
    const int64_t value = column.values[index];
    if (chain_position < column.stride) {
      if (column.is_signed) {
        bits.SignedRice(column.k_first, value);
      } else {
        bits.Rice(column.k_first, static_cast<uint64_t>(value));
      }
    } else {
      // Differences are signed even in unsigned columns, and the unsigned subtraction lets them
      // wrap instead of overflowing.
      bits.SignedRice(column.k_delta,
                      static_cast<int64_t>(static_cast<uint64_t>(value) - static_cast<uint64_t>(previous[component])));
    }
    previous[component] = value;
    ++chain_position;
  }
  return bits.Finish();
}

std::string MappingCount(uint64_t count) {
  return Varint(count);
}

std::string MappingEmptyBlock() {
  return Varint(0);
}

std::string MappingPlain(int k, const std::vector<uint64_t>& counts) {
  PackedBitWriter bits;
  // The first bit tells the two block forms apart: 0 for plain counts, 1 for run pairs.
  bits.Bit(false).Param6(k);
  for (const uint64_t count : counts) {
    bits.Rice(k, count);
  }
  const std::string block = bits.Finish();
  return Varint(block.size()) + block;
}

std::string MappingRuns(int k1, int k2, const std::vector<std::pair<uint64_t, uint64_t>>& pairs) {
  PackedBitWriter bits;
  bits.Bit(true).Param6(k1).Param6(k2);
  for (const auto& [run, count] : pairs) {
    bits.Rice(k1, run).Rice(k2, count);
  }
  const std::string block = bits.Finish();
  return Varint(block.size()) + block;
}

std::string Column(std::string_view body) {
  return Varint(body.size()) + std::string(body);
}

// Each presence word covers 64 field numbers, so field 70 is bit 6 of word 1. Columns must come in
// ascending field number, since `word` only goes up and would never match a column from an earlier
// word.
std::string Level(const std::vector<std::pair<int, std::string>>& columns) {
  std::string out;
  std::size_t next = 0;
  int word = 0;
  while (next < columns.size()) {
    uint64_t presence = 0;
    std::size_t end = next;
    while (end < columns.size() && columns[end].first / 64 == word) {
      presence |= uint64_t{1} << (columns[end].first % 64);
      ++end;
    }
    // A word without fields before the last used one is still written, as zero, to keep later
    // words in position.
    out += Varint(presence);
    for (; next < end; ++next) {
      out += Column(columns[next].second);
    }
    ++word;
  }
  return out;
}

}  // namespace tesk::test::packed
