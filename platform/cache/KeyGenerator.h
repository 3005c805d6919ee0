#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/core/geo/TileKey.h"

namespace tesk::cache {

/// Builds the keys of platform data, so that writers and readers of a record
/// agree on its key byte for byte. Parts are joined with "::" as they are:
/// nothing is checked, escaped or trimmed, and empty parts stay empty
/// segments. The keys are a stored format.
///
/// The quad-tree key reads the tile id from tesk::geo::TileKey, so its
/// callers link tesk_core.
class KeyGenerator {
 public:
  /// "<vkn>::<service>::<version>::api": the base URL of a service.
  static std::string CreateApiKey(const std::string& vkn, const std::string& service, const std::string& version) {
    return vkn + "::" + service + "::" + version + "::api";
  }

  /// "<vkn>::catalog".
  static std::string CreateCatalogKey(const std::string& vkn) { return vkn + "::catalog"; }

  /// "<vkn>::latestVersion".
  static std::string CreateLatestVersionKey(const std::string& vkn) { return vkn + "::latestVersion"; }

  /// "<vkn>::<layer>::<partition>::[<version>::]partition".
  static std::string CreatePartitionKey(const std::string& vkn, const std::string& layer, const std::string& partition,
                                        const std::optional<std::int64_t>& version) {
    return vkn + "::" + layer + "::" + partition + "::" + VersionSegment(version) + "partition";
  }

  /// "<vkn>::<layer>::[<version>::]partitions".
  static std::string CreatePartitionsKey(const std::string& vkn, const std::string& layer,
                                         const std::optional<std::int64_t>& version) {
    return vkn + "::" + layer + "::" + VersionSegment(version) + "partitions";
  }

  /// "<vkn>::<layer>::<tile id>::[<version>::]<depth>::quadtree".
  static std::string CreateQuadTreeKey(const std::string& vkn, const std::string& layer, const geo::TileKey& root,
                                       const std::optional<std::int64_t>& version, std::int32_t depth) {
    return vkn + "::" + layer + "::" + root.ToTileId() + "::" + VersionSegment(version) + std::to_string(depth) +
           "::quadtree";
  }

  /// "<vkn>::<layer>::<data handle>::Data": a blob is addressed by its handle
  /// alone, without a catalog version.
  static std::string CreateDataHandleKey(const std::string& vkn, const std::string& layer,
                                         const std::string& data_handle) {
    return vkn + "::" + layer + "::" + data_handle + "::Data";
  }

 private:
  static std::string VersionSegment(const std::optional<std::int64_t>& version) {
    return version ? std::to_string(*version) + "::" : std::string();
  }
};

}  // namespace tesk::cache
