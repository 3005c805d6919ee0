#pragma once

#include <memory>

#include "mapsdk/decoder/Layer.h"
#include "mapsdk/decoder/LayerVariant.h"

namespace tesk::quellan::datastore {

/// One loaded layer: the layer in the form it was asked for (decoded
/// message, encoded bytes or dynamic message) and its configuration in its
/// layer group. Both are shared and never changed once built, so copies and
/// the client's caches share one layer. Both are empty in an error answer.
///
/// A per-layer answer of a load is ApiResponse<LayerLoadResult, Error,
/// LayerLoadPayload>: the payload says which catalog, group and layer it
/// answers, also when it failed.
struct LayerLoadResult {
  std::shared_ptr<const ::quellan::decoder::LayerVariant> layer;
  std::shared_ptr<const ::quellan::decoder::configuration::LayerConfiguration> configuration;
};

}  // namespace tesk::quellan::datastore
