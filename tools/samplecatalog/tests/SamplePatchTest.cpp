#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <vector>

#include "com/varnok/platform/schema/quellan/v1/experimental/patch/BundlePatch.pb.h"
#include "com/varnok/platform/schema/quellan/v1/experimental/patch/BundlePatchIndex.pb.h"
#include "com/varnok/platform/schema/quellan/v1/experimental/patch/PatchInfo.pb.h"
#include "mapsdk/bundles/patch/BundlePatcher.h"
#include "mapsdk/decoder/CatalogConfiguration.h"
#include "platform/dataservice/read/model/Partition.h"
#include "tools/samplecatalog/BundlePatchMaker.h"
#include "tools/samplecatalog/SampleCatalog.h"
#include "tools/samplecatalog/SampleNetwork.h"
#include "tools/samplecatalog/tests/SampleFolder.h"

namespace tesk::samplecatalog {
namespace {

using namespace folder;
namespace patch = com::varnok::platform::schema::quellan::v1::experimental::patch;
using LayerPatch = patch::BundlePatch::TilePatch::LayerPatch;

const std::string kMapVkn = SampleCatalog::kCatalogVkn;
const std::string kPatchVkn = SampleCatalog::kPatchCatalogVkn;
constexpr std::int64_t kPatchVersion = SampleCatalog::kPatchCatalogVersion;

std::shared_ptr<const quellan::decoder::LayerGroupConfiguration> GroupAt(const std::string& group, std::int64_t version) {
  const auto configuration = quellan::decoder::CatalogConfiguration::Create(
      AsVector(PartitionBytes(kMapVkn, "configuration", version, "layer_groups")));
  return configuration ? configuration->GetLayerGroupConfiguration(group) : nullptr;
}

// The target bundle's metadata as the reader hands it to the patcher: the
// manifest's size and the one checksum the case keeps.
dataservice::read::model::Partition TargetMetadata(const std::string& group, const std::string& root, bool crc,
                                                   bool checksum) {
  const auto* entry = FindPartition(kMapVkn, group, SampleCatalog::kTargetVersion, root);
  dataservice::read::model::Partition metadata;
  metadata.SetDataHandle((*entry)["dataHandle"].GetString());
  metadata.SetDataSize((*entry)["dataSize"].GetInt64());
  if (crc) {
    metadata.SetCrc(std::string((*entry)["crc"].GetString()));
  }
  if (checksum) {
    metadata.SetChecksum(std::string((*entry)["checksum"].GetString()));
  }
  return metadata;
}

TEST(SamplePatchTest, PatchCatalogNamesAPatchForEveryChangedBundle) {
  patch::PatchInfo info;
  ASSERT_TRUE(info.ParseFromString(PartitionBytes(kPatchVkn, "patch-info", kPatchVersion, "info")));
  EXPECT_EQ(info.patch_format_version(), "1");
  ASSERT_EQ(info.version_offset_ranges_size(), 1);
  EXPECT_LE(info.version_offset_ranges(0).minimum(), 1U);
  EXPECT_GE(info.version_offset_ranges(0).maximum(), 1U);

  for (const std::string group : {"isa", "rendering"}) {
    SCOPED_TRACE(group);
    patch::BundlePatchIndex index;
    ASSERT_TRUE(index.ParseFromString(PartitionBytes(kPatchVkn, "patch-index", kPatchVersion, group + "-1")));
    // Roots are stored as differences from the previous one.
    const auto east_root = SampleNetwork::EastForVersion(kPatchVersion).BlockRoot();
    ASSERT_EQ(index.bundle_roots_size(), 2);
    EXPECT_EQ(index.bundle_roots(0), SampleNetwork::Root().ToQuadKey64());
    EXPECT_EQ(index.bundle_roots(0) + index.bundle_roots(1), east_root.ToQuadKey64());
    const auto& counts = index.required_source_bundle_roots_counts();
    EXPECT_EQ(std::vector<std::uint32_t>(counts.begin(), counts.end()), std::vector<std::uint32_t>(2, 1U));
    const auto& sources = index.required_source_bundle_roots();
    EXPECT_EQ(std::vector<std::uint64_t>(sources.begin(), sources.end()),
              std::vector<std::uint64_t>(2, 0U));  // each bundle's own root
    EXPECT_EQ(index.patch_compressed_kbytes_size(), 2);
    for (const auto& root : {SampleNetwork::Root(), east_root}) {
      EXPECT_NE(FindPartition(kPatchVkn, index.patch_layer_id(), kPatchVersion, root.ToTileId()), nullptr)
          << index.patch_layer_id() << " " << root.ToTileId();
    }
  }
}

TEST(SamplePatchTest, BundlePatcherTurnsEachSourceBundleIntoItsTarget) {
  for (const auto& [group, root_key] : {std::pair<std::string, geo::TileKey>{"isa", SampleNetwork::Root()},
                                        {"rendering", SampleNetwork::Root()},
                                        {"isa", SampleNetwork::EastForVersion(kPatchVersion).BlockRoot()},
                                        {"rendering", SampleNetwork::EastForVersion(kPatchVersion).BlockRoot()}}) {
    const std::string root = root_key.ToTileId();
    SCOPED_TRACE(group + " " + root);
    const auto source = std::make_shared<const std::vector<std::uint8_t>>(
        AsVector(PartitionBytes(kMapVkn, group, SampleCatalog::kSourceVersion, root)));
    const auto target = AsVector(PartitionBytes(kMapVkn, group, SampleCatalog::kTargetVersion, root));
    const auto patch_bytes = AsVector(PartitionBytes(kPatchVkn, group + SampleCatalog::kPatchLayerSuffix, kPatchVersion, root));

    // The patch applies version patches as well as replacing whole layers.
    patch::BundlePatch message;
    ASSERT_TRUE(message.ParseFromArray(patch_bytes.data(), static_cast<int>(patch_bytes.size())));
    std::set<int> instructions;
    std::uint64_t last_start = 0;
    for (const auto& tile : message.output_tiles()) {
      EXPECT_GT(tile.tile_id(), last_start);
      last_start = tile.tile_id();
      EXPECT_LE(geo::TileKey::FromQuadKey64(tile.tile_id()).Level() - root_key.Level(), 16);
      for (const auto& layer : tile.layer_patches()) {
        instructions.insert(layer.instruction());
      }
    }
    EXPECT_TRUE(instructions.count(LayerPatch::PATCH_STACK));

    const quellan::decoder::BundlePatcher patcher(GroupAt(group, SampleCatalog::kSourceVersion),
                                                  *GroupAt(group, SampleCatalog::kTargetVersion), 1);
    for (const auto& [crc, checksum] : {std::pair{true, false}, std::pair{false, true}}) {
      std::shared_ptr<std::vector<std::uint8_t>> patched;
      ASSERT_TRUE(patcher.Patch(root_key, source, patch_bytes, TargetMetadata(group, root, crc, checksum), patched));
      ASSERT_TRUE(patched);
      EXPECT_EQ(*patched, target);
    }
  }
}

TEST(SamplePatchTest, ByteDiffRebuildsTheTarget) {
  // Patches made for pairs that share a prefix, a suffix, both or nothing,
  // applied by the patcher to a one-range bundle.
  const auto root = SampleNetwork::Root();
  const auto group = GroupAt("rendering", SampleCatalog::kSourceVersion);
  const quellan::decoder::BundlePatcher patcher(group, *group, 1);
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {"Hill Lane", "Hill Road"}, {"abc", "xabc"}, {"abc", "abcx"}, {"abcdef", "abXYef"}, {"abc", "xyz"}, {"a", "a b"},
  };
  for (const auto& [from, to] : pairs) {
    SCOPED_TRACE(from + " -> " + to);
    const BundlePatchMaker::Content source = {{25, {{0, from}}}};
    const BundlePatchMaker::Content target = {{25, {{0, to}}}};
    const auto target_bytes = BundlePatchMaker::Bundle(target);
    const auto patch_text = BundlePatchMaker::Patch(root, source, target);
    dataservice::read::model::Partition metadata;
    metadata.SetDataSize(static_cast<std::int64_t>(target_bytes.size()));
    metadata.SetChecksum(SampleCatalog::DataHandle(std::string(target_bytes.begin(), target_bytes.end())));
    std::shared_ptr<std::vector<std::uint8_t>> patched;
    ASSERT_TRUE(patcher.Patch(root, std::make_shared<const std::vector<std::uint8_t>>(BundlePatchMaker::Bundle(source)),
                              AsVector(patch_text), metadata, patched));
    EXPECT_EQ(*patched, target_bytes);
  }
}

}  // namespace
}  // namespace tesk::samplecatalog
