#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/client/FetchOptions.h"
#include "platform/core/geo/TileKey.h"

namespace tesk::quellan::datastore {

/// One wanted asset: a named file of a file layer in a tile. `layer` is the
/// layer's key ("<name>-<level>") or its bare name; `resource_id` keys the
/// asset in the answers and must not be empty. A plain value.
struct ResourceRequest {
  geo::TileKey tile_key;
  std::string layer;
  std::string file_name;
  std::string resource_id;
};

/// The assets a caller wants, in its order. A plain value.
struct AssetsRequest {
  std::vector<ResourceRequest> resources;
  /// Store the assets found in bundles in the assets cache (look-ups happen
  /// either way).
  bool cache_loaded_assets = false;
  /// Copied along, never read by the loader.
  std::uint32_t priority = 0;
  /// The cache policy of the bundle reads and of the configuration reads.
  client::FetchOptions fetch_option = client::OnlineIfNotFound;
  /// Copied along, never read by the loader.
  std::optional<std::string> billing_tag;
};

/// What an assets load or prefetch did: the ids loaded (or prefetched) and
/// those that were invalid or failed, and a count that the loader always
/// leaves at 0.
struct AssetsResult {
  std::vector<std::string> loaded_resource_ids;
  std::vector<std::string> failed_resource_ids;
  std::uint64_t count = 0;
};

}  // namespace tesk::quellan::datastore
