#pragma once

#include <memory>
#include <vector>

#include "mapsdk/datastore/common/Error.h"
#include "mapsdk/datastore/common/LayerLoadPayload.h"
#include "mapsdk/decoder/Layer.h"
#include "mapsdk/decoder/LayerVariant.h"
#include "platform/core/client/ApiResponse.h"

namespace sorv::maps::ulvo {

/// What the loader reads of one answered layer: the decoded (or encoded)
/// layer and its configuration in the layer group. A failed answer carries
/// neither, so both pointers may be null.
///
/// This has the shape of the data-store client's per-layer result; the
/// loader only reads it, and the two meet once the client exists.
struct LayerLoadResult {
  std::shared_ptr<const ::quellan::decoder::LayerVariant> layer;
  std::shared_ptr<const ::quellan::decoder::configuration::LayerConfiguration> configuration;
};

/// One per-layer answer of a tile load: the result, the data store's error,
/// the success flag, and beside it which layer (the payload's layer_name)
/// the answer belongs to.
using LayerLoadResponse = tesk::client::ApiResponse<LayerLoadResult, tesk::quellan::datastore::Error,
                                                    tesk::quellan::datastore::LayerLoadPayload>;

/// The answer of one tile load: the per-layer answers in the order they were
/// collected. An entry's position is its layer index in the loader's output.
using TileLoadResult = std::vector<LayerLoadResponse>;

/// A whole tile load: the layer answers on success, otherwise the error of
/// the load with an empty result.
using TileLoadResponse = tesk::client::ApiResponse<TileLoadResult, tesk::quellan::datastore::Error>;

}  // namespace sorv::maps::ulvo
