#pragma once

#include <cstdint>

#include "mapsdk/datastore/common/Error.h"

namespace tesk::quellan::datastore {

/// The progress of one region of an update, as its status callback and its
/// answer report it: bundles done and in total, bytes downloaded, the error
/// that came with the report and whether the region stands paused. A plain
/// value.
struct MapRegionUpdateStatus {
  std::uint64_t region_id = 0;
  std::uint64_t processed = 0;
  std::uint64_t total = 0;
  std::uint64_t bytes = 0;
  Error error = Error::kNone;
  bool paused = false;

  bool operator==(const MapRegionUpdateStatus&) const = default;
};

}  // namespace tesk::quellan::datastore
