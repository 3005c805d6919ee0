#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>

#include "mapsdk/datastore/common/Error.h"
#include "mapsdk/datastore/common/LayerLoadResult.h"
#include "mapsdk/datastore/common/ServerLoadRequest.h"
#include "mapsdk/datastore/server/AbstractDataStoreServer.h"
#include "platform/core/geo/TileKey.h"
#include "platform/core/thread/Atomic.h"
#include "platform/core/utils/LruCache.h"

namespace tesk::quellan::datastore {

/// The key of the client's results LRU: one layer of one tile of one client
/// catalog, in the form it was delivered.
struct LayerResultKey {
  std::size_t handle = 0;
  geo::TileKey tile_key;
  std::string layer_name;
  ServerLoadRequest::LayerDataType type = ServerLoadRequest::LayerDataType::Decoded;

  friend bool operator<(const LayerResultKey& a, const LayerResultKey& b);
};

/// The key of the client's errors LRU: one layer of one tile of one client
/// catalog, whatever form was asked.
struct LayerErrorKey {
  std::size_t handle = 0;
  geo::TileKey tile_key;
  std::string layer_name;

  friend bool operator<(const LayerErrorKey& a, const LayerErrorKey& b);
};

/// A cached successful layer: its group and the shared layer and
/// configuration, which every answer from the cache shares.
struct DataForLoadTileLRU {
  std::optional<std::string> layer_group;
  LayerLoadResult result;
};

/// The two per-layer LRUs of the client. Shared objects, so that a
/// completion which outlives its load can still store into them; every
/// access takes the mutex exclusively, lookups included (they reorder).
using LayerResultsLru = thread::Atomic<utils::LruCache<LayerResultKey, DataForLoadTileLRU>, std::shared_mutex,
                                       std::unique_lock<std::shared_mutex>>;
using LayerErrorsLru =
    thread::Atomic<utils::LruCache<LayerErrorKey, Error>, std::shared_mutex, std::unique_lock<std::shared_mutex>>;

/// The form under which a delivered layer is cached: Encoded for an encoded
/// layer, Dynamic for a present dynamic message, Decoded otherwise (also
/// without a layer).
ServerLoadRequest::LayerDataType DeliveredDataType(const LayerLoadResult& result);

/// Records one per-layer answer of a catalog (already carrying the client
/// handle): a success in the results LRU under its delivered form, a
/// kUnknownLayer or kNoContent failure in the errors LRU, anything else
/// nowhere. A key already present keeps its value and is refreshed.
void StoreLayerResult(std::size_t handle, const geo::TileKey& tile_key,
                      const AbstractDataStoreServer::LayerResponse& answer, LayerResultsLru& results,
                      LayerErrorsLru& errors);

}  // namespace tesk::quellan::datastore
