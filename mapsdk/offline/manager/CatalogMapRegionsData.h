#pragma once

#include <cstdint>
#include <string>

#include "mapsdk/catalog/MapRegionsHelper.h"

namespace tesk::quellan::datastore {

/// One catalog's parsed map regions, named by the catalog's resource-name
/// text and version: a part of a map-regions answer while it is assembled,
/// and what the manager learns about a master's linked catalogs. A plain
/// value; the parsed data is shared, not copied.
struct CatalogMapRegionsData {
  std::string catalog_vkn;
  std::int64_t version = 0;
  MapRegionsHelper::MapRegionsData data;
};

}  // namespace tesk::quellan::datastore
