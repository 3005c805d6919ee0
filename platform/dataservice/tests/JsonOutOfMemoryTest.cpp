#include <gtest/gtest.h>

#include <cstddef>
#include <new>
#include <string>

#include "platform/core/utils/JsonDocument.h"
#include "platform/core/utils/JsonWriter.h"
#include "platform/dataservice/read/model/JsonModels.h"
#include "platform/dataservice/read/model/Partition.h"
#include "tests/support/RefusedAllocations.h"

namespace tesk::dataservice::read {
namespace {

// Memory runs out at every point of a parse in turn: the parse throws
// std::bad_alloc, never writes through memory it did not get, and the
// document parses once memory is back.
TEST(JsonOutOfMemoryTest, ParseThatRunsOutThrowsBadAlloc) {
  std::string text = R"({"partitions":[)";
  for (int i = 0; i < 1000; ++i) {
    text += std::string(i == 0 ? "" : ",") + R"({"partition":"partition-name-)" + std::to_string(i) +
            R"(","version":)" + std::to_string(i) + R"(,"dataHandle":"a-handle-long-enough-to-be-copied"})";
  }
  text += "]}";
  int refused_parses = 0;
  for (std::size_t allowed = 0;; ++allowed) {
    SCOPED_TRACE(allowed);
    tesk::json::Document document;
    bool parsed = false;
    bool threw = false;
    bool refused = false;
    {
      const tesk::test::RefusedAllocations limit(allowed);
      try {
        parsed = model::ParseJsonText(text, document);
      } catch (const std::bad_alloc&) {
        threw = true;
      }
      refused = limit.AnyRefused();
    }
    if (!refused) {
      EXPECT_TRUE(parsed);
      break;
    }
    ++refused_parses;
    EXPECT_TRUE(threw);
    EXPECT_FALSE(parsed);
  }
  // The document's values and strings take several blocks of its pool, each
  // from operator new, and each a point where the parse was refused.
  EXPECT_GE(refused_parses, 6);
  tesk::json::Document document;
  ASSERT_TRUE(model::ParseJsonText(text, document));
  EXPECT_EQ(document["partitions"].Size(), 1000U);
}

// A text that cannot grow for want of memory throws std::bad_alloc rather
// than writing through a buffer it did not get, and keeps what it wrote;
// memory runs out at every point of writing a record's text in turn, and
// the record writes in full once memory is back.
TEST(JsonOutOfMemoryTest, WriteThatRunsOutThrowsBadAlloc) {
  {
    tesk::json::StringBuffer buffer;
    tesk::json::Writer writer(buffer);
    writer.StartArray();
    writer.String("kept");
    const std::string written(buffer.GetString(), buffer.GetSize());
    const std::string large(100000, 'x');
    bool threw = false;
    {
      const tesk::test::RefusedAllocations limit(0);
      try {
        writer.String(large.data(), static_cast<rapidjson::SizeType>(large.size()));
      } catch (const std::bad_alloc&) {
        threw = true;
      }
    }
    EXPECT_TRUE(threw);
    EXPECT_EQ(std::string(buffer.GetString(), written.size()), written);
  }
  model::Partition partition;
  partition.SetPartition("partition-name");
  // Long enough that the text's buffer grows several times.
  partition.SetDataHandle(std::string(20000, 'h'));
  partition.SetVersion(7);
  const std::string whole = model::SerializeToJson(partition);
  ASSERT_NE(whole.find(std::string(20000, 'h')), std::string::npos);
  for (std::size_t allowed = 0;; ++allowed) {
    SCOPED_TRACE(allowed);
    std::string text;
    bool threw = false;
    bool refused = false;
    {
      const tesk::test::RefusedAllocations limit(allowed);
      try {
        text = model::SerializeToJson(partition);
      } catch (const std::bad_alloc&) {
        threw = true;
      }
      refused = limit.AnyRefused();
    }
    if (!refused) {
      EXPECT_EQ(text, whole);
      break;
    }
    EXPECT_TRUE(threw);
    EXPECT_TRUE(text.empty());
  }
}

}  // namespace
}  // namespace tesk::dataservice::read
