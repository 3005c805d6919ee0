/*
 * Declares the class behind Bundle, which keeps shared references to the bytes and the layer
 * configuration along with the column positions found in the header. Public queries check
 * header_valid_ before they use the private readers, which do not check it themselves.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "mapsdk/bundles/Bundle.h"

namespace quellan::decoder {

/// The reader behind Bundle: the parsed header and the political-view
/// mapping, fixed at construction.
class BundleImpl {
 public:
  BundleImpl(tesk::geo::TileKey bundle_root, std::shared_ptr<const Bundle::Bytes> bytes,
             std::shared_ptr<const LayerGroupConfiguration> configuration,
             const std::optional<std::string>& political_view);

  bool ExtractTile(const tesk::geo::TileKey& tile, const std::vector<std::string>& layer_names,
                   const Bundle::LayerCallback& callback) const;
  TileRangeLookup FindTileRange(std::uint32_t sub_key) const;
  LayerBitset GetLayerSetMask(std::uint32_t tile_range_index) const;
  std::uint32_t GetLayerPayload(std::uint32_t tile_range_index, std::uint32_t layer_bitset_index,
                                const Bundle::PayloadCallback& callback) const;
  const tesk::geo::TileKey& GetBundleRoot() const { return bundle_root_; }

 private:
  using RemappedLayers = std::unordered_map<std::uint32_t, std::shared_ptr<const Layer>>;

  void ParseHeader();
  void ReadPoliticalViews(const std::string& political_view);
  std::uint32_t Word(std::size_t offset) const;
  std::uint32_t StartId(std::uint32_t index) const { return Word(start_ids_ + 4 * std::size_t{index}); }
  std::uint32_t Length(std::uint32_t index) const;
  // Gives a position counted from the start of the bundle, not from the end of the header.
  std::uint32_t LayerSetOffset(std::uint32_t index) const { return Word(offsets_ + 4 * std::size_t{index}); }
  TileRangeLookup Lookup(std::uint32_t sub_key) const;
  /// The first steps that GetLayerSetMask and GetLayerPayload share.
  bool CheckRange(std::uint32_t tile_range_index) const;
  // Uses configuration_ and callback without a test; ExtractTile checks both before calling.
  void ReportAbsentLayers(const std::vector<std::string>& layer_names, std::uint32_t level,
                          const Bundle::LayerCallback& callback) const;
  // Changes requested in place and leaves available as it is.
  RemappedLayers RemapForPoliticalView(LayerBitset& requested, const LayerBitset& available) const;
  std::size_t Size() const { return bytes_ ? bytes_->size() : 0; }
  // Requires bytes_ to be set, unlike Size(), which answers 0 for a missing buffer.
  const std::uint8_t* Data() const { return bytes_->data(); }

  // Set as the last step of a successful ParseHeader, so true means that all columns lie inside
  // the buffer.
  bool header_valid_ = false;
  std::uint32_t flags_ = 0;
  std::uint32_t tile_range_count_ = 0;
  // This and the next two are byte positions of the header columns; they stay 0 if the header is
  // rejected.
  std::size_t start_ids_ = 0;
  std::size_t lengths_ = 0;
  std::size_t offsets_ = 0;
  // Also the position where the optional BundleData block begins.
  std::size_t header_size_ = 0;
  /// Original layer bitset index to the index of its political-view
  /// variant, walked in ascending original index.
  std::map<std::uint32_t, std::uint32_t> political_view_mapping_;
  tesk::geo::TileKey bundle_root_;
  // Shared so that the buffer lives at least as long as this reader, which goes back to it on each
  // query. May be null, in which case the header stays invalid.
  std::shared_ptr<const Bundle::Bytes> bytes_;
  // May be null: only ExtractTile needs it, and it returns false without it.
  std::shared_ptr<const LayerGroupConfiguration> configuration_;
};

}  // namespace quellan::decoder
