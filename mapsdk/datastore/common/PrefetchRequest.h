#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/geo/TileKey.h"

namespace tesk::quellan::datastore {

/// The data store's prefetch request: tiles named one by one, or tiles that
/// cover an area, of one layer group. Valid when the layer group is set and
/// one of the lists is not empty; tile keys themselves are not checked. A
/// plain value.
struct PrefetchRequest {
  std::vector<geo::TileKey> tile_keys;
  std::vector<geo::TileKey> area;
  std::string layer_group;
  /// Handed to the catalog unchanged.
  std::uint32_t priority = 100;
  /// Handed to the catalog unchanged.
  std::optional<std::string> billing_tag;
};

/// The request's text in log lines: "tiles:" when tile_keys is not empty,
/// else "area:", then "[", the first tile id, "-", the last tile id, "](",
/// the count, ")@" and the layer group; "[](0)@" and the layer group when both
/// lists are empty.
std::string PrefetchRequestToString(const PrefetchRequest& request);

}  // namespace tesk::quellan::datastore
