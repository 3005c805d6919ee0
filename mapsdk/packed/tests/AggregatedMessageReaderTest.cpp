/*
 * Drives AggregatedMessageReader and ParentMapping over small packed levels, some spelled out byte
 * by byte and some built by the Level helpers, and checks fields, mappings, values, delta reset
 * points and the exact error text. A typical test moves to a column, looks at its mapping or reads
 * its values, then calls Finish. AdvanceToField leaves the column ready for reading, while after
 * NextField the test calls ReadParentMapping itself. A nested level is read through a child reader
 * that borrows its parent's stream, so children finish before their parents.
 */
#include "mapsdk/packed/AggregatedMessageReader.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mapsdk/packed/tests/ColumnValues.h"
#include "mapsdk/packed/tests/TestSchemas.h"
#include "tests/support/PackedColumns.h"

namespace mervane::internal {
namespace {
using google::protobuf::FieldDescriptor;
using testing::TestSchemas;
using namespace testing;
using namespace tesk::test::packed;

// A top-level reader with its own copy of the bytes.
class TopReader {
 public:
  // The string lives on the heap so that its data pointer, which the reader keeps using, stays the
  // same when a TopReader is moved, as in `reader = TopReader(...)`. A short string held directly
  // could keep its characters inside the object, and those would change address.
  TopReader(std::string bytes, const google::protobuf::Descriptor* type)
      : bytes_(std::make_unique<std::string>(std::move(bytes))),
        reader_(std::make_unique<AggregatedMessageReader>(bytes_->data(), static_cast<int>(bytes_->size()), type)) {}

  AggregatedMessageReader* operator->() const { return reader_.get(); }
  AggregatedMessageReader* get() const { return reader_.get(); }

 private:
  // Declared before reader_ because the constructor takes the reader's pointer and size from it,
  // and members are initialised in declaration order.
  std::unique_ptr<std::string> bytes_;
  std::unique_ptr<AggregatedMessageReader> reader_;
};

// Runs `body` with standard error captured; answers what it wrote.
template <typename Body>
std::string StderrOf(Body body) {
  ::testing::internal::CaptureStderr();
  // Expectations inside `body` still count for the running test. GoogleTest allows one capture of
  // standard error at a time, so `body` must not call StderrOf itself.
  body();
  return ::testing::internal::GetCapturedStderr();
}

// Both lines end in a newline because tests compare them with the whole captured text, so a second
// message would fail the comparison too.
const std::string kUnreadColumnLine =
    "ERROR: Trying to advance to the next field without completely reading or skipping the current one.\n";
const std::string kBadMappingLine = "ERROR: Bad mapping, the number of counts doesn't match the number of parents.\n";

TEST(AggregatedMessageReaderTest, EmptyLevel) {
  TopReader reader("", TestSchemas::Get().Level());
  EXPECT_EQ(reader->NextField(), 0);
  EXPECT_FALSE(reader->AdvanceToField(kSingular));
  EXPECT_TRUE(reader->Finish());
}

TEST(AggregatedMessageReaderTest, PresenceWordsAnnounceFieldNumbers) {
  // Word 0 = 0, word 1 = 2: field 65 with an empty column.
  const std::string word_one("\x00\x02\x00", 3);
  // Ties the Level helper to bytes written by hand, on which the tests that build their input with
  // it rely. Bit 1 of word 1 stands for field 64 + 1 = 65.
  EXPECT_EQ(Level({{kWord1, ""}}), word_one);
  TopReader reader(word_one, TestSchemas::Get().Level());
  EXPECT_EQ(reader->NextField(), kWord1);
  EXPECT_TRUE(reader->Finish());

  // Word 0 = 2 and a column of length 0 for a singular scalar field.
  reader = TopReader(std::string("\x02\x00", 2), TestSchemas::Get().Level());
  ASSERT_TRUE(reader->AdvanceToField(kSingular));
  // The column holds no bytes at all, yet the single parent still maps to one child.
  EXPECT_TRUE(reader->GetMapping()->IsOneToOne());
  EXPECT_EQ(reader->GetMapping()->NumParents(), 1);
  EXPECT_EQ(reader->GetMapping()->TotalChildren(), 1);
  EXPECT_TRUE(reader->Finish());
}

TEST(AggregatedMessageReaderTest, FieldsAreFoundInAscendingOrder) {
  const std::string level = Level({{kList, MappingCount(2) + RunLength({}, RiceStream(1, {4, 5}, false))}});
  TopReader reader(level, TestSchemas::Get().Level());
  // Asking for an absent field with a lower number must not use up the column that comes next; the
  // following call still finds kList.
  EXPECT_FALSE(reader->AdvanceToField(kChildren));
  ASSERT_TRUE(reader->AdvanceToField(kList));
  EXPECT_EQ(CurrentColumnValues(reader.get()), (std::vector<std::string>{"4", "5"}));
  EXPECT_FALSE(reader->AdvanceToField(kChildren));  // below the current column
  EXPECT_TRUE(reader->Finish());
}

TEST(AggregatedMessageReaderTest, UnknownColumnsAreSkippedSilently) {
  // Field 4 is not in the type; field 6 carries encoding 7 in its option.
  const std::string level = Level({{kSingular, RunLength({}, Varint(7))},
                                   {4, "junk"},
                                   {kStrangeEncoding, RunLength({}, Varint(8))},
                                   {kWord1, RunLength({}, Varint(9))}});
  const std::string lines = StderrOf([&] {
    TopReader reader(level, TestSchemas::Get().Level());
    EXPECT_EQ(reader->NextField(), kSingular);
    // Passes over the value 7 without reading a mapping. A column has to be read or skipped before
    // NextField is called again.
    EXPECT_TRUE(reader->SkipField());
    EXPECT_EQ(reader->NextField(), kWord1);
    // NextField only finds the column; the mapping has to be read before a value reader can be
    // made for it.
    EXPECT_TRUE(reader->ReadParentMapping());
    EXPECT_EQ(CurrentColumnValues(reader.get()), (std::vector<std::string>{"9"}));
    EXPECT_EQ(reader->NextField(), 0);
    EXPECT_TRUE(reader->Finish());
  });
  EXPECT_EQ(lines, "");
}

TEST(AggregatedMessageReaderTest, ColumnOfFieldZero) {
  // An empty column of field 0 is passed over; a non-empty one is never
  // skipped, so the next step finds the stream inside it.
  TopReader reader(std::string("\x03\x00\x00", 3), TestSchemas::Get().Level());
  // The word 3 has bits 0 and 1 set, so fields 0 and 1 are announced, and the two zero bytes are
  // their lengths.
  EXPECT_EQ(reader->NextField(), kSingular);

  // Field 0 now has length 1 and the content byte 0; the last byte is the length of field 1.
  reader = TopReader(std::string("\x03\x01\x00\x00", 4), TestSchemas::Get().Level());
  EXPECT_EQ(StderrOf([&] { EXPECT_EQ(reader->NextField(), 0); }), kUnreadColumnLine);
  // The error sticks: after the refused step the reader finds no further field and Finish fails as
  // well.
  EXPECT_FALSE(reader->AdvanceToField(kSingular));
  EXPECT_FALSE(reader->Finish());
}

TEST(AggregatedMessageReaderTest, LevelEndsWhereItsBytesEnd) {
  // The presence word announces fields 1 and 5, but the bytes end after 1.
  TopReader reader(std::string("\x22\x02\x00\x07", 4), TestSchemas::Get().Level());
  // 0x22 has bits 1 and 5 set. The length 2 covers an empty run block (0) and the value 7, after
  // which no byte is left for a length of field 5.
  ASSERT_TRUE(reader->AdvanceToField(kSingular));
  EXPECT_EQ(CurrentColumnValues(reader.get()), (std::vector<std::string>{"7"}));
  EXPECT_FALSE(reader->AdvanceToField(kList));
  EXPECT_TRUE(reader->Finish());

  // A column whose length runs past the level ends the level there.
  reader = TopReader(std::string("\x02\x40\x00\x07", 4), TestSchemas::Get().Level());
  // The length 0x40 claims 64 bytes where two remain. The field itself is still found, and only
  // the columns behind it are lost.
  ASSERT_TRUE(reader->AdvanceToField(kSingular));
  EXPECT_TRUE(reader->Finish());
}

TEST(AggregatedMessageReaderTest, FinishSkipsWhatWasNotRead) {
  const std::string level = Level({{kList, MappingCount(3) + RunLength({}, RiceStream(1, {4, 5, 6}, false))},
                                   {kWord1, RunLength({}, Varint(9))}});
  TopReader reader(level, TestSchemas::Get().Level());
  ASSERT_TRUE(reader->AdvanceToField(kList));
  std::unique_ptr<ValueReader<uint32_t>> values;
  ASSERT_TRUE(reader->CreateValueReader(&values));
  uint32_t value = 0;
  // Takes one of three values, so Finish meets a half-read column with an untouched one behind it.
  ASSERT_TRUE(values->Next(&value));
  EXPECT_TRUE(reader->Finish());
}

struct MappingCase {
  const char* what;
  int32_t parents;
  std::string bytes;
  // An empty list cannot be mistaken for real counts, since the cases all have at least one
  // parent.
  std::optional<std::vector<int32_t>> counts;  // empty: one per parent; nullopt: Read fails
  std::string line;
};

TEST(AggregatedMessageReaderTest, ParentMappingsByCounts) {
  // The run-pair bytes start with the block length 4. The low three bits of 0x0F give 7 spare
  // bits, so 29 - 7 = 22 bits count: mode (1), k1 and k2 (6 each), then pairs of 3 + 2 and 2 + 2
  // bits. Two parents with count 1 and one with count 0 make 1, 1, 0. Counts that do not add up to
  // the parents print a line; overflowing or truncated ones fail silently. INT32_MAX and 1 each
  // fit, but their sum does not.
  const std::vector<MappingCase> cases = {
      {"one parent, count 0", 1, MappingCount(0), std::vector<int32_t>{0}, ""},
      {"one parent, count 1", 1, MappingCount(1), std::vector<int32_t>{}, ""},
      {"empty block", 5, MappingEmptyBlock(), std::vector<int32_t>{}, ""},
      // Mode 1, k1 = 0, k2 = 1, pairs (2, 1), (1, 0): worked by hand.
      {"run pairs", 3, std::string("\x04\x0F\x04\x33\x00", 5), std::vector<int32_t>{1, 1, 0}, ""},
      {"plain counts", 4, MappingPlain(2, {0, 7, 1, 3}), std::vector<int32_t>{0, 7, 1, 3}, ""},
      {"plain counts short of the parents", 3, MappingPlain(1, {1, 2}), std::nullopt, kBadMappingLine},
      {"runs short of the parents", 3, MappingRuns(0, 1, {{2, 1}}), std::nullopt, kBadMappingLine},
      {"a run past the parents", 3, MappingRuns(40, 0, {{uint64_t{1} << 40, 1}}), std::nullopt, kBadMappingLine},
      {"a count past 32 bits", 2, MappingPlain(31, {uint64_t{1} << 31, 0}), std::nullopt, ""},
      {"a total past 32 bits", 2, MappingPlain(31, {INT32_MAX, 1}), std::nullopt, ""},
      {"one parent, count past 31 bits", 1, Varint(uint64_t{1} << 31), std::nullopt, ""},
      {"block past the stream", 2, Varint(9) + "\x08", std::nullopt, ""},
  };
  for (const auto& mapping_case : cases) {
    SCOPED_TRACE(mapping_case.what);
    // Places the same block at four successive offsets in its buffer, so that a result depending
    // on byte alignment would show.
    for (int offset = 0; offset < 4; ++offset) {
      const std::string padded = std::string(static_cast<std::size_t>(offset), '\0') + mapping_case.bytes;
      google::protobuf::io::CodedInputStream stream(reinterpret_cast<const uint8_t*>(padded.data()),
                                                    static_cast<int>(padded.size()));
      stream.Skip(offset);
      std::unique_ptr<ParentMapping> mapping;
      bool read = false;
      EXPECT_EQ(StderrOf([&] { read = ParentMapping::Create(mapping_case.parents, true, &stream, &mapping); }),
                mapping_case.line);
      // Has to stop the test on a mismatch, because the lines below dereference both `mapping` and
      // `counts`.
      ASSERT_EQ(read, mapping_case.counts.has_value());
      if (!read) {
        continue;
      }
      EXPECT_EQ(mapping->IsOneToOne(), mapping_case.counts->empty());
      std::vector<int32_t> counts;
      int32_t total = 0;
      for (int32_t i = 0; i < mapping->NumParents(); ++i) {
        counts.push_back(mapping->Count(i));
        total += mapping->Count(i);
      }
      EXPECT_EQ(mapping->NumParents(), mapping_case.parents);
      EXPECT_EQ(mapping->TotalChildren(), total);
      // One-to-one cases have no list to compare; their total was checked above.
      if (!mapping_case.counts->empty()) {
        EXPECT_EQ(counts, *mapping_case.counts);
      }
    }
  }
}

TEST(AggregatedMessageReaderTest, BadMappingMakesTheFieldAbsent) {
  // Three children, whose list column gives only two counts.
  const std::string child = Level({{kChildList, MappingPlain(1, {1, 2}) + Delta(DeltaColumn{})},
                                   {4, ""}});
  const std::string level = Level({{kChildren, MappingCount(3) + child}});
  TopReader reader(level, TestSchemas::Get().Level());
  ASSERT_TRUE(reader->AdvanceToField(kChildren));
  std::unique_ptr<AggregatedMessageReader> child_reader;
  reader->OpenChildReader(&child_reader);
  // Two counts for three parents make the column unusable, but only this field is lost: the level
  // can still be finished, including the column behind it.
  EXPECT_EQ(StderrOf([&] { EXPECT_FALSE(child_reader->AdvanceToField(kChildList)); }), kBadMappingLine);
  EXPECT_TRUE(child_reader->Finish());
  EXPECT_TRUE(reader->Finish());
}

// Opens the nested level under the current column of `reader`, moves to
// column `field` there and answers the child reader.
std::unique_ptr<AggregatedMessageReader> Descend(AggregatedMessageReader* reader, int field) {
  std::unique_ptr<AggregatedMessageReader> child;
  reader->OpenChildReader(&child);
  // EXPECT rather than ASSERT, because GoogleTest's fatal assertions only work in functions that
  // return void. The caller must already stand on the message column, and must finish the child
  // before finishing `reader`.
  EXPECT_TRUE(child->AdvanceToField(field));
  return child;
}

TEST(AggregatedMessageReaderTest, DeltaResetPoints) {
  // Three children with 2, 0 and 3 list values: chains restart at 0 and 2.
  DeltaColumn list;
  list.stride = 2;
  // The writer is told the points that the reader derives from the counts. The children's values
  // start at 0, 2 and 2; the empty second child adds no point of its own, which leaves 0 and 2.
  list.reset_points = {0, 2};
  list.values = {5, 6, 100, 200, 300};
  const std::string child = Level({{kChildList, MappingPlain(2, {2, 0, 3}) + Delta(list)}});
  TopReader reader(Level({{kChildren, MappingCount(3) + child}}), TestSchemas::Get().Level());
  ASSERT_TRUE(reader->AdvanceToField(kChildren));
  // The top level has a single parent, so there is one chain over all three children rather than
  // one for each.
  EXPECT_EQ(reader->GetDeltaResetPoints(), std::vector<int32_t>{0});
  auto child_reader = Descend(reader.get(), kChildList);
  EXPECT_EQ(child_reader->GetDeltaResetPoints(), (std::vector<int32_t>{0, 2}));
  EXPECT_EQ(CurrentColumnValues(child_reader.get()), (std::vector<std::string>{"5", "6", "100", "200", "300"}));
  EXPECT_TRUE(child_reader->Finish());
  EXPECT_TRUE(reader->Finish());
}

TEST(AggregatedMessageReaderTest, ResetPointsPassDownToNestedLevels) {
  // Node 0 has two children, which have 1 and 2 children of their own; those
  // three hold the values and a oneof column set on the last two.
  const std::string third = Level({{2, RunLength({}, NativeInts(FieldDescriptor::TYPE_UINT32, {1, 2, 3}))},
                                   {3, MappingPlain(1, {0, 1, 1}) + RunLength({}, Varint(4) + Varint(5))}});
  // Built from the inside out. One nested level holds the columns for the children of all parents
  // together: counts 1 and 2 give the three nodes that `third` describes.
  const std::string second = Level({{1, MappingPlain(1, {1, 2}) + third}});
  const std::string top = Level({{1, MappingCount(2) + second}});
  TopReader reader(top, TestSchemas::Get().Node());
  ASSERT_TRUE(reader->AdvanceToField(1));
  auto level2 = Descend(reader.get(), 1);
  // With counts 1 and 2, the first children of the two parents have indexes 0 and 1; index 2
  // continues the second parent's chain.
  EXPECT_EQ(level2->GetDeltaResetPoints(), (std::vector<int32_t>{0, 1}));
  auto level3 = Descend(level2.get(), 2);
  EXPECT_TRUE(level3->GetMapping()->IsOneToOne());
  // In a one-to-one column value indexes equal parent indexes, so the points of the level above
  // carry over unchanged.
  EXPECT_EQ(level3->GetDeltaResetPoints(), (std::vector<int32_t>{0, 1}));
  // The oneof column: parent 0 (a point) has no value, so its pending point
  // goes to parent 1's first value; parent 2 is no point.
  ASSERT_TRUE(level3->AdvanceToField(3));
  EXPECT_EQ(level3->GetDeltaResetPoints(), (std::vector<int32_t>{0}));
  EXPECT_TRUE(level3->Finish());
  EXPECT_TRUE(level2->Finish());
  EXPECT_TRUE(reader->Finish());
}

TEST(AggregatedMessageReaderTest, ParentWithoutItsStreamCannotFinish) {
  const std::string level = Level({{kChildren, MappingCount(1) + Level({{kChildValue, ""}})}});
  TopReader reader(level, TestSchemas::Get().Level());
  ASSERT_TRUE(reader->AdvanceToField(kChildren));
  std::unique_ptr<AggregatedMessageReader> child;
  reader->OpenChildReader(&child);
  // The child still holds the stream, so the parent can neither finish nor find another field.
  EXPECT_FALSE(reader->Finish());
  EXPECT_EQ(reader->NextField(), 0);
  // Once the child hands the stream back, the parent goes on.
  TopReader second(level, TestSchemas::Get().Level());
  ASSERT_TRUE(second->AdvanceToField(kChildren));
  second->OpenChildReader(&child);
  // Finishing the child is what returns the stream, so this must come before the parent's Finish.
  EXPECT_TRUE(child->Finish());
  EXPECT_TRUE(second->Finish());
}

}  // namespace
}  // namespace mervane::internal
