/*
 * Builds a map catalog with a source and a target version, and a patch catalog that leads from one
 * to the other, and writes them as a folder of files. Files drives the work: MapCatalog and
 * PatchCatalog fill a CatalogModel from the sample network, then WriteCatalog turns a model into
 * manifest JSON and adds its partition bytes to a shared map from path to content. Write puts that
 * map on disk. Blobs are named by the hash of their bytes, so the file names stay the same as long
 * as the bytes do.
 */
#include "tools/samplecatalog/SampleCatalog.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <stdexcept>
#include <vector>

#include "com/varnok/platform/schema/quellan/v1/configuration/Configuration.pb.h"
#include "com/varnok/platform/schema/quellan/v1/experimental/patch/BundlePatchIndex.pb.h"
#include "com/varnok/platform/schema/quellan/v1/experimental/patch/PatchInfo.pb.h"
#include "com/varnok/platform/schema/quellan/v1/index/LayerGroupIndex.pb.h"
#include "platform/core/utils/Crc32c.h"
#include "platform/core/utils/JsonWriter.h"
#include "platform/core/utils/Md5.h"
#include "tests/support/PackedTreeWriter.h"
#include "tools/samplecatalog/SampleLayers.h"
#include "tools/samplecatalog/SampleNetwork.h"

namespace tesk::samplecatalog {
namespace {

namespace v1 = com::varnok::platform::schema::quellan::v1;
using Version = std::int64_t;

// Publication times in milliseconds: fixed, so that builds agree.
constexpr std::int64_t kSourceTimestamp = 1760000000000;
constexpr std::int64_t kTargetTimestamp = 1760086400000;
constexpr std::int64_t kPatchTimestamp = 1760090000000;

// Protobuf map fields have no fixed order, so deterministic mode sorts their keys. Without it
// equal content could give different bytes, and so another data handle, from run to run.
std::string Serialize(const google::protobuf::Message& message) {
  std::string out;
  {
    // The inner block ends the streams before `out` is returned: the coded stream hands over its
    // buffered bytes, and gives back unused space, in its destructor.
    google::protobuf::io::StringOutputStream stream(&out);
    google::protobuf::io::CodedOutputStream coded(&stream);
    coded.SetSerializationDeterministic(true);
    if (!message.SerializeToCodedStream(&coded)) {
      throw std::runtime_error("cannot serialize " + message.GetTypeName());
    }
  }
  return out;
}

// Rounds up to whole units of 1024 bytes: 0 gives 0, 1 and 1024 give 1, 1025 gives 2.
std::uint64_t KiloBytes(std::size_t bytes) { return (bytes + 1023) / 1024; }

std::string Tile(std::uint64_t quad_key) { return std::to_string(quad_key); }

// One catalog of the manifest: its versions and, per layer and version,
// every partition with its bytes.
struct CatalogModel {
  struct VersionEntry {
    Version version;
    std::int64_t timestamp;
    std::vector<std::pair<std::string, Version>> dependencies;
  };
  std::string vkn;
  std::vector<VersionEntry> versions;
  // Keyed by layer, version and partition; WriteCatalog relies on the ascending versions to step
  // back to earlier content.
  std::map<std::string, std::map<Version, std::map<std::string, std::string>>> layers;
};

// ---- map catalog content ----

std::string LayerGroupsBlob() {
  v1::configuration::Configuration configuration;
  for (const auto& [group, names] : SampleLayers::LayerGroups()) {
    auto& layers = *(*configuration.mutable_layer_groups())[group].mutable_layers_extended();
    for (std::size_t i = 0; i < names.size(); ++i) {
      auto& layer = layers[names[i] + "-" + std::to_string(SampleNetwork::kTileLevel)];
      // The position in the group's list is the layer's index, and BundleContent uses the same
      // position as its key: RoadGeometry is 2 in both places. If they differed, a reader would
      // take one layer for another.
      layer.set_layer_bitset_index(static_cast<std::uint32_t>(i));
      layer.set_fully_qualified_message_name(SampleLayers::MessageName(names[i]));
      layer.set_world_coordinate_bits(SampleNetwork::kWorldCoordinateBits);
    }
  }
  return Serialize(configuration);
}

// Adds a file after the files it imports, depth first, so that a reader can build the descriptors
// in the order of the set. The caller shares `seen` across layers, so a file reached by several
// paths is added once.
void AddFile(const google::protobuf::FileDescriptor* file, std::set<std::string>& seen,
             google::protobuf::FileDescriptorSet& set) {
  if (!seen.insert(file->name()).second) {
    return;
  }
  for (int i = 0; i < file->dependency_count(); ++i) {
    AddFile(file->dependency(i), seen, set);
  }
  file->CopyTo(set.add_file());
}

std::string LayerDescriptorsBlob() {
  v1::configuration::Configuration configuration;
  std::set<std::string> seen;
  for (const auto& [group, names] : SampleLayers::LayerGroups()) {
    for (const auto& name : names) {
      const auto* type =
          google::protobuf::DescriptorPool::generated_pool()->FindMessageTypeByName(SampleLayers::MessageName(name));
      // The generated pool knows the types linked into this program, so a schema that is not
      // linked in, or a wrong name from SampleLayers::MessageName, ends here.
      if (type == nullptr) {
        throw std::runtime_error("no message type for layer " + name);
      }
      AddFile(type->file(), seen, *configuration.mutable_layer_descriptors());
    }
  }
  return Serialize(configuration);
}

struct RegionModel {
  std::uint64_t id;
  const char* name;
};

constexpr RegionModel kRegions[] = {{SampleCatalog::kBlockRegionId, "Ulvo sample"},
                                    {SampleCatalog::kEastRegionId, "Ulvo east"}};

// Bundle sizes by layer group, then by region id.
using BundleSizes = std::map<std::string, std::map<std::uint64_t, std::size_t>>;

// `bundle_sizes` must hold a size for each region of kRegions in each group, since at() throws on
// a gap. Statistics follow the order of the group names added first, so position links the two.
std::string MapPackagesBlob(const BundleSizes& bundle_sizes) {
  v1::configuration::Configuration configuration;
  auto* packages = configuration.mutable_map_packages();
  for (const auto& [group, sizes] : bundle_sizes) {
    packages->add_layer_groups(group);
  }
  for (const auto& model : kRegions) {
    auto* region = packages->add_regions();
    region->set_id(model.id);
    auto* name = region->add_names();
    name->set_language("en");
    name->set_text(model.name);
    // The source version serves for both versions, because a region's block of tiles keeps its
    // corner and size; just its segments change.
    for (const auto& tile : SampleCatalog::RegionNetwork(model.id, SampleCatalog::kSourceVersion).BlockTiles()) {
      region->add_data_tiles(tile.ToQuadKey64());
    }
    for (const auto& [group, sizes] : bundle_sizes) {
      auto* statistics = region->add_layer_group_statistics();
      statistics->set_size(sizes.at(model.id));
      statistics->set_compressed_kbytes(KiloBytes(sizes.at(model.id)));
    }
  }
  return Serialize(configuration);
}

// Region ids by bundle root, so that roots come out ascending.
std::map<std::uint64_t, std::uint64_t> RegionsByRoot() {
  std::map<std::uint64_t, std::uint64_t> roots;
  for (const auto& model : kRegions) {
    // The root is the key, so two regions must not share one: the later would replace the earlier,
    // whose bundle would then be missing from the catalog.
    roots[SampleCatalog::RegionNetwork(model.id, SampleCatalog::kSourceVersion).BlockRoot().ToQuadKey64()] = model.id;
  }
  return roots;
}

// `sizes` is keyed by region id, while the index is ordered by root. Entry i of the three lists
// describes the same bundle.
std::string IndexBlob(const std::map<std::uint64_t, std::size_t>& sizes) {
  v1::index::LayerGroupIndex index;
  for (const auto& [root, region] : RegionsByRoot()) {
    index.add_bundle_roots(root);
    index.add_bundle_sizes(sizes.at(region));
    index.add_bundle_compressed_kbytes(KiloBytes(sizes.at(region)));
  }
  return Serialize(index);
}

std::string BundleBlob(const std::string& group, Version version, std::uint64_t region) {
  const auto bytes = BundlePatchMaker::Bundle(SampleCatalog::BundleContent(group, version, region));
  return {bytes.begin(), bytes.end()};
}

CatalogModel MapCatalog() {
  CatalogModel model;
  model.vkn = SampleCatalog::kCatalogVkn;
  model.versions = {{SampleCatalog::kSourceVersion, kSourceTimestamp, {}},
                    {SampleCatalog::kTargetVersion, kTargetTimestamp, {}}};
  const auto layer_groups = LayerGroupsBlob();
  const auto descriptors = LayerDescriptorsBlob();
  for (const auto& entry : model.versions) {
    // Filled while the bundles are made, which fixes the order of the steps: the bundles of a
    // group, then its index, and map_packages after the last group.
    BundleSizes sizes;
    for (const auto& [group, names] : SampleLayers::LayerGroups()) {
      for (const auto& [root, region] : RegionsByRoot()) {
        const auto bundle = BundleBlob(group, entry.version, region);
        sizes[group][region] = bundle.size();
        model.layers[group][entry.version][Tile(root)] = bundle;
      }
      model.layers["index"][entry.version][group] = IndexBlob(sizes[group]);
    }
    auto& configuration = model.layers["configuration"][entry.version];
    configuration["layer_groups"] = layer_groups;
    configuration["layer_descriptors"] = descriptors;
    configuration["map_packages"] = MapPackagesBlob(sizes);
  }
  return model;
}

// ---- patch catalog content ----

std::string PatchInfoBlob() {
  v1::experimental::patch::PatchInfo info;
  info.set_patch_format_version("1");
  auto* range = info.add_version_offset_ranges();
  range->set_minimum(1);
  range->set_maximum(1);
  info.set_ulvo_target_catalog_version(SampleCatalog::kTargetVersion);
  return Serialize(info);
}

// Patch sizes by bundle root, ascending.
std::string PatchIndexBlob(const std::string& group, const std::map<std::uint64_t, std::size_t>& patch_sizes) {
  v1::experimental::patch::BundlePatchIndex index;
  index.set_patch_layer_id(group + SampleCatalog::kPatchLayerSuffix);
  // Starts at 0 so that the first root is stored whole: roots 100 and 130 become 100 and 30. The
  // roots must ascend, as std::map ensures, or the unsigned subtraction would wrap around.
  std::uint64_t previous = 0;
  for (const auto& [root, size] : patch_sizes) {
    index.add_bundle_roots(root - previous);  // roots are stored as differences
    previous = root;
    index.add_required_source_bundle_roots_counts(1);
    index.add_required_source_bundle_roots(0);  // the bundle's own root
    index.add_patch_compressed_kbytes(KiloBytes(size));
  }
  return Serialize(index);
}

// Its single version depends on the target version of the map catalog. Patches are made from
// freshly built contents, not from the map catalog's partitions, so edits passed to Files do not
// reach them.
CatalogModel PatchCatalog() {
  CatalogModel model;
  model.vkn = SampleCatalog::kPatchCatalogVkn;
  const Version version = SampleCatalog::kPatchCatalogVersion;
  model.versions = {{version, kPatchTimestamp, {{SampleCatalog::kCatalogVkn, SampleCatalog::kTargetVersion}}}};
  model.layers["patch-info"][version]["info"] = PatchInfoBlob();
  const auto difference = std::to_string(SampleCatalog::kTargetVersion - SampleCatalog::kSourceVersion);
  for (const auto& [group, names] : SampleLayers::LayerGroups()) {
    std::map<std::uint64_t, std::size_t> patch_sizes;
    for (const auto& [root, region] : RegionsByRoot()) {
      const auto patch = BundlePatchMaker::Patch(
          geo::TileKey::FromQuadKey64(root),
          SampleCatalog::BundleContent(group, SampleCatalog::kSourceVersion, region),
          SampleCatalog::BundleContent(group, SampleCatalog::kTargetVersion, region));
      model.layers[group + SampleCatalog::kPatchLayerSuffix][version][Tile(root)] = patch;
      patch_sizes[root] = patch.size();
    }
    model.layers["patch-index"][version][group + "-" + difference] = PatchIndexBlob(group, patch_sizes);
  }
  return model;
}

// ---- JSON ----

using JsonWriter = tesk::json::PrettyWriter;

void Key(JsonWriter& json, const std::string& key) { json.Key(key.c_str(), static_cast<rapidjson::SizeType>(key.size())); }

void String(JsonWriter& json, const std::string& value) {
  json.String(value.c_str(), static_cast<rapidjson::SizeType>(value.size()));
}

std::string Hex8(std::uint32_t value) {
  char text[9];
  std::snprintf(text, sizeof text, "%08x", value);
  return text;
}

// Writes one catalog object and adds its partition bytes to `blobs` under the path the manifest
// gives them. Both catalogs pass the same map, so equal contents share one file. Sizes and hashes
// are taken here and so match the file even after an edit.
void WriteCatalog(JsonWriter& json, const CatalogModel& model, std::map<std::string, std::string>& blobs) {
  json.StartObject();
  Key(json, "vkn");
  String(json, model.vkn);
  Key(json, "versions");
  json.StartArray();
  for (const auto& entry : model.versions) {
    json.StartObject();
    Key(json, "version");
    json.Int64(entry.version);
    Key(json, "timestamp");
    json.Int64(entry.timestamp);
    Key(json, "dependencies");
    json.StartArray();
    for (const auto& [vkn, version] : entry.dependencies) {
      json.StartObject();
      Key(json, "direct");
      json.Bool(true);
      Key(json, "vkn");
      String(json, vkn);
      Key(json, "version");
      json.Int64(version);
      json.EndObject();
    }
    json.EndArray();
    Key(json, "partitionCounts");
    json.StartObject();
    for (const auto& [layer, versions] : model.layers) {
      // A layer without data at this version is left out of the counts rather than listed with 0.
      const auto at = versions.find(entry.version);
      if (at != versions.end()) {
        Key(json, layer);
        json.Uint64(at->second.size());
      }
    }
    json.EndObject();
    json.EndObject();
  }
  json.EndArray();
  Key(json, "layers");
  json.StartObject();
  for (const auto& [layer, versions] : model.layers) {
    Key(json, layer);
    json.StartObject();
    for (const auto& [version, partitions] : versions) {
      Key(json, std::to_string(version));
      json.StartArray();
      for (const auto& [partition, bytes] : partitions) {
        // The version at which this content last changed.
        Version changed = version;
        // Steps back while the partition has the same bytes, and stops at the first version that
        // lacks it or differs. Contents A, A, A at versions 1, 2, 3 give 1 for version 3; A, B, A
        // give 3, as the run of equal content is broken.
        for (auto earlier = versions.find(version); earlier != versions.begin();) {
          --earlier;
          const auto same = earlier->second.find(partition);
          if (same == earlier->second.end() || same->second != bytes) {
            break;
          }
          changed = earlier->first;
        }
        const auto handle = SampleCatalog::DataHandle(bytes);
        blobs["blobs/" + handle] = bytes;
        json.StartObject();
        Key(json, "partition");
        String(json, partition);
        Key(json, "version");
        json.Int64(changed);
        Key(json, "dataHandle");
        String(json, handle);
        Key(json, "dataSize");
        json.Uint64(bytes.size());
        Key(json, "compressedDataSize");
        json.Uint64(bytes.size());
        Key(json, "crc");
        String(json, Hex8(utils::Crc32c(bytes.data(), bytes.size())));
        Key(json, "checksum");
        String(json, utils::Md5Hex(bytes.data(), bytes.size()));
        Key(json, "file");
        String(json, "blobs/" + handle);
        json.EndObject();
      }
      json.EndArray();
    }
    json.EndObject();
  }
  json.EndObject();
  json.EndObject();
}

// Counts features by version, group, tile and layer for the main block; the east region is not
// covered. The layers are built again from the network, so edits passed to Files have no effect
// here.
std::string Features() {
  tesk::json::StringBuffer buffer;
  JsonWriter json(buffer);
  json.StartObject();
  Key(json, "vkn");
  String(json, SampleCatalog::kCatalogVkn);
  Key(json, "versions");
  json.StartObject();
  for (const Version version : {SampleCatalog::kSourceVersion, SampleCatalog::kTargetVersion}) {
    Key(json, std::to_string(version));
    json.StartObject();
    const auto groups = SampleLayers::Build(SampleNetwork::ForVersion(version));
    for (const auto& [group, tiles] : groups) {
      Key(json, group);
      json.StartObject();
      for (const auto& [tile, layers] : tiles) {
        Key(json, Tile(tile));
        json.StartObject();
        // Goes through the group's full layer list, because Build leaves out empty layers; those
        // appear here with a count of 0.
        for (const auto& name : SampleLayers::LayerGroups().at(group)) {
          const auto layer = layers.find(name);
          Key(json, name);
          json.Uint64(layer == layers.end() ? 0 : SampleLayers::FeatureCount(*layer->second));
        }
        json.EndObject();
      }
      json.EndObject();
    }
    json.EndObject();
  }
  json.EndObject();
  json.EndObject();
  return std::string(buffer.GetString(), buffer.GetSize()) + "\n";
}

void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing first flushes what is still buffered, so the check below catches a failed open, write
  // or flush alike.
  out.close();
  if (!out) {
    throw std::runtime_error("cannot write " + path.string());
  }
}

}  // namespace

std::string SampleCatalog::DataHandle(const std::string& bytes) { return utils::Md5Hex(bytes.data(), bytes.size()); }

// The one mapping from region id to network: a new region needs a branch here as well as an entry
// in kRegions. An unknown id throws.
SampleNetwork SampleCatalog::RegionNetwork(std::uint64_t region_id, std::int64_t version) {
  if (region_id == kBlockRegionId) {
    return SampleNetwork::ForVersion(version);
  }
  if (region_id == kEastRegionId) {
    return SampleNetwork::EastForVersion(version);
  }
  throw std::out_of_range("no sample region " + std::to_string(region_id));
}

// Yields, for each tile of the region, the packed layers keyed by their index in the group. The
// map catalog's bundles and both sides of a patch come from here, which keeps them in line with
// each other. An unknown group throws std::out_of_range.
BundlePatchMaker::Content SampleCatalog::BundleContent(const std::string& layer_group, std::int64_t version,
                                                       std::uint64_t region_id) {
  const auto network = RegionNetwork(region_id, version);
  const auto groups = SampleLayers::Build(network);
  const auto& names = SampleLayers::LayerGroups().at(layer_group);
  const auto root = network.BlockRoot();
  BundlePatchMaker::Content content;
  for (const auto& [quad_key, layers] : groups.at(layer_group)) {
    const auto tile = geo::TileKey::FromQuadKey64(quad_key);
    // The key is the tile's place below the root. A tile without layers still gets an entry, with
    // an empty range.
    auto& range = content[static_cast<std::uint32_t>(tile.GetSubQuadKey64(tile.Level() - root.Level()))];
    for (std::size_t i = 0; i < names.size(); ++i) {
      const auto layer = layers.find(names[i]);
      if (layer != layers.end()) {
        // An absent layer leaves a gap and does not move the others up: an isa tile without
        // foreign segments gets 0, 1, 2 and 5.
        range[static_cast<std::uint32_t>(i)] = test::PackedTreeWriter().Write(*layer->second);
      }
    }
  }
  return content;
}

std::map<std::string, std::string> SampleCatalog::Files(const PartitionEdit& edit) {
  std::map<std::string, std::string> files;
  CatalogModel map_catalog = MapCatalog();
  // Runs before the manifest is written, so handles, sizes and hashes there describe the edited
  // bytes. The index and map_packages partitions are already built by then and keep the sizes of
  // the unedited bundles.
  if (edit) {
    for (auto& [layer, versions] : map_catalog.layers) {
      for (auto& [version, partitions] : versions) {
        for (auto& [partition, bytes] : partitions) {
          edit(layer, version, partition, bytes);
        }
      }
    }
  }
  tesk::json::StringBuffer buffer;
  JsonWriter json(buffer);
  json.StartObject();
  Key(json, "format");
  json.Int(1);
  Key(json, "catalogs");
  json.StartArray();
  WriteCatalog(json, map_catalog, files);
  WriteCatalog(json, PatchCatalog(), files);
  json.EndArray();
  json.EndObject();
  files["manifest.json"] = std::string(buffer.GetString(), buffer.GetSize()) + "\n";
  files["features.json"] = Features();
  return files;
}

void SampleCatalog::Write(const std::filesystem::path& folder, const PartitionEdit& edit) {
  // Everything is built before the folder is touched, so an exception while building leaves the
  // old output in place.
  const auto files = Files(edit);
  std::error_code error;
  // Blob names follow content, so blobs of an earlier run could stay behind unless removed. Other
  // files in the folder are left alone.
  std::filesystem::remove_all(folder / "blobs", error);
  std::filesystem::create_directories(folder / "blobs", error);
  if (error) {
    throw std::runtime_error("cannot create " + (folder / "blobs").string() + ": " + error.message());
  }
  // The map is sorted by path, so the blobs come first and manifest.json last, after the files it
  // names. A failed write throws and ends the loop.
  for (const auto& [path, bytes] : files) {
    WriteFile(folder / path, bytes);
  }
}

}  // namespace tesk::samplecatalog
