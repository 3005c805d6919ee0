/*
 * Orders the keys of the two per-layer caches and files a server answer under them. A success goes
 * to the results, an unknown-layer or no-content error to the errors, and other errors to neither.
 * Both orders compare handle, tile and layer name in turn; result keys add the form, so an encoded
 * and a decoded copy of one layer can be kept side by side.
 */
#include "mapsdk/datastore/client/ClientLayerCaches.h"

#include <tuple>
#include <variant>

#include "platform/core/geo/TileKeyOrder.h"

namespace tesk::quellan::datastore {

namespace {

// -1, 0 or 1 as a compares to b in the tile order.
int CompareTiles(const geo::TileKey& a, const geo::TileKey& b) {
  const geo::TileKeyOrder less;
  return less(a, b) ? -1 : (less(b, a) ? 1 : 0);
}

}  // namespace

bool operator<(const LayerResultKey& a, const LayerResultKey& b) {
  if (a.handle != b.handle) {
    return a.handle < b.handle;
  }
  if (const int tiles = CompareTiles(a.tile_key, b.tile_key); tiles != 0) {
    return tiles < 0;
  }
  return std::tie(a.layer_name, a.type) < std::tie(b.layer_name, b.type);
}

bool operator<(const LayerErrorKey& a, const LayerErrorKey& b) {
  if (a.handle != b.handle) {
    return a.handle < b.handle;
  }
  if (const int tiles = CompareTiles(a.tile_key, b.tile_key); tiles != 0) {
    return tiles < 0;
  }
  return a.layer_name < b.layer_name;
}

// Reads the form from the payload itself. A generic-message layer counts as Dynamic only when its
// inner pointer is set; a missing layer, a null one or another alternative falls through to
// Decoded.
ServerLoadRequest::LayerDataType DeliveredDataType(const LayerLoadResult& result) {
  if (result.layer) {
    if (std::holds_alternative<::quellan::decoder::EncodedLayer>(*result.layer)) {
      return ServerLoadRequest::LayerDataType::Encoded;
    }
    const auto* dynamic = std::get_if<::quellan::decoder::DecodedLayer<google::protobuf::Message>>(&*result.layer);
    if (dynamic != nullptr && dynamic->layer) {
      return ServerLoadRequest::LayerDataType::Dynamic;
    }
  }
  return ServerLoadRequest::LayerDataType::Decoded;
}

void StoreLayerResult(std::size_t handle, const geo::TileKey& tile_key,
                      const AbstractDataStoreServer::LayerResponse& answer, LayerResultsLru& results,
                      LayerErrorsLru& errors) {
  const LayerLoadPayload& payload = answer.GetPayload();
  if (answer.IsSuccessful()) {
    LayerResultKey key{handle, tile_key, payload.layer_name, DeliveredDataType(answer.GetResult())};
    DataForLoadTileLRU value{payload.layer_group, answer.GetResult()};
    results.Locked([&key, &value](auto& cache) { cache.Insert(std::move(key), std::move(value)); });
    return;
  }
  const Error error = answer.GetError();
  // Other errors leave no entry, so they cannot answer a later lookup.
  if (error != Error::kUnknownLayer && error != Error::kNoContent) {
    return;
  }
  LayerErrorKey key{handle, tile_key, payload.layer_name};
  errors.Locked([&key, error](auto& cache) { cache.Insert(std::move(key), error); });
}

}  // namespace tesk::quellan::datastore
