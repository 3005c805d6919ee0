#pragma once

#include <memory>

#include "mapsdk/catalog/MapRegionsHelper.h"

namespace tesk::quellan::datastore {

/// The map regions that a master catalog offers for offline use, merged with
/// those of its linked catalogs: the regions (each id once, its record from
/// the master when the master has it) and their sizes per region, added up
/// over the catalogs. A plain value over shared, read-only data.
struct MapRegionsResult {
  std::shared_ptr<const MapRegionsHelper::Configuration> map_packages;
  MapRegionsHelper::SharedRegionSizes region_sizes;
};

}  // namespace tesk::quellan::datastore
