#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mapsdk/offline/common/JournalEnums.h"

namespace tesk::quellan::datastore {

/// What an update of a catalog's installed map regions asks for: the layer
/// groups the regions shall hold afterwards (empty: those installed now),
/// the version to move to (none: the catalog's latest), the billing tag sent
/// with whole-area prefetch requests, when the new version becomes the
/// offline version, the priority of the update's tasks and requests, the
/// number of download lanes per slice (0 counts as 1), and whether a pause
/// caused by a retryable error also compacts the protected cache. A plain
/// value.
struct MapRegionsUpdateRequest {
  std::vector<std::string> layer_groups;
  std::optional<std::int64_t> target_version;
  std::optional<std::string> billing_tag;
  CommitPolicy commit_policy = CommitPolicy::kOnFirstRegion;
  std::uint32_t priority = 100;
  std::uint32_t task_count = 3;
  bool optimize_cache_on_pause = false;
};

}  // namespace tesk::quellan::datastore
