#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/core/geo/TileKey.h"

namespace tesk::samplecatalog {

/// Writes a bundle from its tile ranges, and the bundle patch that turns one
/// such bundle into another of the same root. Ranges are single tiles keyed
/// by their sub-key below the root; each holds layer payloads by layer bitset
/// index. Bundles carry an empty bundle-data section, as the patcher writes
/// one, so that a patched bundle equals the written target byte for byte.
///
/// Stateless; every operation is a pure function of its arguments.
class BundlePatchMaker {
 public:
  /// Sub-key to (layer bitset index to payload).
  using Content = std::map<std::uint32_t, std::map<std::uint32_t, std::string>>;

  /// The bundle bytes of `content`.
  static std::vector<std::uint8_t> Bundle(const Content& content);

  /// A serialized bundle patch from `source` to `target` for version
  /// difference 1: one tile patch per target range in ascending order; a
  /// layer equal in both is copied, a changed one patched by a byte diff, a
  /// new or empty one replaced, and one the target lacks deleted.
  static std::string Patch(const geo::TileKey& root, const Content& source, const Content& target);

  /// A byte-diff version patch (stream form) from `source` to `target`:
  /// the common prefix and suffix are copied, the rest inserted.
  static std::string ByteDiff(const std::string& source, const std::string& target);
};

}  // namespace tesk::samplecatalog
