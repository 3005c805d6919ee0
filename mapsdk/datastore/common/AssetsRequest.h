#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/client/FetchOptions.h"
#include "platform/core/geo/TileKey.h"

namespace tesk::quellan::datastore {

/// One wanted asset: a file of a file layer in one tile. `layer` is the
/// layer's key as the catalog configuration writes it ("<name>-<level>") or
/// the bare layer name. A resource whose id is empty is invalid.
struct ResourceRequest {
  geo::TileKey tile_key;
  std::string layer;
  std::string file_name;
  /// Keys the asset in the answers and in the assets cache.
  std::string resource_id;
};

/// The request of the asset loads: the assets in the caller's order, whether
/// found assets go into the assets cache, and the cache policy of the
/// configuration reads. `priority` and `billing_tag` are carried along
/// unread. A plain value, copied into the callbacks of a call.
struct AssetsRequest {
  std::vector<ResourceRequest> resources;
  bool cache_loaded_assets = false;
  std::uint32_t priority = 0;
  client::FetchOptions fetch_option = client::OnlineIfNotFound;
  std::optional<std::string> billing_tag;
};

/// The answer of an asset load or prefetch: the ids that were loaded, the
/// ids that were invalid or failed, and a count that merging sub-results
/// adds up (0 from every loader that exists).
struct AssetsResult {
  std::vector<std::string> loaded_resource_ids;
  std::vector<std::string> failed_resource_ids;
  std::uint64_t count = 0;
};

}  // namespace tesk::quellan::datastore
