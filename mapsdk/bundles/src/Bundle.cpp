/*
 * Forwards the public Bundle calls to BundleImpl, which holds the data and does the reading, so
 * that users of Bundle do not depend on its internals.
 */
#include "mapsdk/bundles/Bundle.h"

#include <utility>

#include "mapsdk/bundles/src/BundleImpl.h"

namespace quellan::decoder {

// The shared pointers are moved on, so the new BundleImpl takes over these references without
// another count update.
Bundle::Bundle(tesk::geo::TileKey bundle_root, std::shared_ptr<const Bytes> bytes,
               std::shared_ptr<const LayerGroupConfiguration> configuration, std::optional<std::string> political_view)
    : impl_(std::make_unique<BundleImpl>(bundle_root, std::move(bytes), std::move(configuration), political_view)) {}

// Defined here because BundleImpl is a complete type in this file, which the smart pointer behind
// impl_ needs in order to delete it.
Bundle::~Bundle() = default;

bool Bundle::ExtractTile(const tesk::geo::TileKey& tile, const std::vector<std::string>& layer_names,
                         const LayerCallback& callback) const {
  return impl_->ExtractTile(tile, layer_names, callback);
}

TileRangeLookup Bundle::FindTileRange(std::uint32_t sub_key) const { return impl_->FindTileRange(sub_key); }

LayerBitset Bundle::GetLayerSetMask(std::uint32_t tile_range_index) const {
  return impl_->GetLayerSetMask(tile_range_index);
}

std::uint32_t Bundle::GetLayerPayload(std::uint32_t tile_range_index, std::uint32_t layer_bitset_index,
                                      const PayloadCallback& callback) const {
  return impl_->GetLayerPayload(tile_range_index, layer_bitset_index, callback);
}

tesk::geo::TileKey Bundle::GetBundleRoot() const { return impl_->GetBundleRoot(); }

}  // namespace quellan::decoder
