#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/geo/TileKey.h"

namespace tesk::quellan::datastore {

/// What a prefetch of an area asks for: the tiles that form the area (their
/// order and repeats do not matter: the same tile set is always the same
/// virtual region), and, as in a prefetch of map regions, the layer groups,
/// the billing tag, the priority, the number of parallel download lanes and
/// whether a pause caused by a retryable error also compacts the protected
/// cache. A plain value.
struct MapAreaPrefetchRequest {
  std::vector<geo::TileKey> tiles;
  std::vector<std::string> layer_groups;
  std::optional<std::string> billing_tag;
  std::uint32_t priority = 100;
  std::uint32_t task_count = 3;
  bool optimize_cache_on_pause = false;
};

}  // namespace tesk::quellan::datastore
