#pragma once

#include <vector>

#include "mapsdk/offline/jobs/MapRegionPrefetchStatus.h"

namespace tesk::quellan::datastore {

/// The answer of a completed prefetch: the status of every region of the
/// job, ascending by id, each without error and not paused.
struct MapRegionsPrefetchResult {
  std::vector<MapRegionPrefetchStatus> statuses;
};

}  // namespace tesk::quellan::datastore
