/*
 * Checks how partitions become records: which fields a record keeps, how it writes them as JSON,
 * and that a number or crc too large for it is dropped instead of cut. MakePartition fills in the
 * partition id and data handle, and Json turns the record's bytes into text that can be compared
 * as a whole. The last test sends partitions through a stream filter and looks at which ids come
 * out.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mapsdk/catalog/PartitionRecord.h"
#include "mapsdk/catalog/PartitionsStreamFilter.h"

namespace tesk::quellan::datastore {
namespace {
namespace record_test {

using dataservice::read::model::Partition;

Partition MakePartition(std::string id, std::string handle) {
  Partition partition;
  partition.SetPartition(std::move(id));
  partition.SetDataHandle(std::move(handle));
  return partition;
}

std::string Json(const PartitionRecord& record) {
  const auto bytes = record.ToJson();
  return std::string(bytes->begin(), bytes->end());
}

TEST(PartitionRecordTest, FullRecordWritesEveryMemberInOrder) {
  Partition partition = MakePartition("1", "h");
  // The setters run in a different order from the expected text, with partition and handle set
  // first, so the member order comes from the record and not from the caller.
  partition.SetChecksum("c");
  partition.SetCompressedDataSize(10);
  partition.SetDataSize(20);
  partition.SetCrc("0a1b2c3d");
  partition.SetVersion(7);
  const PartitionRecord record(std::move(partition));
  EXPECT_EQ(Json(record),
            R"({"checksum":"c","compressedDataSize":10,"dataHandle":"h","dataSize":20,"crc":"0a1b2c3d",)"
            R"("partition":"1","version":7})");
}

TEST(PartitionRecordTest, OptionalMembersOnlyWhenPresent) {
  EXPECT_EQ(Json(PartitionRecord(MakePartition("5", "h"))), R"({"dataHandle":"h","partition":"5"})");

  Partition sized = MakePartition("5", "h");
  sized.SetDataSize(3);
  // Version 0 is a value and not an absence: it has to appear as "version":0, while the checksum,
  // compressed size and crc that were not set stay out of the text.
  sized.SetVersion(0);
  EXPECT_EQ(Json(PartitionRecord(std::move(sized))), R"({"dataHandle":"h","dataSize":3,"partition":"5","version":0})");
}

TEST(PartitionRecordTest, StringsEscapeQuotesBackslashesAndControlBytes) {
  std::string handle = "a\"b\\c";
  handle += '\x01';
  handle += '\t';
  EXPECT_EQ(Json(PartitionRecord(MakePartition("1", handle))), R"({"dataHandle":"a\"b\\c\u0001\t","partition":"1"})");
}

TEST(PartitionRecordTest, ValuesThatDoNotFitAreLeftAbsentNotWrapped) {
  // The stored value alone cannot tell an absent size from a size of 0. 4294967296 cut to 32 bits
  // would be 0 as well, so only the presence bit exposes a wrap there; 5000000000 would wrap to
  // 705032704 and show up in both checks.
  struct Case {
    std::optional<std::int64_t> size;
    bool present;
    std::uint32_t stored;
  };
  const std::vector<Case> cases = {
      {0, true, 0},
      {4294967295LL, true, 4294967295U},
      {4294967296LL, false, 0},
      {5000000000LL, false, 0},
      {-1, false, 0},
      {std::nullopt, false, 0},
  };
  for (const auto& test_case : cases) {
    Partition partition = MakePartition("1", "h");
    partition.SetDataSize(test_case.size);
    partition.SetCompressedDataSize(test_case.size);
    partition.SetVersion(test_case.size);
    const PartitionRecord record(std::move(partition));
    for (const std::uint8_t bit :
         {PartitionRecord::kDataSize, PartitionRecord::kCompressedDataSize, PartitionRecord::kVersion}) {
      EXPECT_EQ(record.Has(bit), test_case.present) << test_case.size.value_or(-999);
    }
    EXPECT_EQ(record.GetDataSize(), test_case.stored);
  }
}

TEST(PartitionRecordTest, CrcUpToEightCharactersKeptWholeLongerOneAbsent) {
  // Length decides, not content: an empty crc counts as present and is written as "crc":"", and
  // nine characters make the crc absent instead of being shortened to eight.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"0a1b2c3d", "0a1b2c3d"}, {"abc", "abc"}, {"", ""}, {"0a1b2c3d4", std::nullopt}};
  for (const auto& [crc, expected] : cases) {
    Partition partition = MakePartition("1", "h");
    partition.SetCrc(crc);
    const PartitionRecord record(std::move(partition));
    ASSERT_EQ(record.Has(PartitionRecord::kCrc), expected.has_value()) << crc;
    if (expected) {
      EXPECT_EQ(record.GetCrc(), *expected);
      EXPECT_EQ(Json(record), R"({"dataHandle":"h","crc":")" + *expected + R"(","partition":"1"})");
    }
  }
}

TEST(PartitionRecordTest, ToPartitionRecordsKeepsOrder) {
  std::vector<Partition> partitions;
  partitions.push_back(MakePartition("2", "b"));
  partitions.push_back(MakePartition("1", "a"));
  const auto records = ToPartitionRecords(std::move(partitions));
  ASSERT_EQ(records.size(), 2U);
  EXPECT_EQ(records[0].GetPartition(), "2");
  EXPECT_EQ(records[1].GetDataHandle(), "a");
}

// Adds the whole stream before taking the records once, and returns the ids as the text they
// arrived in, so differently written ids for the same number stay distinguishable.
std::vector<std::string> Filtered(std::vector<std::uint64_t> requested, const std::vector<std::string>& stream) {
  PartitionsStreamFilter filter(std::move(requested));
  for (const auto& id : stream) {
    filter.Add(MakePartition(id, "h" + id));
  }
  std::vector<std::string> ids;
  for (const auto& record : filter.TakeRecords()) {
    ids.push_back(record.GetPartition());
  }
  return ids;
}

TEST(PartitionsStreamFilterTest, KeepsFirstCopyOfRequestedIdsInStreamOrder) {
  // "x" reads as 0, which is requested.
  EXPECT_EQ(Filtered({0, 5}, {"5", "x", "5", "7"}), (std::vector<std::string>{"5", "x"}));
  // " 3" reads as 3 and uses up that request, so the later "3" is dropped as a second copy. The
  // request may be unsorted and may name an id twice without changing the result.
  EXPECT_EQ(Filtered({9, 3, 3}, {"9", " 3", "3"}), (std::vector<std::string>{"9", " 3"}));
  // Here 0 is not requested, so "x" goes the way of any other id nobody asked for.
  EXPECT_EQ(Filtered({1}, {"x", "2"}), std::vector<std::string>{});
  // An empty request lets nothing through; it does not mean that everything is wanted.
  EXPECT_EQ(Filtered({}, {"0"}), std::vector<std::string>{});
}

}  // namespace record_test
}  // namespace
}  // namespace tesk::quellan::datastore
