#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "mapsdk/decoder/LayerGroupConfiguration.h"
#include "platform/core/geo/TileKey.h"
#include "platform/dataservice/read/model/Partition.h"

namespace quellan::decoder {

/// Moves a cached bundle of an older catalog version to the current one by
/// a downloaded bundle patch; a result leaves only when its checksum matches
/// the partition metadata. One instance serves concurrent calls.
class BundlePatcher {
 public:
  using Bytes = std::vector<std::uint8_t>;

  /// Largest target bundle a patch may build; larger sizes are refused
  /// before anything is allocated.
  static constexpr std::int64_t kMaxBundleSize = 1LL << 30;

  BundlePatcher(std::shared_ptr<const LayerGroupConfiguration> source_configuration,
                const LayerGroupConfiguration& target_configuration, std::int32_t version_difference);
  ~BundlePatcher();
  BundlePatcher(const BundlePatcher&) = delete;
  BundlePatcher& operator=(const BundlePatcher&) = delete;

  /// Rebuilds the target bundle; `result` is set only when true.
  bool Patch(const tesk::geo::TileKey& bundle_root, const std::shared_ptr<const Bytes>& source_bundle,
             const Bytes& patch, const tesk::dataservice::read::model::Partition& metadata,
             std::shared_ptr<Bytes>& result) const;

  /// The CRC-32C (when a `crc` is given) or MD5 (`checksum`) check.
  static bool VerifyChecksum(const tesk::geo::TileKey& bundle_root, const Bytes& patched,
                             const tesk::dataservice::read::model::Partition& metadata);

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quellan::decoder
