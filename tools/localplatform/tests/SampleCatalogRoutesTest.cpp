/*
 * Serves the sample catalog written by the build and reads it back through the platform's own read
 * calls. One test checks known versions, partitions and a quad tree lookup; the other walks the
 * manifest and compares each listed blob with its file. SetUp skips the tests when the manifest is
 * absent, and otherwise chooses the folder before it starts the service.
 */
#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/core/utils/JsonDocument.h"
#include "platform/dataservice/read/BlobApi.h"
#include "platform/dataservice/read/MetadataApi.h"
#include "platform/dataservice/read/QuadTreeIndex.h"
#include "platform/dataservice/read/QueryApi.h"
#include "tools/localplatform/tests/LocalPlatformFixture.h"

namespace tesk::localplatform::testing {
namespace {

// The sample catalog that the build writes; the tests skip until it exists.
#ifdef TESK_SAMPLE_CATALOG_DIR
constexpr char kSampleFolder[] = TESK_SAMPLE_CATALOG_DIR;
#else
// A relative path, so it is found only from the right working directory.
constexpr char kSampleFolder[] = "samplecatalog";
#endif

using dataservice::read::BlobApi;
using dataservice::read::MetadataApi;
using dataservice::read::QueryApi;

// Reads in binary mode so the bytes compare exactly; a file that cannot be opened gives an empty
// string, not an error.
std::string ReadSampleFile(const std::string& relative) {
  std::ifstream file(std::string(kSampleFolder) + "/" + relative, std::ios::binary);
  std::stringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

class SampleCatalogRoutesTest : public LocalPlatformFixture {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(std::string(kSampleFolder) + "/manifest.json")) {
      GTEST_SKIP() << "no sample catalog at " << kSampleFolder;
    }
    // Must come before Start, which copies the folder into the service's settings.
    catalog_folder_ = kSampleFolder;
    Start();
  }
};

TEST_F(SampleCatalogRoutesTest, VersionsPartitionsAndQuadTree) {
  const auto metadata = ServiceClient(kUlvo, "metadata");
  EXPECT_EQ(MetadataApi::GetLatestCatalogVersion(metadata, -1, std::nullopt, {}).GetResult().GetVersion(), 180);
  // The start of the range is exclusive: from 179 to 180 only 180 is listed.
  const auto listed = MetadataApi::ListVersions(metadata, 179, 180, std::nullopt, {});
  ASSERT_EQ(listed.GetResult().GetVersions().size(), 1u);
  EXPECT_EQ(listed.GetResult().GetVersions()[0].GetVersion(), 180);

  const auto patch = ServiceClient(kUlvoPatch, "metadata");
  const auto compatible = MetadataApi::GetCompatibleVersions(patch, {{kUlvo, 180}}, 10, {});
  ASSERT_EQ(compatible.GetResult().GetVersions().size(), 1u);
  EXPECT_EQ(compatible.GetResult().GetVersions()[0].GetVersion(), 1);

  const auto configuration = MetadataApi::GetPartitions(metadata, "configuration", 180,
                                                        {"dataSize", "crc", "checksum", "compressedDataSize"},
                                                        std::nullopt, std::nullopt, {});
  EXPECT_EQ(configuration.GetResult().GetPartitions().size(), 3u);
  const auto query = ServiceClient(kUlvo, "query");
  // An id the layer does not hold is left out of the answer and does not fail the request.
  const auto index = QueryApi::GetPartitionsbyId(query, "index", {"isa", "nosuch"}, 180, {}, std::nullopt, {});
  ASSERT_EQ(index.GetResult().GetPartitions().size(), 1u);
  EXPECT_EQ(index.GetResult().GetPartitions()[0].GetPartition(), "isa");

  const auto tree = QueryApi::QuadTreeIndex(query, "rendering", "1519979", 180, 4,
                                            {"checksum", "crc", "dataSize", "compressedDataSize"}, std::nullopt, {});
  ASSERT_EQ(tree.GetStatus(), 200);
  const std::string body = tree.GetResponseAsString();
  // Sub-quad keys are relative to the root, with a leading 1 bit: tile 24319670 is 1519979 * 16 +
  // 6, two levels down, so its key is 16 + 6 = 22.
  EXPECT_NE(body.find("\"subQuadKey\":\"22\""), std::string::npos) << body;
  std::istringstream json(body);
  const dataservice::read::QuadTreeIndex quad_tree(geo::TileKey::FromTileId("1519979"), 4, json);
  // Tile 389114729 lies four levels below the root and has no entry of its own; with true as the
  // second argument, Find gives the entry of its ancestor 24319670, two levels up.
  const auto found = quad_tree.Find(geo::TileKey::FromTileId("389114729"), true);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->tile_key.ToTileId(), "24319670");
  EXPECT_FALSE(found->crc.empty());
  EXPECT_FALSE(found->checksum.empty());
  EXPECT_GT(found->data_size, 0);

  EXPECT_EQ(ServiceClient(kUlvo, "blob").GetBaseUrl(),
            service_->Origin() + "/direct/v1/blobstore/catalogs/" + kUlvo);
}

TEST_F(SampleCatalogRoutesTest, EveryBlobEqualsItsFile) {
  tesk::json::Document manifest;
  const std::string text = ReadSampleFile("manifest.json");
  manifest.Parse(text.data(), text.size());
  ASSERT_TRUE(manifest.IsObject());
  std::size_t checked = 0;
  for (const auto& catalog : manifest["catalogs"].GetArray()) {
    // Each catalog has its own blob base URL, so each needs its own client.
    const auto blob = ServiceClient(catalog["vkn"].GetString(), "blob");
    for (const auto& layer : catalog["layers"].GetObject()) {
      for (const auto& at_version : layer.value.GetObject()) {
        for (const auto& partition : at_version.value.GetArray()) {
          const auto data = BlobApi::GetBlob(blob, layer.name.GetString(), partition["dataHandle"].GetString(),
                                             std::nullopt, {});
          // Stops the test here, since the next check dereferences the result.
          ASSERT_TRUE(data.IsSuccessful()) << layer.name.GetString() << " " << partition["partition"].GetString();
          EXPECT_EQ(std::string(data.GetResult()->begin(), data.GetResult()->end()),
                    ReadSampleFile(partition["file"].GetString()));
          ++checked;
        }
      }
    }
  }
  // Keeps a manifest that lists no partitions from passing without one comparison.
  EXPECT_GT(checked, 0u);
}

}  // namespace
}  // namespace tesk::localplatform::testing
