#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "mapsdk/decoder/Layer.h"

namespace tesk::quellan::datastore {

/// One encoded layer of a tile as the encoded loads deliver it. It points
/// into bundle bytes that it does not own: the answer that carries it holds
/// those bytes (EncodedTileData::bundles), and the address is valid only as
/// long as that answer lives.
struct LayerPayloadData {
  const std::uint8_t* data = nullptr;
  std::int32_t size = 0;
  std::string layer_name;
  /// The layer's configuration in its layer group; empty when the group does
  /// not know the layer.
  std::shared_ptr<const ::quellan::decoder::configuration::LayerConfiguration> configuration;
};

}  // namespace tesk::quellan::datastore
