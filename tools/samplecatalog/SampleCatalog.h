#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "tools/samplecatalog/BundlePatchMaker.h"
#include "tools/samplecatalog/SampleNetwork.h"

namespace tesk::samplecatalog {

/// The sample catalog folder that the local platform service serves: the
/// map catalog "vkn:varnok:data::tesk-varnok:ulvo" at versions 179 and 180
/// and its patch catalog at version 1, with two map regions in bundles of
/// their own (the main block's four tiles and the eastern tile, both changed
/// at 180), as "manifest.json", "features.json"
/// and one file per distinct blob under "blobs/", named by its data handle.
///
/// Every byte follows from the sample network alone: no clock, no random
/// numbers, maps serialized in key order, data handles derived from content.
/// So two builds give the same folder byte for byte. Stateless; the
/// functions may run on any thread. Write throws std::runtime_error when a
/// file cannot be written.
class SampleCatalog {
 public:
  static constexpr const char* kCatalogVkn = "vkn:varnok:data::tesk-varnok:ulvo";
  static constexpr const char* kPatchCatalogVkn = "vkn:varnok:data::tesk-varnok:ulvo-patch";
  static constexpr std::int64_t kSourceVersion = 179;
  static constexpr std::int64_t kTargetVersion = 180;
  static constexpr std::int64_t kPatchCatalogVersion = 1;
  /// The patch catalog layer that holds the bundle patches of a layer group
  /// is the group's name followed by this suffix.
  static constexpr const char* kPatchLayerSuffix = "-patch";
  /// The map region over the main block, and the one over the eastern tile.
  static constexpr std::uint64_t kBlockRegionId = 1;
  static constexpr std::uint64_t kEastRegionId = 2;

  /// Changes the bytes of one partition of the map catalog before the
  /// folder is made: (layer, catalog version, partition id, bytes). The
  /// manifest then describes the changed bytes, so a service serves them as
  /// they are; for copies of the sample with damaged data.
  using PartitionEdit = std::function<void(const std::string& layer, std::int64_t version,
                                           const std::string& partition, std::string& bytes)>;

  /// Every file of the folder, by its path relative to the folder, with
  /// `edit` applied to every partition of the map catalog when given.
  static std::map<std::string, std::string> Files(const PartitionEdit& edit = {});
  /// Writes Files(edit) into `folder`, creating it; an earlier "blobs"
  /// folder there is replaced.
  static void Write(const std::filesystem::path& folder, const PartitionEdit& edit = {});

  /// The data handle of a blob: the MD5 of its bytes in lower-case hex.
  static std::string DataHandle(const std::string& bytes);

  /// The road network of a map region at a catalog version; throws
  /// std::out_of_range for another region id.
  static SampleNetwork RegionNetwork(std::uint64_t region_id, std::int64_t version);

  /// The tile ranges of a layer group's bundle of a region at a catalog
  /// version.
  static BundlePatchMaker::Content BundleContent(const std::string& layer_group, std::int64_t version,
                                                 std::uint64_t region_id = kBlockRegionId);
};

}  // namespace tesk::samplecatalog
