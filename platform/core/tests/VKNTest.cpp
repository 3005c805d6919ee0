/*
 * Checks how colon-separated resource names are parsed, printed and compared. The service word
 * decides how the part after the account is split, so data, schema and pipeline names fill
 * different fields. A text that cannot be parsed gives a default name instead of an exception, and
 * IsNull reports names that lack a required part. Warnings are part of the tested behavior and are
 * read back through a log capture.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/core/client/VKN.h"
#include "tests/support/LogCapture.h"

namespace {
using tesk::client::VKN;
using Service = VKN::ServiceType;

constexpr char kInvalidService[] = "[WARN] VKN - Constructor: invalid service=";

bool HasLineEndingWith(const tesk::test::LogCapture& capture, const std::string& tail) {
  for (const std::string& line : capture.Lines()) {
    // Only the end is compared, so anything the logger puts in front does not matter. The length
    // check must come first, or the subtraction would wrap around for a shorter line.
    if (line.size() >= tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0) {
      return true;
    }
  }
  return false;
}

TEST(VKNTest, DataNames) {
  const VKN name("vkn:varnok:data::acct:cat:l1:l2");
  EXPECT_EQ(name.GetService(), Service::kData);
  EXPECT_EQ(name.GetPartition(), "varnok");
  EXPECT_EQ(name.GetRegion(), "");
  EXPECT_EQ(name.GetAccount(), "acct");
  EXPECT_EQ(name.GetCatalogId(), "cat");
  // The last field takes the whole rest of the text, colons included.
  EXPECT_EQ(name.GetLayerId(), "l1:l2");
  EXPECT_FALSE(name.IsNull());
  EXPECT_EQ(name.ToString(), "vkn:varnok:data::acct:cat:l1:l2");
  EXPECT_EQ(name.ToCatalogVKNString(), "vkn:varnok:data::acct:cat");

  const VKN catalog = VKN::FromString("vkn:varnok-cn:data:eu:acct:cat");
  EXPECT_EQ(catalog.GetLayerId(), "");
  EXPECT_EQ(catalog.ToString(), "vkn:varnok-cn:data:eu:acct:cat");
  EXPECT_EQ(catalog.ToCatalogVKNString(), catalog.ToString());
  // A trailing colon gives an empty layer, which equals having no layer at all.
  EXPECT_EQ(catalog, VKN("vkn:varnok-cn:data:eu:acct:cat:"));
  EXPECT_NE(catalog, name);
  EXPECT_TRUE(VKN("vkn:varnok:data::acct").IsNull());
}

TEST(VKNTest, SchemaAndPipelineNames) {
  const VKN schema("vkn:varnok:schema::acct:group:map:1.0:beta");
  EXPECT_EQ(schema.GetService(), Service::kSchema);
  EXPECT_EQ(schema.GetGroupId(), "group");
  EXPECT_EQ(schema.GetSchemaName(), "map");
  EXPECT_EQ(schema.GetVersion(), "1.0:beta");
  EXPECT_FALSE(schema.IsNull());
  // A schema name needs its version; without one it counts as null.
  EXPECT_TRUE(VKN("vkn:varnok:schema::acct:group:map").IsNull());

  // The account is empty here, and the name is still complete.
  const VKN pipeline("vkn:varnok:pipeline:eu::p-1");
  EXPECT_EQ(pipeline.GetService(), Service::kPipeline);
  EXPECT_EQ(pipeline.GetPipelineId(), "p-1");
  EXPECT_FALSE(pipeline.IsNull());
  EXPECT_TRUE(VKN("vkn:varnok:pipeline:eu:acct").IsNull());

  for (const VKN& name : {schema, pipeline}) {
    SCOPED_TRACE(name.ToString());
    EXPECT_EQ(VKN(name.ToString()), name);
    // A new capture for each name keeps a warning from the first pass from satisfying the second.
    tesk::test::LogCapture capture;
    EXPECT_EQ(name.ToCatalogVKNString(), "");
    EXPECT_TRUE(HasLineEndingWith(capture, "[WARN] VKN - ToCatalogVKNString: ServiceType != Data"));
  }
  EXPECT_NE(schema, VKN("vkn:varnok:schema::acct:group:map:1.1"));
}

TEST(VKNTest, UnparsableTextsGiveTheDefaultName) {
  tesk::test::LogCapture capture;
  // The prefix is case-sensitive and must be followed by a colon.
  for (const char* text : {"", "varnok:data::acct:cat", "VKN:varnok:data::acct:cat", "vkn"}) {
    SCOPED_TRACE(text);
    const VKN name(text);
    EXPECT_EQ(name.GetService(), Service::kUnknown);
    EXPECT_EQ(name.GetPartition(), "");
    EXPECT_TRUE(name.IsNull());
    EXPECT_EQ(name.ToString(), "vkn:::::");
  }
  const VKN partition_only("vkn:varnok");
  // The partition survives without a service, and no warning is due because no service field was
  // started.
  EXPECT_EQ(partition_only.GetPartition(), "varnok");
  EXPECT_EQ(partition_only.ToString(), "vkn:varnok::::");
  EXPECT_TRUE(capture.Lines().empty());
}

TEST(VKNTest, UnknownServiceWordsAreLoggedAndKeepThePartition) {
  struct Case {
    const char* text;
    const char* logged;
  };
  // A second colon starts the service field, so even an empty word is logged. Service words are
  // case-sensitive: "Data" is unknown.
  for (const Case& c : {Case{"vkn:varnok:", ""}, Case{"vkn:varnok:Data::acct:cat", "Data"},
                        Case{"vkn:varnok:blob::acct:cat", "blob"}}) {
    SCOPED_TRACE(c.text);
    tesk::test::LogCapture capture;
    const VKN name(c.text);
    EXPECT_EQ(name.GetService(), Service::kUnknown);
    EXPECT_EQ(name.GetPartition(), "varnok");
    // Fields after an unknown service are not read, though the text has an account.
    EXPECT_EQ(name.GetAccount(), "");
    EXPECT_TRUE(name.IsNull());
    EXPECT_TRUE(HasLineEndingWith(capture, std::string(kInvalidService) + c.logged));
  }
}

TEST(VKNTest, UnknownServiceIsNeverEqual) {
  const VKN name;
  // Like NaN, a name of unknown service differs even from itself, so use IsNull, not a comparison
  // with a default name, to detect one.
  EXPECT_FALSE(name == name);
  EXPECT_TRUE(name != name);
  const VKN data("vkn:varnok:data::acct:cat");
  EXPECT_TRUE(data == data);
}

}  // namespace
