// Bytes from outside that no sound encoder writes: each must fail cleanly, at
// once, and without a large allocation.
#include <google/protobuf/dynamic_message.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mapsdk/packed/AggregatedMessageReader.h"
#include "mapsdk/packed/DecodeBudget.h"
#include "mapsdk/packed/DeflateValuesFieldReader.h"
#include "mapsdk/packed/ParseColumnarByReflection.h"
#include "mapsdk/packed/tests/ColumnValues.h"
#include "mapsdk/packed/tests/TestSchemas.h"
#include "tests/support/PackedColumns.h"
#include "tests/support/PackedLevelWalker.h"

// Under AddressSanitizer any single allocation above 256 MiB aborts the test
// program, so an input that asks for one cannot pass unnoticed.
extern "C" const char* __asan_default_options() {
  return "max_allocation_size_mb=256:allocator_may_return_null=0";
}

namespace mervane::internal {
namespace {
using google::protobuf::FieldDescriptor;
using testing::TestSchemas;
using namespace testing;
using namespace tesk::test::packed;

struct Walked {
  bool ok;
  std::string lines;
};

Walked Walk(const std::string& bytes, const google::protobuf::Descriptor* type) {
  ::testing::internal::CaptureStderr();
  AggregatedMessageReader reader(bytes.data(), static_cast<int>(bytes.size()), type);
  tesk::test::PackedLevelWalker walker;
  const bool ok = walker.Walk(&reader);
  return {ok, ::testing::internal::GetCapturedStderr()};
}

// Nests `depth` levels of Node, each the only child of the one above.
std::string NestedNodes(int depth) {
  std::string level = Level({{2, RunLength({}, Varint(1))}});
  for (int i = 0; i < depth; ++i) {
    level = Level({{1, MappingCount(1) + level}});
  }
  return level;
}

TEST(HostileInputTest, DeflatedSizeBeyondWhatZlibCanProduce) {
  std::string deflated = Deflated(NativeStrings({"0123456789"}));
  deflated = Varint(INT32_MAX) + deflated.substr(1, 10);
  const std::string level = Level({{kStringNative, MappingCount(1) + RunLength({}, deflated)}});
  EXPECT_EQ(ColumnValues(TestSchemas::Get().Values(), kStringNative, level), std::nullopt);

  // One byte more than 1032 times the 4 bytes that follow the size.
  DeflateValuesFieldReader reader;
  const std::string announced = Varint(DeflateValuesFieldReader::kMaxExpansion * 4 + 1) + "abcd";
  google::protobuf::io::CodedInputStream over_limit(reinterpret_cast<const uint8_t*>(announced.data()),
                                                    static_cast<int>(announced.size()));
  EXPECT_FALSE(reader.Init(&over_limit, static_cast<int>(announced.size())));
}

TEST(HostileInputTest, ColumnsThatFailTheirReader) {
  const struct {
    const char* what;
    int field;
    std::string body;
  } cases[] = {
      {"k = 40 on a 32-bit Rice column", kS32Rice, MappingCount(1) + RunLength({}, RiceStream(40, {1}, true))},
      {"k_first = 40 on a 32-bit delta column", kU32Delta, [] {
         DeltaColumn column;
         column.k_first = 40;
         column.values = {1};
         return MappingCount(1) + Delta(column);
       }()},
      {"stride 0", kU32DeltaStride0, MappingCount(1) + Delta(DeltaColumn{})},
      {"a run past 31 bits", kU32Native, MappingCount(2) + RunLength({uint64_t{1} << 31}, Varint(1), 31)},
      {"a column length past the level", kU32Native, MappingCount(1) + RunLength({}, "")},
  };
  for (const auto& column : cases) {
    SCOPED_TRACE(column.what);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(ColumnValues(TestSchemas::Get().Values(), column.field, Level({{column.field, column.body}})),
              std::nullopt);
    ::testing::internal::GetCapturedStderr();
  }
}

TEST(HostileInputTest, RunsPastTheParentsFailAtOnce) {
  // Three children whose list column claims a run of 2^40 parents.
  const std::string child = Level({{kChildList, MappingRuns(40, 0, {{uint64_t{1} << 40, 1}})}});
  const Walked walked = Walk(Level({{kChildren, MappingCount(3) + child}}), TestSchemas::Get().Level());
  EXPECT_TRUE(walked.ok);  // the field counts as absent
  EXPECT_EQ(walked.lines, "ERROR: Bad mapping, the number of counts doesn't match the number of parents.\n");
}

TEST(HostileInputTest, CountsPastTheElementBudget) {
  const std::string over_budget =
      "ERROR: Bad mapping, the counts exceed the number of values and children one decode may hold.\n";
  {
    // One count past the most any decode may hold, on a scalar column.
    const auto most = static_cast<uint64_t>(DecodeBudget::kMaxElements);
    const std::string level = Level({{kList, MappingCount(most + 1) + RunLength({}, RiceStream(0, {0}, false))}});
    const Walked walked = Walk(level, TestSchemas::Get().Level());
    EXPECT_FALSE(walked.ok);
    EXPECT_EQ(walked.lines, over_budget);
  }
  // Empty children, as many as the few bytes of their level pay for, and
  // one more.
  const google::protobuf::Descriptor* level = TestSchemas::Get().Level();
  const auto cost = static_cast<uint64_t>(AggregatedMessageReader::ChildCost(level->FindFieldByNumber(kChildren)->message_type()));
  const std::string child = Level({});
  const auto bytes_for = [&](uint64_t children) { return Level({{kChildren, MappingCount(children) + child}}); };
  const auto affordable = [&](uint64_t children) {
    return static_cast<uint64_t>(DecodeBudget::ForPayload(static_cast<int64_t>(bytes_for(children).size()))) / cost;
  };
  const uint64_t most = affordable(affordable(1));
  ASSERT_EQ(affordable(most), most);
  const Walked within = Walk(bytes_for(most), level);
  EXPECT_TRUE(within.ok) << within.lines;
  const Walked over = Walk(bytes_for(most + 1), level);
  EXPECT_FALSE(over.ok);
  EXPECT_EQ(over.lines, over_budget);
}

TEST(HostileInputTest, StringCopiesCountByTheirBytes) {
  // One value of a mebibyte in about a kilobyte of deflated bytes, copied by
  // every run or index of its column: a few copies fit the budget of the
  // payload, a thousand would be a gigabyte.
  const std::string value(std::size_t{1} << 20, 'v');
  const std::string deflated = Deflated(NativeStrings({value}));
  ASSERT_GT(value.size(), 1000 * (deflated.size() - 4));
  const struct {
    const char* what;
    int field;
    std::string (*column)(const std::string& deflated, uint64_t copies);
  } cases[] = {
      {"run-length", kStringNative,
       [](const std::string& inner, uint64_t copies) {
         return MappingCount(copies) + RunLength({copies - 1}, inner, 8);
       }},
      {"dictionary", kStringDictionary,
       [](const std::string& inner, uint64_t copies) {
         return MappingCount(copies) + Dictionary(inner, std::vector<uint64_t>(copies, 0), 0);
       }},
  };
  const google::protobuf::Descriptor* type = TestSchemas::Get().Values();
  google::protobuf::DynamicMessageFactory factory;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const uint64_t copies : {uint64_t{4}, uint64_t{1000}}) {
      SCOPED_TRACE(copies);
      const std::string payload = Level({{c.field, c.column(deflated, copies)}});
      std::unique_ptr<google::protobuf::Message> message(factory.GetPrototype(type)->New());
      DecodeBudget budget;
      ::testing::internal::CaptureStderr();
      const bool ok = ParseColumnarByReflection(message.get(), payload.data(), static_cast<int>(payload.size()),
                                                &factory, &budget);
      const std::string lines = ::testing::internal::GetCapturedStderr();
      const int64_t allowed = DecodeBudget::ForPayload(static_cast<int64_t>(payload.size()));
      EXPECT_LE(budget.Spent(), allowed);
      const auto* field = type->FindFieldByNumber(c.field);
      if (copies == 4) {
        EXPECT_TRUE(ok) << lines;
        ASSERT_EQ(message->GetReflection()->FieldSize(*message, field), 4);
        EXPECT_EQ(message->GetReflection()->GetRepeatedString(*message, field, 3), value);
        continue;
      }
      EXPECT_FALSE(ok);
      EXPECT_EQ(lines,
                "ERROR: Bad mapping, the counts exceed the number of values and children one decode may hold.\n");
      // What the budget pays for, and the one value that passed it.
      EXPECT_LE(static_cast<int64_t>(message->SpaceUsedLong()),
                allowed * DecodeBudget::kStringBytesPerElement + 2 * static_cast<int64_t>(value.size()));
    }
  }
}

TEST(HostileInputTest, BatchedReadsChargeStringsAsNextDoes) {
  // Strings of mixed sizes, some copied by runs or indexes, some past the
  // runs: every value handed out is charged by its bytes once, reads of any
  // batch charge what one Next per value charges, and a batch of copies past
  // the budget stops as Next does.
  const std::vector<std::string> distinct = {std::string(40, 'a'), "b", std::string(100, 'c'), std::string(17, 'd'),
                                             "", std::string(33, 'e')};
  const std::vector<std::string> empty(distinct.size());
  const std::string big(std::size_t{1} << 20, 'v');
  const struct {
    const char* what;
    int field;
    std::string column;
    std::string empty_column;  // the same column with empty values
    std::string over;          // copies of one value past any budget of its bytes
  } cases[] = {
      {"run-length", kStringNative, MappingCount(13) + RunLength({2, 0, 5}, Deflated(NativeStrings(distinct)), 2),
       MappingCount(13) + RunLength({2, 0, 5}, Deflated(NativeStrings(empty)), 2),
       MappingCount(1000) + RunLength({999}, Deflated(NativeStrings({big})), 8)},
      {"bytes", kBytesNative, MappingCount(13) + RunLength({2, 0, 5}, NativeStrings(distinct), 2),
       MappingCount(13) + RunLength({2, 0, 5}, NativeStrings(empty), 2),
       // Raw bytes are their own payload: a small value copied often.
       MappingCount(100000) + RunLength({99999}, NativeStrings({std::string(4096, 'w')}), 8)},
      {"dictionary", kStringDictionary,
       MappingCount(8) + Dictionary(Deflated(NativeStrings(distinct)), {0, 2, 2, 1, 4, 3, 2, 0}, 2),
       MappingCount(8) + Dictionary(Deflated(NativeStrings(empty)), {0, 2, 2, 1, 4, 3, 2, 0}, 2),
       MappingCount(1000) + Dictionary(Deflated(NativeStrings({big})), std::vector<uint64_t>(1000, 0), 0)},
  };
  const google::protobuf::Descriptor* type = TestSchemas::Get().Values();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string level = Level({{c.field, c.column}});
    DecodeBudget one_by_one;
    std::optional<std::vector<std::string>> expected;
    {
      DecodeBudgetScope scope(one_by_one);
      expected = ColumnValues(type, c.field, level);
    }
    ASSERT_TRUE(expected.has_value());
    // The strings' part of the spending is the bytes of the values handed
    // out, whichever path each took.
    DecodeBudget without_bytes;
    {
      DecodeBudgetScope scope(without_bytes);
      ASSERT_TRUE(ColumnValues(type, c.field, Level({{c.field, c.empty_column}})).has_value());
    }
    int64_t string_cost = 0;
    for (const std::string& value : *expected) {
      string_cost += DecodeBudget::ForStringBytes(value.size());
    }
    EXPECT_EQ(one_by_one.Spent() - without_bytes.Spent(), string_cost);
    const std::string over = Level({{c.field, c.over}});
    for (const int batch : {1, 3, 32}) {
      SCOPED_TRACE(batch);
      DecodeBudget batched;
      {
        DecodeBudgetScope scope(batched);
        EXPECT_EQ(ColumnValues(type, c.field, level, batch), expected);
      }
      EXPECT_EQ(batched.Spent(), one_by_one.Spent());
      DecodeBudget refused;
      ::testing::internal::CaptureStderr();
      {
        DecodeBudgetScope scope(refused);
        EXPECT_FALSE(ColumnValues(type, c.field, over, batch).has_value());
      }
      EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                "ERROR: Bad mapping, the counts exceed the number of values and children one decode may hold.\n");
      EXPECT_LE(refused.Spent(), DecodeBudget::ForPayload(static_cast<int64_t>(over.size())));
    }
  }
}

TEST(HostileInputTest, BudgetGrowsWithThePayload) {
  EXPECT_EQ(DecodeBudget::ForPayload(0), DecodeBudget::kFixedElements);
  EXPECT_EQ(DecodeBudget::ForPayload(-5), DecodeBudget::kFixedElements);
  EXPECT_EQ(DecodeBudget::ForPayload(1000), DecodeBudget::kFixedElements + 1000 * DecodeBudget::kElementsPerByte);
  EXPECT_EQ(DecodeBudget::ForPayload(INT32_MAX), DecodeBudget::kMaxElements);
  // Never above the bound that held before budgets followed the payload.
  EXPECT_EQ(DecodeBudget::kMaxElements, AggregatedMessageReader::kElementBudget);
}

TEST(HostileInputTest, NestingDeeperThanTheRecursionLimit) {
  const Walked shallow = Walk(NestedNodes(99), TestSchemas::Get().Node());
  EXPECT_TRUE(shallow.ok) << shallow.lines;
  const Walked deep = Walk(NestedNodes(200), TestSchemas::Get().Node());
  EXPECT_FALSE(deep.ok);
  EXPECT_EQ(deep.lines, "ERROR: Nested levels exceed the recursion limit of the stream.\n");
}

TEST(HostileInputTest, MappingThatRunsPastItsColumn) {
  // A children column of one byte whose count needs two: the nested level
  // would start behind its own column.
  std::string level = Level({{kChildren, ""}});
  level.back() = '\x01';
  level += "\x80\x01";
  const std::string line = "ERROR: Bad mapping, the counts run past the end of their column.\n";
  const Walked one_byte = Walk(level, TestSchemas::Get().Level());
  EXPECT_FALSE(one_byte.ok);
  EXPECT_EQ(one_byte.lines, line);
  // An empty column whose count, a million, comes from the bytes after it:
  // refused before a child is made, however many zero bytes follow.
  const std::string empty = Varint(uint64_t{1} << kChildren) + Varint(0) + Varint(1 << 20) + std::string(1024, '\0');
  const Walked million = Walk(empty, TestSchemas::Get().Level());
  EXPECT_FALSE(million.ok);
  EXPECT_EQ(million.lines, line);
}

TEST(HostileInputTest, NegativeSizeIsRefused) {
  AggregatedMessageReader reader("", -1, TestSchemas::Get().Level());
  EXPECT_EQ(reader.NextField(), 0);
  EXPECT_FALSE(reader.Finish());
}

}  // namespace
}  // namespace mervane::internal
