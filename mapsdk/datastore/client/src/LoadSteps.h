#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mapsdk/datastore/client/ClientLayerCaches.h"
#include "mapsdk/datastore/client/DataStoreClientImpl.h"
#include "mapsdk/datastore/server/AbstractDataStoreServer.h"

namespace tesk::quellan::datastore::load_steps {

using LayerResponse = AbstractDataStoreServer::LayerResponse;

/// An answer of the client's own: a layer of a catalog, no layer group.
LayerResponse MakeLayerAnswer(std::size_t client_handle, const std::string& layer_name, Error error,
                              LayerLoadPayload::Source source);

/// The names in their first order, each once: what a server load asks for.
std::vector<std::string> DistinctLayerNames(const std::vector<std::string>& names);

/// The answer with its server handle replaced by the first position of that
/// handle in the snapshot, or nothing when the snapshot lacks it.
std::optional<LayerResponse> ResolveClientHandle(LayerResponse answer, const std::vector<CatalogHandle>& snapshot);

/// What a server layer answer of a load or TryLoad download reaches: the
/// collector, the shared LRUs and the server-handle snapshot; the client
/// only by its address, for log lines.
struct UpdateState {
  const void* client = nullptr;
  geo::TileKey tile_key;
  std::shared_ptr<DataStoreClientImpl::Collector> collector;
  std::vector<CatalogHandle> snapshot;
  std::shared_ptr<LayerResultsLru> results;
  std::shared_ptr<LayerErrorsLru> errors;
};

}  // namespace tesk::quellan::datastore::load_steps
