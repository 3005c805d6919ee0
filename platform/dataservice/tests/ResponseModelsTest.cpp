/*
 * Feeds JSON texts to ParseResponse and checks the models or the error that come out, then writes
 * models with SerializeToJson and compares or rereads the text. The line drawn here is that a body
 * which is not one whole JSON object or array fails, while a member of the wrong type inside a
 * good body is treated as if it were not there. Lists keep an entry for such elements, so sizes
 * still match the body.
 */
#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <sstream>
#include <string>

#include "platform/core/utils/JsonDocument.h"
#include "platform/dataservice/read/ParseResponse.h"
#include "platform/dataservice/read/model/JsonModels.h"

namespace tesk::dataservice::read {
namespace {

using model::Partition;
using model::Partitions;
using model::VersionInfos;
using model::VersionResponse;
using model::VersionsResponse;

// ParseResponse reads from a stream, so the text is wrapped in one. The copy goes by the string's
// length and keeps zero bytes.
template <typename T>
client::ApiResponse<T, client::ApiError> Parse(const std::string& text) {
  std::stringstream body(text);
  return ParseResponse<T>(body);
}

TEST(ResponseModelsTest, MalformedBodiesFailTheParse) {
  // Valid JSON with a scalar root fails like broken syntax does. The text with a zero byte needs
  // its explicit length of 4: built from the literal alone it would end at the zero and become
  // "{}", a good body.
  const std::string cases[] = {"", "null", "\"text\"", "12", "true", "{} x", "{}{}", std::string("{}\0x", 4),
                               "{\"version\":", "[1,]"};
  for (const auto& text : cases) {
    SCOPED_TRACE(text);
    const auto response = Parse<VersionResponse>(text);
    ASSERT_FALSE(response.IsSuccessful());
    EXPECT_EQ(response.GetError().GetErrorCode(), client::ErrorCode::kUnknown);
    EXPECT_EQ(response.GetError().GetHttpStatus(), -9);
    EXPECT_EQ(response.GetError().GetMessage(), "Fail parsing response.");
    EXPECT_FALSE(response.GetError().ShouldRetry());
  }
  EXPECT_FALSE(Parse<Partitions>("").IsSuccessful());
  EXPECT_FALSE(Parse<VersionInfos>("null").IsSuccessful());
  EXPECT_FALSE(Parse<VersionsResponse>("{} x").IsSuccessful());
}

TEST(ResponseModelsTest, MembersReadByFirstNameAndType) {
  // White space around the document is allowed. When a member is repeated the first one counts, so
  // this gives 1 and not 2.
  auto version = Parse<VersionResponse>(" {\"version\":1,\"version\":2} \n");
  ASSERT_TRUE(version.IsSuccessful());
  EXPECT_EQ(version.GetResult().GetVersion(), 1);
  // Above the signed range the 64 bits are kept.
  EXPECT_EQ(Parse<VersionResponse>("{\"version\":18446744073709551615}").GetResult().GetVersion(), -1);
  // An array root and an empty object give the defaults.
  EXPECT_EQ(Parse<VersionResponse>("[{\"version\":4}]").GetResult().GetVersion(), 0);
  EXPECT_TRUE(Parse<Partitions>("{}").GetResult().GetPartitions().empty());

  const auto infos = Parse<VersionInfos>(
      R"({"versions":[{"version":3,"timestamp":99,"partitionCounts":{"a":1,"b":2,"a":5},)"
      R"("dependencies":[{"direct":"true","vkn":"x","version":2},{"direct":true}]}]})");
  ASSERT_TRUE(infos.IsSuccessful());
  ASSERT_EQ(infos.GetResult().GetVersions().size(), 1u);
  const auto& info = infos.GetResult().GetVersions()[0];
  EXPECT_EQ(info.GetVersion(), 3);
  EXPECT_EQ(info.GetTimestamp(), 99);
  // Unlike repeated members of a model, a repeated key in this map takes its last value: "a" is 1,
  // then 5, and reads as 5.
  EXPECT_EQ(info.GetPartitionCounts().at("a"), 5);
  EXPECT_EQ(info.GetPartitionCounts().at("b"), 2);
  ASSERT_EQ(info.GetDependencies().size(), 2u);
  // The text "true" is not a boolean, so the flag stays false, yet vkn and version of the same
  // object are still read.
  EXPECT_FALSE(info.GetDependencies()[0].IsDirect());
  EXPECT_EQ(info.GetDependencies()[0].GetVkn(), "x");
  EXPECT_EQ(info.GetDependencies()[0].GetVersion(), 2);
  EXPECT_TRUE(info.GetDependencies()[1].IsDirect());

  const auto compatible = Parse<VersionsResponse>(
      R"({"versions":[{"version":8,"sharedDependencies":[{"vkn":"d","version":1}]}]})");
  ASSERT_EQ(compatible.GetResult().GetVersions().size(), 1u);
  EXPECT_EQ(compatible.GetResult().GetVersions()[0].GetVersion(), 8);
  ASSERT_EQ(compatible.GetResult().GetVersions()[0].GetSharedDependencies().size(), 1u);
  EXPECT_EQ(compatible.GetResult().GetVersions()[0].GetSharedDependencies()[0].GetVkn(), "d");
}

TEST(ResponseModelsTest, WrongTypedMembersCountAsMissing) {
  const auto partitions = Parse<Partitions>(
      R"({"partitions":[{},{"partition":7,"dataHandle":["h"],"dataSize":"10","version":1.5,)"
      R"("crc":null,"checksum":{},"compressedDataSize":true},3,"x",[]]})");
  ASSERT_TRUE(partitions.IsSuccessful());
  // The five elements are the empty object, the one with wrong types, 3, "x" and the empty array.
  // Non-objects are kept as default partitions instead of being skipped.
  ASSERT_EQ(partitions.GetResult().GetPartitions().size(), 5u);
  for (const auto& partition : partitions.GetResult().GetPartitions()) {
    EXPECT_EQ(partition, Partition());
  }
  // A map entry with a wrong value is dropped, not stored as zero: {"a":"1","b":null} has to read
  // as an empty map.
  const char* wrong_lists[] = {
      R"({"versions":{"version":1}})",
      R"({"versions":[{"partitionCounts":[1],"dependencies":{"vkn":"x"}}]})",
      R"({"versions":[{"partitionCounts":{"a":"1","b":null},"timestamp":"t"}]})",
  };
  for (const char* text : wrong_lists) {
    SCOPED_TRACE(text);
    const auto infos = Parse<VersionInfos>(text);
    ASSERT_TRUE(infos.IsSuccessful());
    for (const auto& info : infos.GetResult().GetVersions()) {
      EXPECT_TRUE(info.GetPartitionCounts().empty());
      EXPECT_TRUE(info.GetDependencies().empty());
      EXPECT_EQ(info.GetTimestamp(), 0);
    }
  }
  EXPECT_TRUE(Parse<VersionsResponse>(R"({"versions":[{"sharedDependencies":"d"}]})").IsSuccessful());
}

TEST(ResponseModelsTest, DeepNestingNeitherRecursesNorFails) {
  // The outermost bracket is the list itself and the other 199999 pairs are nested in its single
  // element, hence a size of 1. A parser that recursed once per level would risk running out of
  // stack here.
  const std::string deep = "{\"partitions\":" + std::string(200000, '[') + std::string(200000, ']') + "}";
  const auto partitions = Parse<Partitions>(deep);
  ASSERT_TRUE(partitions.IsSuccessful());
  EXPECT_EQ(partitions.GetResult().GetPartitions().size(), 1u);
}

TEST(ResponseModelsTest, CacheRecordsAreCompactAndRoundTrip) {
  Partition partition;
  partition.SetDataHandle("h1");
  partition.SetPartition("7");
  partition.SetDataSize(10);
  partition.SetVersion(3);
  // Members are written in a fixed order, whatever the order of the setters, with no spaces.
  // Fields that were not set, such as crc and checksum, are left out.
  const std::string text = model::SerializeToJson(partition);
  EXPECT_EQ(text, R"({"dataHandle":"h1","dataSize":10,"partition":"7","version":3})");
  EXPECT_EQ(text.size(), 61u);

  VersionResponse version;
  version.SetVersion(180);
  EXPECT_EQ(model::SerializeToJson(version), R"({"version":180})");

  Partition only_ids;
  only_ids.SetPartition("p");
  // The handle and the partition id are written even when empty. Version is optional, and setting
  // it to 0 is not the same as leaving it unset: the zero is written.
  EXPECT_EQ(model::SerializeToJson(only_ids), R"({"dataHandle":"","partition":"p"})");
  only_ids.SetVersion(0);
  EXPECT_EQ(model::SerializeToJson(only_ids), R"({"dataHandle":"","partition":"p","version":0})");

  // Every field, zero bytes in the texts included, reads back equal.
  Partition full;
  // Explicit lengths keep the zero bytes; from a plain literal the string would end at the first
  // one.
  full.SetChecksum(std::string("c\0s", 3));
  full.SetCompressedDataSize(-4);
  full.SetDataHandle(std::string("h\0x", 3));
  // 1099511627776 does not fit in 32 bits, so a narrowing on the way out or back would show.
  full.SetDataSize(1LL << 40);
  full.SetCrc("crc");
  full.SetPartition(std::string("7\0", 2));
  full.SetVersion(-1);
  tesk::json::Document document;
  ASSERT_TRUE(model::ParseJsonText(model::SerializeToJson(full), document));
  Partition read;
  model::FromJson(document, read);
  EXPECT_EQ(read, full);
}

}  // namespace
}  // namespace tesk::dataservice::read
