#pragma once

#include <vector>

#include "mapsdk/catalog/BundlesIndex.h"
#include "mapsdk/datastore/common/PrefetchRequest.h"
#include "platform/core/geo/TileKey.h"

namespace tesk::quellan::datastore {

/// The roots of the bundles of `index` that a prefetch request needs, in
/// ascending quad-key order, each once. A request with area keys takes the
/// bundles that touch the area (a bundle inside an area tile, or one holding
/// it) and ignores its tile keys; otherwise each tile key takes the bundle
/// that holds it. Tiles that no bundle holds add nothing. Pure; any thread.
std::vector<geo::TileKey> ResolvePrefetchBundleRoots(const PrefetchRequest& request, const BundlesIndex& index);

}  // namespace tesk::quellan::datastore
