/*
 * Feeds JSON texts to the SAX handler for partition lists and checks what it delivers and what it
 * refuses. RapidJSON calls the handler for each token and stops at the first call that returns
 * false, while the handler passes a partition to its callback when that partition's object ends. A
 * text refused late can therefore have delivered earlier partitions. The last test calls the
 * handler by hand to place Abort() between two exact events.
 */
#include <gtest/gtest.h>

#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <string>
#include <vector>

#include "platform/core/utils/JsonDocument.h"
#include "platform/dataservice/read/repositories/PartitionsSaxHandler.h"

namespace tesk::dataservice::read::repository {
namespace {

struct Outcome {
  bool accepted = false;
  std::vector<model::Partition> partitions;
};

// The iterative flag keeps the nesting on the reader's own stack instead of recursing. IsError()
// covers broken JSON as well as a refusal by the handler, so accepted means that the text is well
// formed and every event was taken.
Outcome Parse(const std::string& text) {
  Outcome outcome;
  PartitionsSaxHandler handler([&outcome](model::Partition partition) {
    outcome.partitions.push_back(std::move(partition));
  });
  rapidjson::MemoryStream stream(text.data(), text.size());
  tesk::json::Reader reader;
  outcome.accepted = !reader.Parse<rapidjson::kParseIterativeFlag>(stream, handler).IsError();
  return outcome;
}

std::string Wrap(const std::string& partition) { return R"({"partitions":[)" + partition + "]}"; }

TEST(PartitionsSaxHandlerTest, DocumentsAcceptedOrRefused) {
  struct Case {
    std::string name;
    std::string text;
    bool accepted;
    // Partitions handed to the callback before the end or the refusal. In "crc not hex" the first
    // record is complete before the second is refused, so the count is 1 although the text fails.
    std::size_t delivered;
  };
  const std::string ok = R"({"partition":"1","dataHandle":"h"})";
  // RapidJSON reports numbers by type, which the size cases follow: 4294967295 still fits an
  // unsigned 32-bit value and passes, while 4294967296 arrives as a 64-bit number, -1 as a signed
  // one and 1.0 as a double, and all three are refused. An unknown key is tolerated only with a
  // string value.
  const Case cases[] = {
      {"empty list", R"({"partitions":[]})", true, 0},
      {"two partitions", Wrap(ok + "," + ok), true, 2},
      {"unknown key with a string", Wrap(R"({"partition":"1","x":"y","":"z","dataHandle":"h"})"), true, 1},
      {"largest 32-bit size", Wrap(R"({"partition":"1","dataHandle":"h","dataSize":4294967295})"), true, 1},
      {"size past 32 bits", Wrap(R"({"partition":"1","dataHandle":"h","dataSize":4294967296})"), false, 0},
      {"negative size", Wrap(R"({"partition":"1","dataHandle":"h","dataSize":-1})"), false, 0},
      {"fractional size", Wrap(R"({"partition":"1","dataHandle":"h","dataSize":1.0})"), false, 0},
      {"null checksum", Wrap(R"({"partition":"1","dataHandle":"h","checksum":null})"), false, 0},
      {"unknown key with a number", Wrap(R"({"partition":"1","dataHandle":"h","x":5})"), false, 0},
      {"unknown key with true", Wrap(R"({"partition":"1","dataHandle":"h","x":true})"), false, 0},
      {"unknown key with an object", Wrap(R"({"partition":"1","dataHandle":"h","x":{}})"), false, 0},
      {"first key not partitions", R"({"other":1,"partitions":[]})", false, 0},
      {"key after the array", R"({"partitions":[],"more":"x"})", false, 0},
      {"root array", R"([{"partitions":[]}])", false, 0},
      {"element not an object", Wrap("1"), false, 0},
      {"no data handle", Wrap(R"({"partition":"1"})"), false, 0},
      {"crc of 8 hex digits", Wrap(R"({"partition":"1","dataHandle":"h","crc":"D40de1f3"})"), true, 1},
      {"crc not hex", Wrap(ok + R"(,{"partition":"1","dataHandle":"h","crc":"d40du1f3"})"), false, 1},
      {"crc of 9 digits", Wrap(R"({"partition":"1","dataHandle":"h","crc":"d40de1f30"})"), false, 0},
      {"empty crc", Wrap(R"({"partition":"1","dataHandle":"h","crc":""})"), false, 0},
      {"checksum not hex", Wrap(R"({"partition":"1","dataHandle":"h","checksum":"0aZ1"})"), false, 0},
      {"empty id after a good one", Wrap(ok + R"(,{"partition":"","dataHandle":"h"})"), false, 1},
      // Keys are matched exactly: a key with a zero byte after a known name
      // is a foreign key, skipped with its string.
      {"known name then zero byte", Wrap(R"({"partition":"1","dataHandle":"h","dataSize\u0000x":"big"})"), true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto outcome = Parse(c.text);
    EXPECT_EQ(outcome.accepted, c.accepted);
    EXPECT_EQ(outcome.partitions.size(), c.delivered);
  }
}

TEST(PartitionsSaxHandlerTest, ForeignKeyWithCrcHashIsNotCrc) {
  // The bytes FE 73 63 hash like "crc"; their string value must not land in
  // the record's crc.
  const std::string twin = std::string("\xFE") + "sc";
  // The value "v" is not a hex digit, so a handler that took this key for crc would refuse the
  // text.
  const auto outcome = Parse(Wrap(R"({"partition":"1","dataHandle":"h",")" + twin + R"(":"v"})"));
  ASSERT_TRUE(outcome.accepted);
  ASSERT_EQ(outcome.partitions.size(), 1u);
  EXPECT_FALSE(outcome.partitions[0].GetCrc().has_value());
}

TEST(PartitionsSaxHandlerTest, RecordsHoldOnlyTheirOwnMembers) {
  // A repeated key overwrites, so version 3 and then 4 leaves 4. The second partition has only an
  // id and a handle, so any value left over from the first would show in the checks for absent
  // members.
  const auto outcome = Parse(Wrap(
      R"({"partition":"1","dataHandle":"h","version":3,"version":4,"checksum":"c","crc":"e",)"
      R"("dataSize":10,"compressedDataSize":5},{"partition":"2","dataHandle":"h\u0000z"})"));
  ASSERT_TRUE(outcome.accepted);
  ASSERT_EQ(outcome.partitions.size(), 2u);
  const auto& first = outcome.partitions[0];
  EXPECT_EQ(first.GetVersion(), 4);
  EXPECT_EQ(first.GetChecksum(), "c");
  EXPECT_EQ(first.GetCrc(), "e");
  EXPECT_EQ(first.GetDataSize(), 10);
  EXPECT_EQ(first.GetCompressedDataSize(), 5);
  const auto& second = outcome.partitions[1];
  EXPECT_EQ(second.GetPartition(), "2");
  // The length is given because the handle holds a zero byte, where a plain C string would end.
  EXPECT_EQ(second.GetDataHandle(), std::string("h\0z", 3));
  EXPECT_FALSE(second.GetVersion().has_value());
  EXPECT_FALSE(second.GetChecksum().has_value());
  EXPECT_FALSE(second.GetDataSize().has_value());
}

TEST(PartitionsSaxHandlerTest, AbortRefusesTheNextAcceptedEvent) {
  std::vector<model::Partition> delivered;
  PartitionsSaxHandler handler([&delivered](model::Partition partition) { delivered.push_back(partition); });
  ASSERT_TRUE(handler.StartObject());
  ASSERT_TRUE(handler.Key("partitions", 10, true));
  ASSERT_TRUE(handler.StartArray());
  ASSERT_TRUE(handler.StartObject());
  ASSERT_TRUE(handler.Key("partition", 9, true));
  ASSERT_TRUE(handler.String("1", 1, true));
  ASSERT_TRUE(handler.Key("dataHandle", 10, true));
  ASSERT_TRUE(handler.String("h", 1, true));
  // The end of the object completes the record, so the callback runs here, before Abort().
  ASSERT_TRUE(handler.EndObject(2));
  handler.Abort();
  // What was delivered stays delivered; the next partition is refused.
  EXPECT_EQ(delivered.size(), 1u);
  EXPECT_FALSE(handler.StartObject());

  PartitionsSaxHandler closing(nullptr);
  ASSERT_TRUE(closing.StartObject());
  ASSERT_TRUE(closing.Key("partitions", 10, true));
  ASSERT_TRUE(closing.StartArray());
  closing.Abort();
  // The array's end is refused, but the handler has still moved past the array, so the root's end
  // is taken next. A reader would stop at the first false; only direct calls can show this order.
  EXPECT_FALSE(closing.EndArray(0));
  // The root's end right after still completes the document.
  EXPECT_TRUE(closing.EndObject(1));
  EXPECT_EQ(closing.GetState(), PartitionsSaxHandler::State::kComplete);
  EXPECT_FALSE(closing.StartObject());
}

}  // namespace
}  // namespace tesk::dataservice::read::repository
