#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tesk::quellan::datastore {

/// What a prefetch of map regions asks for: the regions (an id with bit 63
/// set names a virtual region), the layer groups, the billing tag sent with
/// whole-area prefetch requests, their priority, the number of parallel
/// download lanes per slice (0 counts as 1), and whether a pause caused by a
/// retryable error also compacts the protected cache. A plain value.
struct MapRegionsPrefetchRequest {
  std::vector<std::uint64_t> region_ids;
  std::vector<std::string> layer_groups;
  std::optional<std::string> billing_tag;
  std::uint32_t priority = 100;
  std::uint32_t task_count = 3;
  bool optimize_cache_on_pause = false;
};

}  // namespace tesk::quellan::datastore
