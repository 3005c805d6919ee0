#pragma once

#include <memory>
#include <span>

#include "mapsdk/decoder/Layer.h"

namespace quellan::decoder {

struct QuellanTile;

/// A decoder of one layer into its own slots of a tile. It stores the
/// configuration first, then, for a payload with data and a size above 0,
/// the parsed message on the tile's arena. False only when the parse fails.
using DirectLayerDecoder = bool (*)(const void* data, int size,
                                    std::shared_ptr<const configuration::LayerConfiguration> configuration,
                                    QuellanTile& tile);

struct NamedDirectLayerDecoder {
  const char* name;
  DirectLayerDecoder decoder;
};

/// The built-in decoders, one per row of the layer table and "HeightGrid" a
/// second time: 104 registrations over 103 names.
std::span<const NamedDirectLayerDecoder> DirectLayerDecoders();

}  // namespace quellan::decoder
