#pragma once

#include <functional>
#include <memory>

#include "mapsdk/decoder/Layer.h"

namespace quellan::decoder {

struct QuellanTile;

/// Decodes one layer payload (data, size) with its configuration into a tile.
using LayerDecoderFunction =
    std::function<bool(const void* data, int size, std::shared_ptr<const configuration::LayerConfiguration>,
                       QuellanTile& tile)>;

}  // namespace quellan::decoder
