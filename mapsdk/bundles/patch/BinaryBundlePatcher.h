/*
 * Declares the patcher that turns a source bundle into its target. The constructor prepares the
 * layer maps, then PatchBundle writes range after range, going down through tile, layer and
 * version patches.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include <google/protobuf/arena.h>

#include "mapsdk/bundles/Bundle.h"
#include "mapsdk/bundles/bitset/LayerBitset.h"
#include "mapsdk/bundles/patch/AbstractPatchAlgorithm.h"
#include "mapsdk/bundles/patch/BundlePatch.h"

namespace com::varnok::platform::schema::quellan::v1 {
class LayerSet;
}

namespace quellan::decoder {

/// Rebuilds one target bundle from a source bundle and a bundle patch, in
/// place into an output buffer that already has the target's size.
class BinaryBundlePatcher {
 public:
  using LayerMap = std::unordered_map<std::uint32_t, std::uint32_t>;

  BinaryBundlePatcher(tesk::geo::TileKey bundle_root, std::shared_ptr<const Bundle::Bytes> source_bytes,
                      std::shared_ptr<const LayerGroupConfiguration> source_configuration,
                      const LayerMap& target_to_source, const LayerMap& source_to_target,
                      const BundlePatch& bundle_patch, std::int32_t source_version_offset,
                      const AbstractPatchAlgorithm& patch_algorithm);

  // Expects `output` at the target's exact size. On false it may be partly written and must not be
  // used.
  bool PatchBundle(google::protobuf::Arena* arena, std::vector<std::uint8_t>& output);

 private:
  using LayerSet = com::varnok::platform::schema::quellan::v1::LayerSet;
  using LayerPatch = BundlePatch::Message::TilePatch::LayerPatch;

  void LinkPoliticalViews(const Bundle::Bytes& source_bytes);
  // Returns the offset after the written layer set, or 0 on failure.
  std::size_t ApplyTilePatch(std::size_t range, std::uint32_t start_tile_id, google::protobuf::Arena* arena,
                             std::vector<std::uint8_t>& output, std::size_t offset);
  bool ApplyLayerPatches(const BundlePatch::LayerPatches& patches, bool ignore_source_tile,
                         std::uint32_t start_tile_id, LayerSet& layer_set, LayerBitset& target_mask);
  bool ApplyPatchStack(std::uint32_t source_range, std::uint32_t source_layer, const LayerPatch& patch,
                       LayerSet& layer_set);

  // Version patches with an offset at or above this are skipped.
  std::int32_t source_version_offset_;
  Bundle source_bundle_;
  // Held by reference, like the algorithm below, so both must outlive the patcher.
  const BundlePatch& bundle_patch_;
  // Own copies, because the constructor may add political view layers to them.
  LayerMap target_to_source_;
  LayerMap source_to_target_;
  const AbstractPatchAlgorithm& patch_algorithm_;
};

}  // namespace quellan::decoder
