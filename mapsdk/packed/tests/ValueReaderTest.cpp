/*
 * Checks that the packed column readers give back the values that were written, whether asked for
 * one value, a batch or a whole run, and that malformed columns fail. Table-driven tests encode a
 * column, put it in a level with that single field and read it back as strings through
 * ColumnValues; others drive a reader class directly over an OffsetBytes stream. There the order
 * is fixed: Init on the stream, then Next or Read, then AtEnd. Reading uses up the stream, so each
 * pass starts with a new stream and a new reader.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "mapsdk/packed/AggregatedMessageReader.h"
#include "mapsdk/packed/DeltaRiceValuesFieldReader.h"
#include "mapsdk/packed/FixedAutoValuesFieldReader.h"
#include "mapsdk/packed/MappedValueReader.h"
#include "mapsdk/packed/RiceValuesFieldReader.h"
#include "mapsdk/packed/tests/ColumnValues.h"
#include "mapsdk/packed/tests/OffsetBytes.h"
#include "mapsdk/packed/tests/TestSchemas.h"
#include "tests/support/PackedBitWriter.h"
#include "tests/support/PackedColumns.h"

namespace mervane::internal {
namespace {
using google::protobuf::FieldDescriptor;
using testing::OffsetBytes;
using testing::TestSchemas;
using namespace testing;
using namespace tesk::test::packed;
using Values = std::optional<std::vector<std::string>>;

// count and stream are set independently, so a case can promise more values than its stream holds;
// "too few values" announces 2 and encodes 1.
struct ColumnCase {
  const char* what;
  int field;
  uint64_t count;       // values the mapping gives the one parent
  std::string stream;   // the column after its mapping
  Values expected;      // nullopt: the column must fail
};

// k_delta has to suit the largest difference, because a Rice code writes the quotient by 2^k in
// unary. The step from 101 to 4000000000 would need many millions of bits at the default of 2, so
// that case passes 31. The reset points are left as DeltaColumn sets them.
DeltaColumn DeltaOf(std::vector<int64_t> values, int stride, bool is_signed, int k_delta = 2) {
  DeltaColumn column;
  column.k_delta = k_delta;
  column.values = std::move(values);
  column.stride = stride;
  column.is_signed = is_signed;
  column.k_first = 8;
  return column;
}

// Both the single-value test and the batch test run this table, so a new case is covered by both.
std::vector<ColumnCase> ColumnCases() {
  // The two extremes in one delta chain make the difference overflow int64, so the stride 2 case
  // passes only if the sum wraps back to the value written.
  constexpr auto kI64Min = std::numeric_limits<int64_t>::min();
  constexpr auto kI64Max = std::numeric_limits<int64_t>::max();
  // Kept in a variable because the two inflation failures need its exact size: they declare one
  // byte less and one byte more than the data really inflates to.
  const std::string strings = NativeStrings({"", "ab", "xyz"});
  // A run entry counts the extra repeats of its value, and values past the last entry stand once.
  // With [2, 0] over 5, 6, 7, the 5 comes 1 + 2 times, the 6 once and the 7 once, which makes the
  // count of 5. Dictionary indexes start at 0, so with two entries index 2 must fail. A signed
  // fixed-width value is sign-extended: 7 in 3 bits is 111 and reads as -1. The Rice value 2^62 +
  // 3 with k = 60 has quotient 4 and remainder 3.
  return {
      {"runs [2, 0] over a, b, c", kU32Native, 5, RunLength({2, 0}, NativeInts(FieldDescriptor::TYPE_UINT32, {5, 6, 7})),
       Values{{"5", "5", "5", "6", "7"}}},
      {"empty run block", kU32Native, 3, RunLength({}, NativeInts(FieldDescriptor::TYPE_UINT32, {5, 6, 7})),
       Values{{"5", "6", "7"}}},
      {"an eleven-byte varint", kU32Native, 1, RunLength({}, std::string(10, '\xff') + "\x01"), std::nullopt},
      {"too few values", kU32Native, 2, RunLength({}, NativeInts(FieldDescriptor::TYPE_UINT32, {5})), std::nullopt},
      {"int32 as ten-byte varints", kI32Native, 3,
       RunLength({}, NativeInts(FieldDescriptor::TYPE_INT32, {-5, INT32_MAX, INT32_MIN})),
       Values{{"-5", "2147483647", "-2147483648"}}},
      {"signed Rice", kS32Rice, 4, RunLength({1}, RiceStream(3, {-9, 0, 12}, true)), Values{{"-9", "-9", "0", "12"}}},
      {"fixed32 at full width", kF32Fixed, 2, RunLength({}, FixedStream(32, {0xFFFFFFFF, 7})),
       Values{{"4294967295", "7"}}},
      {"int32 at a width of 3", kI32Fixed, 2, RunLength({}, FixedStream(3, {7, 3})), Values{{"-1", "3"}}},
      {"uint32 width above 32", kU32Fixed, 1, RunLength({}, FixedStream(33, {1})), std::nullopt},
      {"sfixed32", kSf32Native, 2, RunLength({}, NativeInts(FieldDescriptor::TYPE_SFIXED32, {-1, 5})),
       Values{{"-1", "5"}}},
      {"uint64 Rice with k = 60", kU64Rice, 2, RunLength({}, RiceStream(60, {(int64_t{1} << 62) + 3, 0}, false)),
       Values{{"4611686018427387907", "0"}}},
      {"int64 at a width of 64", kI64Fixed, 2, RunLength({}, FixedStream(64, {kI64Min, -1})),
       Values{{"-9223372036854775808", "-1"}}},
      {"sint64", kS64Native, 3, RunLength({}, NativeInts(FieldDescriptor::TYPE_SINT64, {kI64Min, -1, kI64Max})),
       Values{{"-9223372036854775808", "-1", "9223372036854775807"}}},
      {"fixed64", kF64Native, 1, RunLength({}, NativeInts(FieldDescriptor::TYPE_FIXED64, {-1})),
       Values{{"18446744073709551615"}}},
      {"sfixed64", kSf64Native, 1, RunLength({}, NativeInts(FieldDescriptor::TYPE_SFIXED64, {-2})), Values{{"-2"}}},
      {"float under Rice is native", kFloatRice, 2, RunLength({}, NativeFloat(1.5f) + NativeFloat(-0.25f)),
       Values{{"1.5", "-0.25"}}},
      {"double dictionary", kDoubleDictionary, 3, Dictionary(NativeDouble(2.5) + NativeDouble(-1), {1, 0, 1}),
       Values{{"-1", "2.5", "-1"}}},
      {"bool", kBoolNative, 4, RunLength({1}, BoolStream({true, false, true})),
       Values{{"true", "true", "false", "true"}}},
      {"bool under fixed width reads as native", kBoolFixed, 4, RunLength({1}, BoolStream({true, false, true})),
       Values{{"true", "true", "false", "true"}}},
      {"string inflated first", kStringNative, 4, RunLength({0, 1}, Deflated(strings)),
       Values{{"", "ab", "ab", "xyz"}}},
      {"string inflating to U + 1", kStringNative, 3,
       RunLength({}, Deflated(strings, static_cast<int64_t>(strings.size()) - 1)), std::nullopt},
      {"string inflating to U - 1", kStringNative, 3,
       RunLength({}, Deflated(strings, static_cast<int64_t>(strings.size()) + 1)), std::nullopt},
      {"bytes never inflated", kBytesNative, 2, RunLength({}, NativeStrings({"ab", "\x78\x9c"})),
       Values{{"ab", "\x78\x9c"}}},
      {"string dictionary in a deflated stream", kStringDictionary, 3, Dictionary(Deflated(NativeStrings({"n", "s"})), {1, 1, 0}),
       Values{{"s", "s", "n"}}},
      {"uint32 dictionary", kU32Dictionary, 3, Dictionary(NativeInts(FieldDescriptor::TYPE_UINT32, {10, 20, 30}), {2, 0, 1}),
       Values{{"30", "10", "20"}}},
      {"dictionary index equal to D", kU32Dictionary, 2, Dictionary(NativeInts(FieldDescriptor::TYPE_UINT32, {10, 20}), {0, 2}),
       std::nullopt},
      {"dictionary entry cut at D", kU32Dictionary, 1, Dictionary(NativeInts(FieldDescriptor::TYPE_FIXED32, {300}).substr(0, 1) + "\x82", {0}),
       std::nullopt},
      {"bool dictionary", kBoolDictionary, 3, Dictionary(BoolStream({false, true}), {1, 1, 0}),
       Values{{"true", "true", "false"}}},
      {"uint32 delta wraps", kU32Delta, 4, Delta(DeltaOf({100, 103, 101, 4000000000}, 1, false, 31)),
       Values{{"100", "103", "101", "4000000000"}}},
      {"int64 delta with stride 2", kI64DeltaStride2, 5, Delta(DeltaOf({-5, 7, kI64Max, 9, kI64Min}, 2, true, 63)),
       Values{{"-5", "7", "9223372036854775807", "9", "-9223372036854775808"}}},
      {"enum under Rice", kEnumRice, 3, RunLength({}, RiceStream(1, {0, 3, 70000}, false)), Values{{"0", "3", "70000"}}},
      {"delta with stride 0", kU32DeltaStride0, 1, Delta(DeltaOf({1}, 1, false)), std::nullopt},
  };
}

TEST(ValueReaderTest, ColumnsOfEveryForm) {
  const auto* type = TestSchemas::Get().Values();
  // The descriptor is null when the test schema did not build; stopping here avoids reading
  // columns without a type.
  ASSERT_NE(type, nullptr);
  for (const auto& column : ColumnCases()) {
    SCOPED_TRACE(column.what);
    // The mapping comes first in the column and the value stream follows directly, so the count is
    // what tells the reader how many values to expect.
    const std::string level = Level({{column.field, MappingCount(column.count) + column.stream}});
    ::testing::internal::CaptureStderr();
    // Stderr is captured around the read and dropped, so warnings from cases that must fail do not
    // clutter the test output.
    const Values values = ColumnValues(type, column.field, level);
    ::testing::internal::GetCapturedStderr();
    // Comparing optionals checks the outcome as well as the values: a failed read differs from an
    // empty list.
    EXPECT_EQ(values, column.expected);
  }
}

// Read of a batch gives what as many Next calls give, at any batch size, and
// fails where they fail.
TEST(ValueReaderTest, BatchesReadWhatSingleValuesRead) {
  const auto* type = TestSchemas::Get().Values();
  ASSERT_NE(type, nullptr);
  for (const auto& column : ColumnCases()) {
    const std::string level = Level({{column.field, MappingCount(column.count) + column.stream}});
    // The largest case has 5 values, so 64 asks for more than any column holds, while 2 and 3
    // split columns inside runs and delta chains.
    for (const int batch : {1, 2, 3, 64}) {
      SCOPED_TRACE(std::string(column.what) + ", batches of " + std::to_string(batch));
      ::testing::internal::CaptureStderr();
      const Values values = ColumnValues(type, column.field, level, batch);
      ::testing::internal::GetCapturedStderr();
      EXPECT_EQ(values, column.expected);
    }
  }
}

// Long columns cross the bit buffer's refills, the run-length reader's
// batches of distinct values and many delta reset points.
TEST(ValueReaderTest, LongColumnsReadTheSameInBatches) {
  // The output of mt19937 for a given seed is fixed by the standard, so a failure can be repeated.
  // Using % rather than a library distribution keeps the data the same across standard libraries.
  std::mt19937 random(17);
  std::vector<uint64_t> runs;
  std::vector<int64_t> distinct;
  int64_t run_total = 0;
  for (int i = 0; i < 700; ++i) {
    // About two thirds of the entries are 0, so single values and runs of up to 40 alternate
    // irregularly.
    runs.push_back(random() % 3 == 0 ? random() % 40 : 0);
    distinct.push_back(static_cast<int64_t>(random() % 100000));
    // An entry of 0 still stands for one value and an entry of 39 for 40, hence the 1. The total
    // must match what the runs expand to, since it becomes the mapping's count.
    run_total += 1 + static_cast<int64_t>(runs.back());
  }
  // Values past the runs stand once.
  for (int i = 0; i < 50; ++i) {
    distinct.push_back(static_cast<int64_t>(random() % 7));
    ++run_total;
  }
  DeltaColumn delta;
  delta.stride = 2;
  delta.k_first = 20;
  // A small k against differences of up to a million gives long unary quotients: a difference of
  // 300000 already has a quotient of at least 18750.
  delta.k_delta = 4;
  delta.is_signed = true;
  // Each pass adds one value for each of the two interleaved chains, so the reset points fall on
  // multiples of the stride. Index 0 is always one, as the first values have no predecessor.
  for (int32_t i = 0; i < 3000; i += 2) {
    if (i == 0 || random() % 5 == 0) {
      delta.reset_points.push_back(i);
    }
    delta.values.push_back(static_cast<int64_t>(random() % 1000000) - 500000);
    delta.values.push_back(static_cast<int64_t>(random() % 1000000) - 500000);
  }
  // The dictionary below has three entries, so % 3 keeps the indexes in range.
  std::vector<uint64_t> indexes;
  for (int i = 0; i < 2000; ++i) {
    indexes.push_back(random() % 3);
  }
  // There is no expected list here; reading one value at a time serves as the reference. The fixed
  // width of 17 bits is enough because the values stay below 100000 and 2^17 is 131072.
  const struct {
    const char* what;
    int field;
    int64_t count;
    std::string stream;
  } cases[] = {
      {"runs over Rice values", kU64Rice, run_total, RunLength(runs, RiceStream(9, distinct, false), 3)},
      {"runs over fixed-width values", kU32Fixed, run_total, RunLength(runs, FixedStream(17, distinct), 3)},
      {"dictionary", kU32Dictionary, static_cast<int64_t>(indexes.size()),
       Dictionary(NativeInts(FieldDescriptor::TYPE_UINT32, {7, 70000, 0}), indexes, 1)},
  };
  const auto* type = TestSchemas::Get().Values();
  for (const auto& column : cases) {
    SCOPED_TRACE(column.what);
    const std::string level =
        Level({{column.field, MappingCount(static_cast<uint64_t>(column.count)) + column.stream}});
    const Values one_by_one = ColumnValues(type, column.field, level);
    // Without this check and the next, a column that failed in every mode would compare equal to
    // itself and pass.
    ASSERT_TRUE(one_by_one.has_value());
    ASSERT_EQ(one_by_one->size(), static_cast<std::size_t>(column.count));
    // 100000 exceeds every column here: the runs give at most 700 * 40 + 50 = 28050 values.
    for (const int batch : {5, 63, 256, 100000}) {
      EXPECT_EQ(ColumnValues(type, column.field, level, batch), one_by_one) << "batches of " << batch;
    }
  }
  // Chains restarting at many points, against the values written.
  const OffsetBytes bytes(Delta(delta), 1);
  const auto total = static_cast<int>(delta.values.size());
  for (const int batch : {1, 7, 256, total}) {
    SCOPED_TRACE("delta in batches of " + std::to_string(batch));
    // The bytes are shared between the passes, but the stream position and the reader's chain
    // state are not, so both are created anew for each batch size.
    auto stream = bytes.Stream();
    DeltaRiceValuesFieldReader<int64_t> reader(delta.reset_points, delta.stride);
    ASSERT_TRUE(reader.Init(&stream, bytes.size()));
    std::vector<int64_t> read(delta.values.size());
    for (int first = 0; first < total; first += batch) {
      // The last batch is cut to what is left: of 3000 values in batches of 7, the final read
      // starts at 2996 and takes 4.
      ASSERT_TRUE(reader.Read(read.data() + first, std::min(batch, total - first)));
    }
    EXPECT_EQ(read, delta.values);
    EXPECT_TRUE(reader.AtEnd());
  }
}

// A run-length column read in chunks, each offered to ReadRepeated first and
// read with Read where that does not know it; nullopt where either fails.
std::optional<std::vector<std::string>> ReadOfferingRuns(const std::string& level, int field,
                                                         const std::vector<int>& chunks, int* repeated_reads) {
  AggregatedMessageReader reader(level.data(), static_cast<int>(level.size()), TestSchemas::Get().Values());
  std::unique_ptr<ValueReader<uint32_t>> values;
  // The reader must stand on the field before a value reader can be created for it; || keeps that
  // order and stops at the first failure.
  if (!reader.AdvanceToField(field) || !reader.CreateValueReader(&values)) {
    return std::nullopt;
  }
  std::vector<std::string> out;
  for (const int chunk : chunks) {
    uint32_t value = 0;
    // ReadRepeated has three outcomes, and kUnknown is not a failure. It must leave the position
    // unchanged, because the same chunk is then read again with Read; had it consumed anything,
    // the output would differ from the reference.
    switch (values->ReadRepeated(&value, chunk)) {
      case ValueReader<uint32_t>::Repeated::kFailed:
        return std::nullopt;
      case ValueReader<uint32_t>::Repeated::kRead:
        // Added to, not reset, so the caller has to start the counter at 0.
        ++*repeated_reads;
        out.insert(out.end(), static_cast<std::size_t>(chunk), std::to_string(value));
        break;
      case ValueReader<uint32_t>::Repeated::kUnknown: {
        std::vector<uint32_t> read(static_cast<std::size_t>(chunk));
        if (!values->Read(read.data(), chunk)) {
          return std::nullopt;
        }
        for (const uint32_t v : read) {
          out.push_back(std::to_string(v));
        }
        break;
      }
    }
  }
  return out;
}

// Values that a single run gives whole come as one value, and the reader goes
// on from there as if it had read them one by one; a run whose value is
// missing fails as Read fails.
TEST(ValueReaderTest, RunsReadWholeGiveTheValuesReadOneByOne) {
  // Ten bytes with the continuation bit set and an eleventh to end them; a 64-bit varint has at
  // most ten bytes.
  const std::string bad_varint = std::string(10, '\xff') + "\x01";
  // The chunks of a case add up to its count. Runs [1, 8] over 1, 2 give two 1s and nine 2s.
  // Chunks of 3 and 8 count one repeated read: the 3 spans both values and goes to Read, which
  // leaves exactly eight 2s for the second chunk. Chunks of 1, 1 and 9 each stay within one run
  // and count three. Values past the runs do not count, not even for a chunk of one.
  const struct {
    const char* what;
    int field;
    int64_t count;
    std::string column;
    std::vector<int> chunks;
    int repeated_reads;  // chunks ReadRepeated must know
  } cases[] = {
      {"one run, whole", kU32Fixed, 100, RunLength({99}, FixedStream(5, {7})), {100}, 1},
      {"one run, in two parts", kU32Fixed, 100, RunLength({99}, FixedStream(5, {7})), {30, 70}, 2},
      {"runs, then values past the runs", kU32Fixed, 11, RunLength({4, 0, 2}, FixedStream(5, {1, 2, 3, 4, 5})),
       {5, 1, 3, 2}, 3},
      {"a part beyond what is left of a run", kU32Fixed, 10, RunLength({5, 3}, FixedStream(5, {1, 2})), {4, 6}, 1},
      {"a part beyond the next run, then the rest of it", kU32Fixed, 11, RunLength({1, 8}, FixedStream(5, {1, 2})),
       {3, 8}, 1},
      {"parts within runs", kU32Fixed, 11, RunLength({1, 8}, FixedStream(5, {1, 2})), {1, 1, 9}, 3},
      {"no runs", kU32Fixed, 3, RunLength({}, FixedStream(5, {1, 2, 3})), {2, 1}, 0},
      {"a run's value that cannot be read", kU32Native, 10, RunLength({9}, bad_varint), {10}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string level = Level({{c.field, MappingCount(static_cast<uint64_t>(c.count)) + c.column}});
    int repeated_reads = 0;
    ::testing::internal::CaptureStderr();
    const Values one_by_one = ColumnValues(TestSchemas::Get().Values(), c.field, level);
    const Values offered = ReadOfferingRuns(level, c.field, c.chunks, &repeated_reads);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(offered, one_by_one);
    // The field number stands in for "readable" here: the failing case is the one that uses
    // kU32Native. A new failing case on kU32Fixed, or a good one on another field, would need a
    // different check.
    EXPECT_EQ(offered.has_value(), c.field == kU32Fixed) << "only the unreadable run fails";
    // An exact count, so a reader that fell back to Read for a whole run would fail even though
    // its values are right.
    EXPECT_EQ(repeated_reads, c.repeated_reads);
  }
}

// Streams of small codes and narrow values, most of them read from the bit
// buffer a group at a time, and delta chains of one component, against the
// values written, in batches of any size and up to the block's last bit.
TEST(ValueReaderTest, GroupedAndBranchFreeReadsGiveTheWrittenValues) {
  std::mt19937 random(23);
  // Returns an empty vector when Init or a read fails. That cannot be taken for a result, since
  // every total used below is at least 1. The bytes and the stream are local, so the reader must
  // not be used after the call.
  const auto read_all = [](ValueReader<uint32_t>& reader, const std::string& block, int total, int batch) {
    OffsetBytes bytes(block, 3);
    auto stream = bytes.Stream();
    std::vector<uint32_t> read(static_cast<std::size_t>(total));
    if (!reader.Init(&stream, bytes.size())) {
      return std::vector<uint32_t>{};
    }
    for (int first = 0; first < total; first += batch) {
      if (!reader.Read(read.data() + first, std::min(batch, total - first))) {
        return std::vector<uint32_t>{};
      }
    }
    // Reaching the end shows that the reader used exactly the written bits, which correct values
    // alone would not prove.
    EXPECT_TRUE(reader.AtEnd());
    return read;
  };
  for (const int total : {1, 47, 48, 49, 1000}) {
    // With 0 bits a Rice code is all quotient. The fixed-width header stores the width minus 1 and
    // cannot express 0, so the fixed stream uses at least 1 bit.
    for (const int bits : {0, 1, 3, 15, 16, 17}) {
      // Rice codes with k = bits, now and then with a quotient.
      std::vector<int64_t> rice;
      std::vector<int64_t> fixed;
      for (int i = 0; i < total; ++i) {
        // About one value in seven may have a quotient of up to 6. With 3 bits the limit is then
        // 48, and 48 >> 3 is 6; otherwise the limit is 7 and the quotient is 0.
        const uint64_t largest = random() % 7 == 0 ? uint64_t{6} << bits : (uint64_t{1} << bits) - 1;
        rice.push_back(static_cast<int64_t>(random() % (largest + 1)));
        fixed.push_back(static_cast<int64_t>(random() % (uint64_t{1} << std::max(bits, 1))));
      }
      for (const int batch : {1, 7, 256, total}) {
        SCOPED_TRACE(std::to_string(total) + " values of " + std::to_string(bits) + " bits in batches of " +
                     std::to_string(batch));
        RiceValuesFieldReader<uint32_t> rice_reader;
        EXPECT_EQ(read_all(rice_reader, RiceStream(bits, rice, false), total, batch),
                  std::vector<uint32_t>(rice.begin(), rice.end()));
        FixedAutoValuesFieldReader<uint32_t> fixed_reader;
        EXPECT_EQ(read_all(fixed_reader, FixedStream(std::max(bits, 1), fixed), total, batch),
                  std::vector<uint32_t>(fixed.begin(), fixed.end()));
      }
    }
    // Chains of one component restarting at random points, with and without
    // the continue flag, unsigned and signed.
    for (const bool continuing : {false, true}) {
      DeltaColumn delta;
      delta.continue_flag = continuing;
      delta.k_first = 9;
      delta.k_delta = 3;
      for (int i = 0; i < total; ++i) {
        // With a stride of 1, any index can start a chain. The points are also recorded when the
        // continue flag is set.
        if (i == 0 || random() % 3 == 0) {
          delta.reset_points.push_back(i);
        }
        delta.values.push_back(static_cast<int64_t>(random() % 2000));
      }
      // Copied after the loop so that both columns share their reset points and parameters.
      // Subtracting 1000 moves 0 to 1999 down to -1000 to 999 and leaves each difference as it
      // was, so only the whole values at chain starts change.
      DeltaColumn signed_delta = delta;
      signed_delta.is_signed = true;
      for (int64_t& value : signed_delta.values) {
        value -= 1000;
      }
      for (const int batch : {1, 7, total}) {
        SCOPED_TRACE(std::to_string(total) + " delta values, continuing " + std::to_string(continuing) +
                     ", batches of " + std::to_string(batch));
        DeltaRiceValuesFieldReader<uint32_t> reader(delta.reset_points, 1);
        EXPECT_EQ(read_all(reader, Delta(delta), total, batch),
                  std::vector<uint32_t>(delta.values.begin(), delta.values.end()));
        // read_all accepts only readers of uint32_t, so the signed reader repeats its steps here,
        // at another alignment.
        OffsetBytes bytes(Delta(signed_delta), 2);
        auto stream = bytes.Stream();
        DeltaRiceValuesFieldReader<int32_t> signed_reader(signed_delta.reset_points, 1);
        ASSERT_TRUE(signed_reader.Init(&stream, bytes.size()));
        std::vector<int32_t> read(static_cast<std::size_t>(total));
        for (int first = 0; first < total; first += batch) {
          ASSERT_TRUE(signed_reader.Read(read.data() + first, std::min(batch, total - first)));
        }
        EXPECT_EQ(read, std::vector<int32_t>(signed_delta.values.begin(), signed_delta.values.end()));
      }
    }
  }
}

TEST(ValueReaderTest, DeltaOnAFloatFieldIsUnsupported) {
  // The stream holds a plain native float that could be read as such, so the failure comes from
  // the field's encoding and not from bad data.
  const std::string level = Level({{kFloatDelta, MappingCount(1) + NativeFloat(1)}});
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(ColumnValues(TestSchemas::Get().Values(), kFloatDelta, level), std::nullopt);
  // The comparison covers the whole captured text, so a second warning or a changed wording fails
  // the test.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "WARNING: Unsupported field type [float] or encoding for the requested C++ template type.\n");
}

TEST(ValueReaderTest, FactoryForAnotherValueTypeIsUnsupported) {
  const std::string level = Level({{kS64Native, MappingCount(1) + RunLength({}, NativeInts(FieldDescriptor::TYPE_SINT64, {1}))}});
  AggregatedMessageReader reader(level.data(), static_cast<int>(level.size()), TestSchemas::Get().Values());
  // The field exists and can be reached; what must fail is asking for 32-bit values from a sint64
  // field.
  ASSERT_TRUE(reader.AdvanceToField(kS64Native));
  std::unique_ptr<ValueReader<int32_t>> values;
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(reader.CreateValueReader(&values));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "WARNING: Unsupported field type [sint64] or encoding for the requested C++ template type.\n");
  // A refused request must leave the caller's pointer empty.
  EXPECT_EQ(values, nullptr);
}

TEST(ValueReaderTest, SignedFixedWidthWorkedBlockAtEveryAlignment) {
  // Header 1 spare bit, width − 1 = 2, then 111 and 011.
  for (int offset = 0; offset < 4; ++offset) {
    // From the lowest bit up, the two bytes split into 100, 010000, 111, 110 and 0: one spare bit,
    // a width of 2 + 1 = 3, then 7, which sign-extends to -1, then 3, and the spare bit.
    OffsetBytes bytes(std::string("\x11\x3E", 2), offset);
    auto stream = bytes.Stream();
    FixedAutoValuesFieldReader<int32_t> reader;
    ASSERT_TRUE(reader.Init(&stream, 2));
    int32_t value = 0;
    EXPECT_TRUE(reader.Next(&value));
    EXPECT_EQ(value, -1);
    EXPECT_TRUE(reader.Next(&value));
    EXPECT_EQ(value, 3);
    // One bit of the block is still unread at this point; the end is recognised only because the
    // header declares it spare.
    EXPECT_TRUE(reader.AtEnd());
  }
}

// Six values, stride 2, chains restarting at 0 and 4: values 0, 1, 4 and 5
// are whole, 2 and 3 differences. With the continue flag only 0 and 1 are.
TEST(ValueReaderTest, DeltaChainsRestartAtResetPoints) {
  const int k_first = 5, k_delta = 3;
  tesk::test::PackedBitWriter restarting;
  // The header is the continue flag followed by the two Rice parameters. The reset points are not
  // written here; the reader gets them from its constructor.
  restarting.Bit(false).Param6(k_first).Param6(k_delta);
  // With stride 2, a difference applies to the value two places back: 10 + 2 = 12 and 20 - 3 = 17.
  restarting.Rice(k_first, 10).Rice(k_first, 20).SignedRice(k_delta, 2).SignedRice(k_delta, -3);
  restarting.Rice(k_first, 30).Rice(k_first, 40);
  tesk::test::PackedBitWriter continuing;
  continuing.Bit(true).Param6(k_first).Param6(k_delta);
  continuing.Rice(k_first, 10).Rice(k_first, 20).SignedRice(k_delta, 2).SignedRice(k_delta, -3);
  // The chains carry on past index 4: 12 + 18 = 30 and 17 + 23 = 40, the same values that the
  // other block writes whole.
  continuing.SignedRice(k_delta, 18).SignedRice(k_delta, 23);

  for (const std::string& block : {restarting.Finish(), continuing.Finish()}) {
    OffsetBytes bytes(block, 0);
    auto stream = bytes.Stream();
    // Both blocks get the same reset points, so the flag in the block alone decides whether index
    // 4 starts from a whole value.
    DeltaRiceValuesFieldReader<uint32_t> reader({0, 4}, 2);
    ASSERT_TRUE(reader.Init(&stream, bytes.size()));
    std::vector<uint32_t> values(6);
    for (auto& value : values) {
      ASSERT_TRUE(reader.Next(&value));
    }
    EXPECT_EQ(values, (std::vector<uint32_t>{10, 20, 12, 17, 30, 40}));
    EXPECT_TRUE(reader.AtEnd());
  }
}

TEST(ValueReaderTest, EnumReaderKeepsTheNumber) {
  // With k = 31, 0x80000001 has quotient 1 and remainder 1, so the code reaches the top bit of the
  // 32-bit value.
  OffsetBytes bytes(RiceStream(31, {3, 0x80000001}, false), 0);
  auto stream = bytes.Stream();
  // The enum reader takes ownership of the uint32 reader and is used through the same Init and
  // Next calls.
  auto reader = MakeEnumValueReader(std::make_unique<RiceValuesFieldReader<uint32_t>>());
  ASSERT_TRUE(reader->Init(&stream, bytes.size()));
  EnumValue value;
  ASSERT_TRUE(reader->Next(&value));
  EXPECT_EQ(value.number, 3);
  ASSERT_TRUE(reader->Next(&value));
  // The bit pattern is kept, so the number comes out negative instead of being rejected or
  // replaced.
  EXPECT_EQ(value.number, static_cast<int32_t>(0x80000001u));
  // The block holds two values, so a third Next has to report failure.
  EXPECT_FALSE(reader->Next(&value));
}

}  // namespace
}  // namespace mervane::internal
