#pragma once

#include <cstdint>
#include <vector>

#include "mapsdk/offline/jobs/MapRegionUpdateStatus.h"

namespace tesk::quellan::datastore {

/// The answer of a completed update: the status of every region whose layer
/// groups were downloaded (none when the update only dropped layer groups),
/// in progress order, without the regions the political view hides; and the
/// catalog version the regions stand at. An empty record has no statuses and
/// version 0.
struct MapRegionsUpdateResult {
  std::vector<MapRegionUpdateStatus> statuses;
  std::int64_t version = 0;
};

}  // namespace tesk::quellan::datastore
