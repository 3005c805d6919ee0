/*
 * Checks the catalog folder as a set of files: that generating it is repeatable, that the manifest
 * describes each blob correctly, and that the configuration and index partitions agree with the
 * sample networks. The tests reach partitions through the SampleFolder helpers, which go from
 * manifest entry to blob file, and compare them with values from SampleCatalog, SampleLayers and
 * SampleNetwork. Bundle contents are not decoded here, only their sizes, checksums and versions
 * are looked at.
 */
#include "tools/samplecatalog/SampleCatalog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

#include "com/varnok/platform/schema/quellan/v1/configuration/Configuration.pb.h"
#include "com/varnok/platform/schema/quellan/v1/index/LayerGroupIndex.pb.h"
#include "mapsdk/decoder/CatalogConfiguration.h"
#include "mapsdk/decoder/LayerDescriptors.h"
#include "platform/core/geo/TileKey.h"
#include "platform/core/utils/Crc32c.h"
#include "platform/core/utils/Md5.h"
#include "tests/support/TempDirectory.h"
#include "tools/samplecatalog/SampleLayers.h"
#include "tools/samplecatalog/SampleNetwork.h"
#include "tools/samplecatalog/tests/SampleFolder.h"

namespace tesk::samplecatalog {
namespace {

using namespace folder;
namespace v1 = com::varnok::platform::schema::quellan::v1;

constexpr std::int64_t kFrom = SampleCatalog::kSourceVersion;
constexpr std::int64_t kTo = SampleCatalog::kTargetVersion;
const std::string kUlvo = SampleCatalog::kCatalogVkn;
// The manifest names partitions by text, so the block's root is a string here, while the index
// test compares the same value as a number.
const std::string kRootId = "24319670";

TEST(SampleCatalogFolderTest, TwoRunsAndTheBuiltFolderAgreeByteForByte) {
  const auto first = SampleCatalog::Files();
  // A second call in the same process would reveal output that depends on state left by the first.
  const auto second = SampleCatalog::Files();
  EXPECT_EQ(first, second);

  // The folder that the build wrote holds exactly these files.
  std::map<std::string, std::string> on_disk;
  // Keys are paths relative to the folder, to match those from Files(). Comparing whole maps means
  // a leftover file fails the test just as a missing one does.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(SampleFolder())) {
    if (entry.is_regular_file()) {
      on_disk[std::filesystem::relative(entry.path(), SampleFolder()).string()] = ReadFileBytes(entry.path());
    }
  }
  EXPECT_EQ(on_disk, first);

  // Writing again elsewhere gives the same bytes.
  const test::TempDirectory other;
  SampleCatalog::Write(other.Join("catalog"));
  for (const auto& [path, bytes] : first) {
    // A file that was not written makes ReadFileBytes throw, so it can't pass as empty.
    EXPECT_EQ(ReadFileBytes(other.Join("catalog/" + path)), bytes) << path;
  }
}

// Accepts lower-case letters, digits and "_", "." and "-". Without a slash a handle adds no
// directory level below blobs, and without capitals two handles can't differ by case alone. The
// empty check is needed because all_of is true for an empty range.
bool IsFileName(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '_' || c == '.' || c == '-';
  });
}

std::string Hex8(std::uint32_t value) {
  // Eight digits and the closing null. Small values are padded with zeros, so 0x1a2b gives
  // "00001a2b".
  char text[9];
  std::snprintf(text, sizeof text, "%08x", value);
  return text;
}

// Walks each catalog, layer, version and partition of the manifest and recomputes from the blob
// what the entry claims about it. The second half then checks how versions and handles move
// between the two map versions.
TEST(SampleCatalogFolderTest, ManifestFollowsTheContract) {
  const auto& manifest = *Manifest();
  ASSERT_TRUE(manifest.IsObject());
  EXPECT_EQ(manifest["format"].GetInt(), 1);
  // Layers whose partitions are named by tile id. Other layers use plain names such as
  // "layer_groups", which don't parse as tiles.
  const std::set<std::string> tile_layers = {"isa", "rendering", "isa-patch", "rendering-patch"};
  std::map<std::string, std::string> content_of_handle;
  std::set<std::string> vkns;
  for (const auto& catalog : manifest["catalogs"].GetArray()) {
    const std::string vkn = catalog["vkn"].GetString();
    SCOPED_TRACE(vkn);
    vkns.insert(vkn);
    // Versions must rise strictly, and starting from -1 lets the first one be 0.
    std::int64_t previous = -1;
    // Kept as text, because the versions below each layer are JSON object keys.
    std::set<std::string> versions;
    for (const auto& version : catalog["versions"].GetArray()) {
      EXPECT_GT(version["version"].GetInt64(), previous);
      previous = version["version"].GetInt64();
      versions.insert(std::to_string(previous));
      EXPECT_TRUE(version["timestamp"].IsInt64());
      EXPECT_TRUE(version["dependencies"].IsArray());
      EXPECT_TRUE(version["partitionCounts"].IsObject());
    }
    for (const auto& layer : catalog["layers"].GetObject()) {
      const std::string layer_id = layer.name.GetString();
      for (const auto& at : layer.value.GetObject()) {
        const std::string version = at.name.GetString();
        SCOPED_TRACE(layer_id + " at " + version);
        EXPECT_TRUE(versions.count(version));
        std::string last_partition;
        for (const auto& p : at.value.GetArray()) {
          for (const char* field : {"partition", "version", "dataHandle", "dataSize", "compressedDataSize", "crc",
                                    "checksum", "file"}) {
            // Stops the test before a missing field is read, since rapidjson's operator[] asserts
            // on an absent member.
            ASSERT_TRUE(p.HasMember(field)) << field;
          }
          const std::string partition = p["partition"].GetString();
          // The order is that of strings, so "10" comes before "9". The empty start value also
          // rules out an empty first name.
          EXPECT_LT(last_partition, partition);  // sorted, no repeats
          last_partition = partition;
          // An entry may carry an older version than the list it is in, because unchanged content
          // keeps the version at which it was written.
          EXPECT_LE(p["version"].GetInt64(), std::stoll(version));
          if (tile_layers.count(layer_id)) {
            // Parsing the id and printing it again must give the same text, so each tile has one
            // spelling.
            EXPECT_EQ(geo::TileKey::FromTileId(partition).ToTileId(), partition);
          }
          const std::string handle = p["dataHandle"].GetString();
          const std::string file = p["file"].GetString();
          ASSERT_EQ(file, "blobs/" + handle);
          EXPECT_TRUE(IsFileName(handle)) << handle;
          const auto bytes = ReadFileBytes(SampleFolder() / file);
          EXPECT_EQ(p["dataSize"].GetUint64(), bytes.size());
          // Both sizes equal the file's size, so the blobs are stored uncompressed.
          EXPECT_EQ(p["compressedDataSize"].GetUint64(), bytes.size());
          EXPECT_EQ(p["crc"].GetString(), Hex8(utils::Crc32c(bytes.data(), bytes.size())));
          EXPECT_EQ(p["checksum"].GetString(), utils::Md5Hex(bytes.data(), bytes.size()));
          // One handle, one content.
          const auto [it, fresh] = content_of_handle.emplace(handle, bytes);
          // emplace keeps the first content seen for a handle. When a later version or another
          // partition uses the same handle, its bytes are compared with that first content.
          EXPECT_TRUE(fresh || it->second == bytes);
        }
        // The last version's partition counts must name each layer that has partitions at some
        // version.
        EXPECT_EQ(catalog["versions"][catalog["versions"].Size() - 1]["partitionCounts"].HasMember(layer_id.c_str()),
                  true);
      }
    }
  }
  EXPECT_EQ(vkns, (std::set<std::string>{kUlvo, SampleCatalog::kPatchCatalogVkn}));

  // A partition's version is the one at which its content last changed.
  const auto* groups_179 = FindPartition(kUlvo, "configuration", kFrom, "layer_groups");
  const auto* groups_180 = FindPartition(kUlvo, "configuration", kTo, "layer_groups");
  ASSERT_TRUE(groups_179 && groups_180);
  // The layer groups don't change between the versions, so the entry at kTo still carries kFrom
  // and points to the same blob.
  EXPECT_EQ((*groups_180)["version"].GetInt64(), kFrom);
  EXPECT_STREQ((*groups_180)["dataHandle"].GetString(), (*groups_179)["dataHandle"].GetString());
  for (const char* group : {"isa", "rendering"}) {
    const auto* bundle_179 = FindPartition(kUlvo, group, kFrom, kRootId);
    const auto* bundle_180 = FindPartition(kUlvo, group, kTo, kRootId);
    ASSERT_TRUE(bundle_179 && bundle_180) << group;
    EXPECT_EQ((*bundle_179)["version"].GetInt64(), kFrom);
    // The bundles do change, so they get the new version and a new handle.
    EXPECT_EQ((*bundle_180)["version"].GetInt64(), kTo);
    EXPECT_STRNE((*bundle_180)["dataHandle"].GetString(), (*bundle_179)["dataHandle"].GetString());
  }

  // The patch catalog's one version depends on the map catalog's latest.
  const auto& patch_versions = (*FindCatalog(SampleCatalog::kPatchCatalogVkn))["versions"];
  ASSERT_EQ(patch_versions.Size(), 1U);
  EXPECT_EQ(patch_versions[0]["version"].GetInt64(), SampleCatalog::kPatchCatalogVersion);
  const auto& dependency = patch_versions[0]["dependencies"][0];
  EXPECT_TRUE(dependency["direct"].GetBool());
  EXPECT_EQ(dependency["vkn"].GetString(), kUlvo);
  EXPECT_EQ(dependency["version"].GetInt64(), kTo);
}

TEST(SampleCatalogFolderTest, ConfigurationListsBothGroupsWithTheirLayersAndTypes) {
  for (const std::int64_t version : {kFrom, kTo}) {
    SCOPED_TRACE(version);
    const auto configuration =
        quellan::decoder::CatalogConfiguration::Create(AsVector(PartitionBytes(kUlvo, "configuration", version, "layer_groups")));
    ASSERT_TRUE(configuration);
    // The vector comparison also fixes the order of the groups.
    EXPECT_EQ(configuration->GetLayerGroups(), (std::vector<std::string>{"isa", "rendering"}));
    quellan::decoder::LayerDescriptors descriptors;
    ASSERT_TRUE(descriptors.Init(AsVector(PartitionBytes(kUlvo, "configuration", version, "layer_descriptors"))));
    for (const auto& [group, names] : SampleLayers::LayerGroups()) {
      const auto layer_group = configuration->GetLayerGroupConfiguration(group);
      ASSERT_TRUE(layer_group) << group;
      auto listed = layer_group->GetLayers(SampleNetwork::kTileLevel);
      auto expected = names;
      // Only the set of layers matters here, so both lists are sorted. The loop below uses the
      // unsorted names, whose order does matter.
      std::sort(listed.begin(), listed.end());
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(listed, expected);
      for (std::size_t i = 0; i < names.size(); ++i) {
        const auto layer = layer_group->GetLayerConfiguration(names[i], SampleNetwork::kTileLevel);
        ASSERT_TRUE(layer) << names[i];
        // The bit index of a layer is its position in LayerGroups(), so the third name must have
        // index 2. Reordering that list changes what the configuration has to hold.
        EXPECT_EQ(layer->layer_bitset_index(), i);
        EXPECT_EQ(layer->world_coordinate_bits(), 24U);
        // The configuration refers to message types by name only, so each name must resolve in the
        // descriptors stored at the same version.
        EXPECT_NE(descriptors.FindMessageTypeByName(layer->fully_qualified_message_name()), nullptr)
            << layer->fully_qualified_message_name();
      }
    }

    v1::configuration::Configuration packages;
    ASSERT_TRUE(packages.ParseFromString(PartitionBytes(kUlvo, "configuration", version, "map_packages")));
    const auto east = SampleNetwork::EastForVersion(version);
    ASSERT_EQ(packages.map_packages().regions_size(), 2);
    const auto& region = packages.map_packages().regions(0);
    EXPECT_EQ(region.id(), SampleCatalog::kBlockRegionId);
    // Each level of a quad key appends two bits, so a tile two levels below the root is root * 16
    // plus 0 to 15. With root 24319670 that base is 389114720, and the four tiles are offsets 9,
    // 11, 12 and 14.
    EXPECT_EQ(std::vector<std::uint64_t>(region.data_tiles().begin(), region.data_tiles().end()),
              (std::vector<std::uint64_t>{389114729, 389114731, 389114732, 389114734}));
    // Each region carries one statistics entry per layer group.
    EXPECT_EQ(region.layer_group_statistics_size(), packages.map_packages().layer_groups_size());
    const auto& east_region = packages.map_packages().regions(1);
    EXPECT_EQ(east_region.id(), SampleCatalog::kEastRegionId);
    ASSERT_EQ(east_region.data_tiles_size(), 1);
    EXPECT_EQ(east_region.data_tiles(0), east.BlockTiles().front().ToQuadKey64());
    EXPECT_EQ(east_region.layer_group_statistics_size(), packages.map_packages().layer_groups_size());

    for (const char* group : {"isa", "rendering"}) {
      v1::index::LayerGroupIndex index;
      ASSERT_TRUE(index.ParseFromString(PartitionBytes(kUlvo, "index", version, group)));
      // Roots and sizes are parallel lists: entry i of one belongs to entry i of the other, with
      // the block first and the east region second.
      ASSERT_EQ(index.bundle_roots_size(), 2);
      EXPECT_EQ(index.bundle_roots(0), 24319670U);
      // The size in the index must match the stored bundle's byte count, so a changed bundle needs
      // a new index as well.
      EXPECT_EQ(index.bundle_sizes(0), PartitionBytes(kUlvo, group, version, kRootId).size());
      EXPECT_EQ(index.bundle_roots(1), east.BlockRoot().ToQuadKey64());
      EXPECT_EQ(index.bundle_sizes(1), PartitionBytes(kUlvo, group, version, east.BlockRoot().ToTileId()).size());
    }
  }
}

}  // namespace
}  // namespace tesk::samplecatalog
