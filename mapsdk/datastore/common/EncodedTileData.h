#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "mapsdk/datastore/common/LayerPayloadData.h"

namespace tesk::quellan::datastore {

/// The encoded layers of one tile of one catalog, layer group after layer
/// group, with the bundle bytes they point into. Copies share the bytes, so
/// every copy keeps the payload addresses valid.
struct EncodedTileData {
  std::vector<LayerPayloadData> layers;
  /// One buffer per layer group, in the order of the groups.
  std::vector<std::shared_ptr<std::vector<std::uint8_t>>> bundles;
};

}  // namespace tesk::quellan::datastore
