/*
 * Turns a protobuf message tree into packed columns, handling all messages of one level together.
 * Write passes the root to WriteLevel, which asks WriteColumn for the column of each field. A
 * column starts with child counts where they are needed, followed by either the next level,
 * written by recursion, or the values, encoded by WriteValues. The indexes where delta chains
 * restart travel down with the parents and are worked out anew for each column. Messages are held
 * by pointer only, so the root must stay alive and unchanged during the call.
 */
#include "tests/support/PackedTreeWriter.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <map>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "mervane/options.pb.h"
#include "tests/support/PackedColumns.h"

namespace tesk::test {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;
using namespace packed;

namespace {
// Plain ints, because a hook may supply a number that the enum does not declare. Encodable takes
// kNative and kDictionary as the two ends of the valid range.
constexpr int kNative = mervane::FieldOptions::RLE_NATIVE;
constexpr int kRice = mervane::FieldOptions::RLE_RICE;
constexpr int kFixed = mervane::FieldOptions::RLE_FIXED_AUTO;
constexpr int kDelta = mervane::FieldOptions::DELTA_RICE;
constexpr int kDictionary = mervane::FieldOptions::DICTIONARY_NATIVE;

bool IsInteger(const FieldDescriptor& field) {
  switch (field.cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT32:
    case FieldDescriptor::CPPTYPE_INT64:
    case FieldDescriptor::CPPTYPE_UINT32:
    case FieldDescriptor::CPPTYPE_UINT64:
    case FieldDescriptor::CPPTYPE_ENUM:
      return true;
    default:
      return false;
  }
}

// Enums count as unsigned here, in line with ValueAt, which yields their numbers as unsigned
// 32-bit values.
bool IsSigned(const FieldDescriptor& field) {
  return field.cpp_type() == FieldDescriptor::CPPTYPE_INT32 || field.cpp_type() == FieldDescriptor::CPPTYPE_INT64;
}

bool Is64(const FieldDescriptor& field) {
  return field.cpp_type() == FieldDescriptor::CPPTYPE_INT64 || field.cpp_type() == FieldDescriptor::CPPTYPE_UINT64;
}

uint64_t Magnitude(int64_t value, bool is_signed) {
  // Matches the magnitude that SignedRice writes, so a parameter chosen from it fits; INT64_MIN
  // gives 2^63 without overflow.
  return is_signed && value < 0 ? uint64_t{0} - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
}

// The Rice parameter that keeps every quotient at most 1.
int RiceK(uint64_t largest, int cap) {
  // A largest value of 5 has bit width 3, so k is 3 and the quotient 0. Only the cap lets a
  // quotient reach 1: 2^63 has width 64, is capped to 63 and leaves 1.
  return std::min(static_cast<int>(std::bit_width(largest)), cap);
}

template <typename V>
uint64_t Largest(const std::vector<V>& values) {
  uint64_t largest = 0;
  for (const V& value : values) {
    largest = std::max<uint64_t>(largest, static_cast<uint64_t>(value));
  }
  return largest;
}

// Values and their keys for equality: floating-point values by their bits.
template <typename V>
auto KeyOf(const V& value) {
  // By their bits, 0.0 and -0.0 stay distinct, while NaNs with the same bits match. Comparing the
  // values themselves would merge the zeros and lose the sign.
  if constexpr (std::is_same_v<V, float>) {
    return std::bit_cast<uint32_t>(value);
  } else if constexpr (std::is_same_v<V, double>) {
    return std::bit_cast<uint64_t>(value);
  } else {
    return value;
  }
}

// Runs of equal neighbours: the distinct values and, for each, its repeats.
template <typename V>
void SplitRuns(const std::vector<V>& values, std::vector<V>* distinct, std::vector<uint64_t>* runs) {
  // `runs` counts the repeats after the first value: 7, 7, 7, 4 gives distinct 7, 4 and runs 2, 0.
  for (const V& value : values) {
    if (!distinct->empty() && KeyOf<V>(distinct->back()) == KeyOf<V>(value)) {
      ++runs->back();
    } else {
      distinct->push_back(value);
      runs->push_back(0);
    }
  }
  // Without any repeats the list is emptied, so RunLength writes an empty block instead of a row
  // of zeros. This also holds for empty input.
  if (std::all_of(runs->begin(), runs->end(), [](uint64_t run) { return run == 0; })) {
    runs->clear();
  }
}

template <typename V>
void SplitDictionary(const std::vector<V>& values, std::vector<V>* entries, std::vector<uint64_t>* indexes) {
  std::map<decltype(KeyOf<V>(std::declval<V>())), uint64_t> known;
  for (const V& value : values) {
    // The entry count before insertion becomes the index of a new value; emplace leaves a known
    // one as it is. 5, 9, 5 gives entries 5, 9 and indexes 0, 1, 0.
    const auto [at, added] = known.emplace(KeyOf<V>(value), entries->size());
    if (added) {
      entries->push_back(value);
    }
    indexes->push_back(at->second);
  }
}

// Run-length or dictionary form around `native` (the writer of a native
// stream of values), for the encodings whose inner form is native.
template <typename V, typename Native>
std::string NativeForm(int encoding, const std::vector<V>& values, Native native) {
  // `native` receives only the entries or the distinct values, never the full list. An encoding
  // other than kDictionary takes the run-length form.
  if (encoding == kDictionary) {
    std::vector<V> entries;
    std::vector<uint64_t> indexes;
    SplitDictionary(values, &entries, &indexes);
    return Dictionary(native(entries), indexes, RiceK(Largest(indexes), 31));
  }
  std::vector<V> distinct;
  std::vector<uint64_t> runs;
  SplitRuns(values, &distinct, &runs);
  return RunLength(runs, native(distinct), RiceK(Largest(runs), 31));
}

int FixedWidth(const std::vector<int64_t>& values, bool is_signed, bool is64) {
  // Starts at 1 because FixedStream stores the width less one, and a column of zeros would
  // otherwise need width 0.
  int width = 1;
  for (const int64_t value : values) {
    // Signed values need a sign bit on top. For -4 the complement is 3, two bits wide, so the
    // width is 3, just as for the value 3.
    const int needed = is_signed ? static_cast<int>(std::bit_width(static_cast<uint64_t>(value < 0 ? ~value : value))) + 1
                                 : static_cast<int>(std::bit_width(static_cast<uint64_t>(value)));
    width = std::max(width, needed);
  }
  return std::min(width, is64 ? 64 : 32);
}

// Makes a dry run over the values to choose both Rice parameters before Delta writes them. The
// loop has to follow the same steps as Delta. If the two drifted apart the parameters would still
// be recorded in the block, but one chosen too small could turn a large value into a huge row of
// unary bits.
std::string DeltaForm(const std::vector<int64_t>& values, const std::vector<int32_t>& resets, int stride,
                      bool continue_flag, bool is_signed, bool is64) {
  DeltaColumn column;
  column.continue_flag = continue_flag;
  column.stride = stride;
  column.reset_points = resets;
  column.values = values;
  column.is_signed = is_signed;
  // Walk the chains as the reader will, for the largest whole value and
  // difference.
  uint64_t largest_first = 0, largest_delta = 0;
  // The zeros are never used as a base: each component is written whole, and stored, before its
  // first difference.
  std::vector<int64_t> previous(static_cast<std::size_t>(stride));
  std::size_t cursor = 0;
  int chain = 0;
  for (std::size_t index = 0; index < values.size(); ++index) {
    if (cursor < resets.size() && resets[cursor] == static_cast<int32_t>(index)) {
      ++cursor;
      if (!continue_flag) {
        chain = 0;
      }
    }
    const auto component = static_cast<std::size_t>(chain % stride);
    if (chain < stride) {
      largest_first = std::max(largest_first, Magnitude(values[index], is_signed));
    } else {
      // The subtraction wraps exactly as in Delta, so the magnitude measured is the one that gets
      // written.
      const auto delta = static_cast<int64_t>(static_cast<uint64_t>(values[index]) - static_cast<uint64_t>(previous[component]));
      largest_delta = std::max(largest_delta, Magnitude(delta, true));
    }
    previous[component] = values[index];
    ++chain;
  }
  column.k_first = RiceK(largest_first, is64 ? 63 : 31);
  // The cap is 63 even for 32-bit fields, whose differences can need 33 bits.
  column.k_delta = RiceK(largest_delta, 63);
  return Delta(column);
}

std::string IntegerForm(const FieldDescriptor& field, int encoding, int stride, bool continue_flag,
                        const std::vector<int64_t>& values, const std::vector<int32_t>& resets) {
  const bool is_signed = IsSigned(field);
  const bool is64 = Is64(field);
  const FieldType type = field.type();
  switch (encoding) {
    case kRice:
    // Both encodings collapse runs first and differ only in how the distinct values are written.
    case kFixed: {
      std::vector<int64_t> distinct;
      std::vector<uint64_t> runs;
      SplitRuns(values, &distinct, &runs);
      std::string inner;
      if (encoding == kRice) {
        uint64_t largest = 0;
        for (const int64_t value : distinct) largest = std::max(largest, Magnitude(value, is_signed));
        inner = RiceStream(RiceK(largest, is64 ? 63 : 31), distinct, is_signed);
      } else {
        inner = FixedStream(FixedWidth(distinct, is_signed, is64), distinct);
      }
      return RunLength(runs, inner, RiceK(Largest(runs), 31));
    }
    // The delta form has no run-length wrapper, since the reset points index the full list of
    // values.
    case kDelta:
      return DeltaForm(values, resets, stride, continue_flag, is_signed, is64);
    default:
      // Native and dictionary forms share this path. The values are held as int64_t, so the field
      // type is needed to choose their byte form.
      return NativeForm(encoding, values, [type](const std::vector<int64_t>& part) { return NativeInts(type, part); });
  }
}

// Value `index` of a repeated field, or the value of a singular one (index -1).
template <typename V>
V ValueAt(const Reflection& r, const Message& m, const FieldDescriptor& f, int index) {
  const bool repeated = index >= 0;
  if constexpr (std::is_same_v<V, float>) {
    return repeated ? r.GetRepeatedFloat(m, &f, index) : r.GetFloat(m, &f);
  } else if constexpr (std::is_same_v<V, double>) {
    return repeated ? r.GetRepeatedDouble(m, &f, index) : r.GetDouble(m, &f);
  } else if constexpr (std::is_same_v<V, bool>) {
    return repeated ? r.GetRepeatedBool(m, &f, index) : r.GetBool(m, &f);
  } else if constexpr (std::is_same_v<V, std::string>) {
    return repeated ? r.GetRepeatedString(m, &f, index) : r.GetString(m, &f);
  } else {
    switch (f.cpp_type()) {
      case FieldDescriptor::CPPTYPE_INT32:
        return repeated ? r.GetRepeatedInt32(m, &f, index) : r.GetInt32(m, &f);
      case FieldDescriptor::CPPTYPE_INT64:
        return repeated ? r.GetRepeatedInt64(m, &f, index) : r.GetInt64(m, &f);
      case FieldDescriptor::CPPTYPE_UINT32:
        return repeated ? r.GetRepeatedUInt32(m, &f, index) : r.GetUInt32(m, &f);
      case FieldDescriptor::CPPTYPE_UINT64:
        // A value above INT64_MAX turns negative here; its bits are unchanged and the later casts
        // to unsigned restore it.
        return static_cast<int64_t>(repeated ? r.GetRepeatedUInt64(m, &f, index) : r.GetUInt64(m, &f));
      default:  // enum: the number as an unsigned 32-bit value
        return static_cast<uint32_t>(repeated ? r.GetRepeatedEnumValue(m, &f, index) : r.GetEnumValue(m, &f));
    }
  }
}

// The values of `field` that the counts give each parent, in column order.
template <typename V>
std::vector<V> Gather(const FieldDescriptor& field, const std::vector<const Message*>& parents,
                      const std::vector<uint64_t>& counts) {
  std::vector<V> values;
  for (std::size_t i = 0; i < parents.size(); ++i) {
    for (uint64_t j = 0; j < counts[i]; ++j) {
      // A singular field with count 1 is read even if unset, which yields its default.
      const int index = field.is_repeated() ? static_cast<int>(j) : -1;
      values.push_back(ValueAt<V>(*parents[i]->GetReflection(), *parents[i], field, index));
    }
  }
  return values;
}

// A native stream of fixed-size numbers.
template <typename V>
std::string NativeNumbers(const std::vector<V>& values, std::string (*one)(V)) {
  std::string out;
  for (const V value : values) {
    out += one(value);
  }
  return out;
}
}  // namespace

bool PackedTreeWriter::Encodable(const FieldDescriptor& field, int encoding) {
  if (field.cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
    // For a message field the encoding plays no part; only the group form is refused.
    return field.type() == FieldDescriptor::TYPE_MESSAGE;
  }
  if (encoding < kNative || encoding > kDictionary) {
    return false;
  }
  // Differences are defined only for integers and enums, so kDelta is refused for the other scalar
  // types.
  return encoding != kDelta || IsInteger(field);
}

bool PackedTreeWriter::Encodable(const FieldDescriptor& field) {
  return Encodable(field, field.options().GetExtension(mervane::fieldOptions).encoding());
}

// The hook has the first word; when it is absent or returns nothing, the option in the schema
// decides.
int PackedTreeWriter::EncodingOf(const FieldDescriptor& field) const {
  if (hooks_.encoding) {
    if (const std::optional<int> forced = hooks_.encoding(field)) {
      return *forced;
    }
  }
  return field.options().GetExtension(mervane::fieldOptions).encoding();
}

std::string PackedTreeWriter::Write(const Message& root) const {
  // The root forms a level with a single parent and has no reset points from above.
  return WriteLevel({&root}, {});
}

std::string PackedTreeWriter::WriteLevel(const Parents& parents, const std::vector<int32_t>& enclosing_resets) const {
  std::vector<const FieldDescriptor*> fields;
  // Parents all share one message type, so the first one speaks for them. The list cannot be
  // empty: WriteColumn drops a column without children before it recurses.
  const google::protobuf::Descriptor* type = parents.front()->GetDescriptor();
  for (int i = 0; i < type->field_count(); ++i) {
    fields.push_back(type->field(i));
  }
  // Level needs ascending field numbers, while descriptors list fields in order of declaration.
  std::sort(fields.begin(), fields.end(),
            [](const FieldDescriptor* a, const FieldDescriptor* b) { return a->number() < b->number(); });
  std::vector<std::pair<int, std::string>> columns;
  for (const FieldDescriptor* field : fields) {
    if (std::optional<std::string> column = WriteColumn(*field, parents, enclosing_resets)) {
      // The hook gets the column before Level adds the length prefix, so the prefix fits whatever
      // the hook leaves in it.
      if (hooks_.column) {
        hooks_.column(*field, &*column);
      }
      columns.emplace_back(field->number(), std::move(*column));
    }
  }
  return Level(columns);
}

std::optional<std::string> PackedTreeWriter::WriteColumn(const FieldDescriptor& field, const Parents& parents,
                                                         const std::vector<int32_t>& enclosing_resets) const {
  if (field.type() == FieldDescriptor::TYPE_GROUP) {
    return std::nullopt;
  }
  if (field.cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE && !Encodable(field, EncodingOf(field))) {
    // Nothing is lost when every value is the default: the column stays out.
    for (const Message* parent : parents) {
      const Reflection& reflection = *parent->GetReflection();
      if (field.is_repeated() ? reflection.FieldSize(*parent, &field) > 0 : reflection.HasField(*parent, &field)) {
        throw std::invalid_argument("no packed form for the values of " + field.full_name());
      }
    }
    return std::nullopt;
  }
  // Other singular fields carry no counts in the column: they have exactly one value for each
  // parent.
  const bool by_counts = field.is_repeated() || field.cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE ||
                         field.containing_oneof() != nullptr;
  std::vector<uint64_t> counts;
  uint64_t total = 0;
  bool any_set = false;
  for (const Message* parent : parents) {
    const Reflection& reflection = *parent->GetReflection();
    const bool has = field.is_repeated() ? reflection.FieldSize(*parent, &field) > 0
                                         : !field.has_presence() || reflection.HasField(*parent, &field);
    any_set = any_set || has;
    // For an optional int32 set in one of three parents the counts are 1, 1, 1 and the unset two
    // are written as defaults. Inside a oneof the counts would be 1 for the set parent and 0 for
    // the others.
    const uint64_t count = field.is_repeated() ? static_cast<uint64_t>(reflection.FieldSize(*parent, &field))
                                               : by_counts ? (has ? 1 : 0) : 1;
    counts.push_back(count);
    total += count;
  }
  // any_set is needed as well, because a plain singular field has a nonzero total even when no
  // parent sets it.
  if (total == 0 || !any_set) {
    return std::nullopt;
  }

  bool one_per_parent = true;
  std::string column = by_counts ? WriteMapping(counts, &one_per_parent) : std::string();

  // Where delta chains restart in this column, by the reader's rules.
  std::vector<int32_t> resets;
  if (field.is_repeated()) {
    uint64_t first = 0;
    for (const uint64_t count : counts) {
      // Each parent with values starts a new chain: counts 2, 0, 3 give resets 0 and 2. An empty
      // parent adds none, which keeps the points strictly ascending.
      if (count > 0) resets.push_back(static_cast<int32_t>(first));
      first += count;
    }
  } else if (one_per_parent) {
    // With one child for each parent the indexes are the same on both levels, so the points pass
    // through unchanged.
    resets = enclosing_resets;
  } else {
    // Parent indexes are turned into child indexes here. A reset at a parent without a child waits
    // for the next child: resets 0 and 2 with counts 1, 0, 0, 1 give 0 and 1. Several resets
    // waiting at once merge into one.
    std::size_t next = 0;
    bool pending = false;
    uint64_t first = 0;
    for (std::size_t i = 0; i < counts.size(); ++i) {
      if (next < enclosing_resets.size() && enclosing_resets[next] == static_cast<int32_t>(i)) {
        ++next;
        pending = true;
      }
      if (pending && counts[i] > 0) {
        resets.push_back(static_cast<int32_t>(first));
        pending = false;
      }
      first += counts[i];
    }
  }

  if (field.cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
    // Children are collected in parent order, the order in which the mapping counts them; a reader
    // could not match them to parents otherwise.
    Parents children;
    for (std::size_t i = 0; i < parents.size(); ++i) {
      const Reflection& reflection = *parents[i]->GetReflection();
      for (uint64_t j = 0; j < counts[i]; ++j) {
        children.push_back(field.is_repeated()
                               ? &reflection.GetRepeatedMessage(*parents[i], &field, static_cast<int>(j))
                               : &reflection.GetMessage(*parents[i], &field));
      }
    }
    return column + WriteLevel(children, resets);
  }
  return column + WriteValues(field, parents, counts, resets);
}

// Writes the child counts and reports through one_per_parent whether WriteColumn may pass its
// reset points on unchanged.
std::string PackedTreeWriter::WriteMapping(const std::vector<uint64_t>& counts, bool* one_per_parent) const {
  // A single parent needs only the bare count, whatever mapping mode the hooks ask for.
  if (counts.size() == 1) {
    *one_per_parent = counts[0] == 1;
    return MappingCount(counts[0]);
  }
  const bool all_one = std::all_of(counts.begin(), counts.end(), [](uint64_t count) { return count == 1; });
  std::vector<std::pair<uint64_t, uint64_t>> pairs;
  // Equal neighbours collapse into (run, count) pairs, where the run includes the first one:
  // counts 2, 2, 0 give (2, 2) and (1, 0).
  for (const uint64_t count : counts) {
    if (!pairs.empty() && pairs.back().second == count) {
      ++pairs.back().first;
    } else {
      pairs.emplace_back(1, count);
    }
  }
  uint64_t longest_run = 0, largest_count = 0;
  for (const auto& [run, count] : pairs) {
    longest_run = std::max(longest_run, run);
    largest_count = std::max(largest_count, count);
  }
  const std::string plain = MappingPlain(RiceK(largest_count, 31), counts);
  const std::string runs = MappingRuns(RiceK(longest_run, 31), RiceK(largest_count, 31), pairs);
  *one_per_parent = false;
  // The forced modes leave one_per_parent false even when each count is 1. WriteColumn then
  // converts the reset points one by one and ends up with the same indexes.
  switch (hooks_.mapping) {
    case MappingMode::kPlainCounts:
      return plain;
    case MappingMode::kRunPairs:
      return runs;
    default:
      if (all_one) {
        *one_per_parent = true;
        return MappingEmptyBlock();
      }
      // The shorter form wins, and a tie goes to plain counts.
      return runs.size() < plain.size() ? runs : plain;
  }
}

std::string PackedTreeWriter::WriteValues(const FieldDescriptor& field, const Parents& parents,
                                          const std::vector<uint64_t>& counts,
                                          const std::vector<int32_t>& resets) const {
  const int encoding = EncodingOf(field);
  const auto& options = field.options().GetExtension(mervane::fieldOptions);
  // The stride comes from the schema even when a hook forces the encoding. Zero is raised to 1,
  // because the delta code divides by it.
  const int stride = static_cast<int>(std::max<uint32_t>(options.delta_stride(), 1));
  switch (field.cpp_type()) {
    case FieldDescriptor::CPPTYPE_FLOAT:
      return NativeForm(encoding, Gather<float>(field, parents, counts),
                        [](const std::vector<float>& part) { return NativeNumbers(part, &NativeFloat); });
    case FieldDescriptor::CPPTYPE_DOUBLE:
      return NativeForm(encoding, Gather<double>(field, parents, counts),
                        [](const std::vector<double>& part) { return NativeNumbers(part, &NativeDouble); });
    case FieldDescriptor::CPPTYPE_BOOL:
      return NativeForm(encoding, Gather<bool>(field, parents, counts),
                        [](const std::vector<bool>& part) { return BoolStream(part); });
    case FieldDescriptor::CPPTYPE_STRING: {
      // String and bytes fields share one C++ type, but only string fields are compressed.
      // Compression covers just the entries or distinct values; run lengths and indexes stay
      // outside it.
      const bool deflate = field.type() == FieldDescriptor::TYPE_STRING;
      return NativeForm(encoding, Gather<std::string>(field, parents, counts),
                        [deflate](const std::vector<std::string>& part) {
                          return deflate ? Deflated(NativeStrings(part)) : NativeStrings(part);
                        });
    }
    default:
      // Integers and enums end up here. Message fields do not, since WriteColumn has already
      // recursed for them.
      return IntegerForm(field, encoding, stride, hooks_.delta_continue, Gather<int64_t>(field, parents, counts),
                         resets);
  }
}

}  // namespace tesk::test
