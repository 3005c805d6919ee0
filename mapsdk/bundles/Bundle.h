#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mapsdk/bundles/bitset/LayerBitset.h"
#include "mapsdk/decoder/LayerGroupConfiguration.h"
#include "platform/core/geo/TileKey.h"

namespace quellan::decoder {

class BundleImpl;

/// Where a sub-key lies among a bundle's tile ranges.
struct TileRangeLookup {
  bool found = false;
  std::uint32_t tile_range_index = 0;
};

/// Reads one bundle: its header, tile ranges and layer sets. Hands out
/// pointers into the shared bundle bytes, never copies; the caller keeps the
/// bytes alive while it uses them. Bad data gives answers and log lines,
/// never exceptions.
class Bundle {
 public:
  using Bytes = std::vector<std::uint8_t>;
  using LayerCallback = std::function<void(const std::string& name,
                                           std::shared_ptr<const configuration::LayerConfiguration> configuration,
                                           const std::uint8_t* data, std::int32_t size)>;
  using PayloadCallback = std::function<void(const std::uint8_t* data, std::uint32_t size)>;

  Bundle(tesk::geo::TileKey bundle_root, std::shared_ptr<const Bytes> bytes,
         std::shared_ptr<const LayerGroupConfiguration> configuration,
         std::optional<std::string> political_view = std::nullopt);
  virtual ~Bundle();
  Bundle(const Bundle&) = delete;
  Bundle& operator=(const Bundle&) = delete;

  /// Reports every requested layer of `tile` (every layer of its level for
  /// an empty list): its payload, or a null pointer and 0 when absent.
  virtual bool ExtractTile(const tesk::geo::TileKey& tile, const std::vector<std::string>& layer_names,
                           const LayerCallback& callback) const;

  TileRangeLookup FindTileRange(std::uint32_t sub_key) const;
  /// The mask of a range's layer set; size 0 on failure.
  LayerBitset GetLayerSetMask(std::uint32_t tile_range_index) const;
  /// Hands payload `layer_bitset_index` of a range to the callback and
  /// answers its size; 0 on failure or for an empty payload.
  std::uint32_t GetLayerPayload(std::uint32_t tile_range_index, std::uint32_t layer_bitset_index,
                                const PayloadCallback& callback) const;
  tesk::geo::TileKey GetBundleRoot() const;

 private:
  std::unique_ptr<BundleImpl> impl_;
};

}  // namespace quellan::decoder
