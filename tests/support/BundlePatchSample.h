#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "com/varnok/platform/schema/quellan/v1/experimental/patch/BundlePatch.pb.h"
#include "platform/core/geo/TileKey.h"

namespace tesk::test {

/// A source bundle, one bundle patch and the target bundles it rebuilds byte
/// for byte, for the patcher's tests and for the catalogs that patch cached
/// bundles. The bundle is rooted at a level-3 tile; its layers are those of
/// LayerKeys (bitset indexes 0 to 3) plus a political view of layer 3.
///
/// The patch replaces layer 1 with "new", deletes layer 2, remaps the "IN"
/// view to layer 6 and patches layer 0 by a stack of three versions, so the
/// target's layer 0 depends on the version difference (TargetLayer0).
class BundlePatchSample {
 public:
  using Bytes = std::vector<std::uint8_t>;
  using Message = ::com::varnok::platform::schema::quellan::v1::experimental::patch::BundlePatch;

  /// The bundle root (quad key 0x5B, level 3).
  static geo::TileKey Root();
  /// The patched tile, two levels below the root, and a tile the patch
  /// copies unchanged.
  static geo::TileKey Tile();
  static geo::TileKey Other();

  /// The layer keys of the bundle's layer group and their bitset indexes.
  static std::vector<std::pair<std::string, std::uint32_t>> LayerKeys();

  static Bytes Source();
  static Message Patch();
  /// The target bundle whose layer 0 holds `layer0`.
  static Bytes Target(const std::string& layer0);
  /// Layer 0 of the target at a version difference of 1, 2, or 3 and more.
  static std::string TargetLayer0(std::int32_t difference);
};

}  // namespace tesk::test
