#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "mapsdk/catalog/BundlesIndex.h"
#include "mapsdk/catalog/PatchIndex.h"
#include "mapsdk/offline/common/EstimatedUpdateSizeResult.h"
#include "mapsdk/offline/common/RegionStatusRecord.h"

namespace tesk::quellan::datastore {

/// The arithmetic of an update-size estimate. For each installed region it
/// sums, over the layer groups of the update, the bundles of the target
/// version that the region's tiles touch: their full size (the region's
/// data at the target version) and the bytes the update downloads. A
/// bundle downloads when its layer group is new to the regions, or when it
/// changed after the installed version: its patch size when the patch
/// needs only the bundle itself as source, else its compressed size.
/// Unchanged bundles of an updated layer group download nothing. A layer
/// group that the patch indexes lack, while they hold others, counts
/// nothing. The totals count each bundle once per layer group, banned
/// regions included, and get a safety margin (AddSizeMargin); banned
/// regions are left out of the per-region list. Within one region and
/// layer group a bundle counts once, however often the coverage reaches it.
///
/// Pure: reads its arguments and answers; any thread.

using BundlesIndexMap = std::map<std::string, std::shared_ptr<const BundlesIndex>>;
using PatchIndexMap = std::map<std::string, std::shared_ptr<const PatchIndex>>;
/// Per layer group, the root ids of the bundles that changed after the
/// installed version, ascending.
using ChangedBundleIds = std::unordered_map<std::string, std::vector<std::uint64_t>>;

/// `regions` in journal order, with their tiles (quad keys) and bans.
EstimatedUpdateSizeResult ComputeUpdateSizes(const std::vector<std::string>& update_layer_groups,
                                             const std::vector<std::string>& new_layer_groups,
                                             const BundlesIndexMap& indexes, const PatchIndexMap& patch_indexes,
                                             const ChangedBundleIds& changed_ids,
                                             const std::vector<RegionSizeRecord>& regions);

/// `bytes` × 1.01 in single precision, truncated, plus 5,242,880; a result
/// past the largest uint64 answers the largest.
std::uint64_t AddSizeMargin(std::uint64_t bytes);

}  // namespace tesk::quellan::datastore
