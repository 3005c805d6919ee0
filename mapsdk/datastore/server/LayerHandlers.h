#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mapsdk/bundles/Bundle.h"
#include "mapsdk/datastore/common/Error.h"
#include "mapsdk/datastore/common/LayerLoadResult.h"
#include "mapsdk/decoder/AbstractSchemaDecoder.h"
#include "mapsdk/decoder/LayerDescriptors.h"
#include "mapsdk/decoder/LayerGroupConfiguration.h"
#include "mapsdk/decoder/LayerVariant.h"
#include "platform/core/client/ApiResponse.h"
#include "platform/core/geo/TileKey.h"

namespace tesk::quellan::datastore {

/// The per-layer decoding of a layer load: one handler per requested form
/// (decoded message, shared encoded bytes, dynamic message), and the
/// extraction step that runs a handler over the requested layers of one
/// bundle. Each handler reads only through the bounded decoders; a payload
/// of size 0 or less is "no payload" (kNoContent). No handler throws.
/// Handlers may run on any thread; each call is independent.
using LayerHandlerResponse = client::ApiResponse<std::shared_ptr<const ::quellan::decoder::LayerVariant>, Error>;
using LayerHandler = std::function<LayerHandlerResponse(
    const std::string& name, const std::shared_ptr<const ::quellan::decoder::configuration::LayerConfiguration>&,
    const std::uint8_t* data, std::int32_t size)>;
using LayerSink = std::function<void(const std::string& name, client::ApiResponse<LayerLoadResult, Error>)>;

/// Decodes with `decoder`; a name the decoder does not know whose bitset
/// index is a feature base layer of `configuration` decodes as one.
LayerHandler DecodedLayerHandler(std::shared_ptr<::quellan::decoder::AbstractSchemaDecoder> decoder,
                                 std::shared_ptr<const ::quellan::decoder::LayerGroupConfiguration> configuration);
/// Points into `bytes`, which each encoded layer keeps alive.
LayerHandler EncodedLayerHandler(std::shared_ptr<const std::vector<std::uint8_t>> bytes);
/// Builds a dynamic message of the layer's type from `descriptors`.
LayerHandler DynamicLayerHandler(std::shared_ptr<const ::quellan::decoder::LayerDescriptors> descriptors);

/// Runs `handler` over the `names` of `tile` in `bundle` and answers every
/// name once through `sink`: its layer, the handler's error, or, for a name
/// the reader never reported, kNoContent (kInvalidData when the bundle could
/// not be read). Does nothing for an empty list.
void ExtractLayersOfType(const LayerHandler& handler, const ::quellan::decoder::Bundle& bundle,
                         const geo::TileKey& tile, const std::vector<std::string>& names, const LayerSink& sink);

}  // namespace tesk::quellan::datastore
