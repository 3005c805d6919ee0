#pragma once

#include <string>
#include <vector>

#include "mapsdk/datastore/common/Error.h"
#include "mapsdk/offline/jobs/MapRegionPrefetchStatus.h"

namespace tesk::quellan::datastore {

/// A requested layer group that the prefetch could not install: its index
/// could not be read, so the group's bundles could not be listed.
struct FailedLayerGroup {
  std::string layer_group;
  Error error = Error::kNone;

  bool operator==(const FailedLayerGroup&) const = default;
};

/// The answer of a completed prefetch: the status of every region of the
/// job, ascending by id, each without error and not paused; and, in request
/// order, the requested layer groups whose index a catalog of the job could
/// not read, which the regions are not installed for in that catalog (a
/// group whose index reads and lists no bundle is not among them).
struct MapRegionsPrefetchResult {
  std::vector<MapRegionPrefetchStatus> statuses;
  std::vector<FailedLayerGroup> failed_layer_groups;
};

}  // namespace tesk::quellan::datastore
