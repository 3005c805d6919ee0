#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mapsdk/catalog/BundlesIndex.h"
#include "mapsdk/catalog/LayerGroupSize.h"
#include "mapsdk/datastore/common/EstimatedSizeRequest.h"
#include "mapsdk/decoder/CatalogConfiguration.h"

namespace tesk::quellan::datastore {

/// The download size of an estimated-size request per layer group: for each
/// requested group, in request order, the distinct bundles of its index that
/// the request needs, with their summed sizes (LayerGroupSize::bundles lists
/// them in the order each was first counted). A group without an index in
/// `indexes` gets its name with zero sizes; names of `indexes` that were not
/// requested are ignored.
///
/// The tiles are the request's `area`, or its rectangle when `area` is
/// empty, taken at level min(deepest root of the index, `max_level`, 12),
/// with the bundles that touch them between `min_level` and that level, and
/// for a group with virtual tiling the bundles that hold the group's tiles
/// under them.
///
/// Runs on the calling thread over its arguments only; the indexes and the
/// configuration (may be null) are read, never changed.
std::vector<LayerGroupSize> ResolveRequestTilesPerLayerGroup(
    const EstimatedSizeRequest& request, const std::map<std::string, std::shared_ptr<const BundlesIndex>>& indexes,
    const std::shared_ptr<::quellan::decoder::CatalogConfiguration>& configuration);

}  // namespace tesk::quellan::datastore
