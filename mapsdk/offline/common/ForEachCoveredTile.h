#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "mapsdk/catalog/Bundle.h"
#include "mapsdk/catalog/BundlesIndex.h"
#include "mapsdk/offline/common/TileRange.h"

namespace tesk::quellan::datastore {

/// Which bundles of a layer group touch a set of tiles: those rooted at one
/// of the tiles, at an ancestor of one or at a descendant of one. Free
/// functions over their arguments only; the callback runs on the calling
/// thread, inside the call, with each touching entry once, or twice when it
/// is both an ancestor and a descendant of the set (see
/// TileIdIntervalList::ForEachCovered), so callers that count deduplicate by
/// root id.

using BundleCallback = std::function<void(const Bundle&)>;

/// The entries of `index` that touch the tiles with the quad keys `tile_ids`,
/// at every level.
void ForEachCoveredTile(const BundlesIndex& index, std::span<const std::uint64_t> tile_ids,
                        const BundleCallback& callback);

/// The entries of `bundles` (ascending by root, as BundlesIndex::GetBundles
/// gives them) that touch the tiles of `range`: ancestors from `min_level` -
/// 1 on, descendants down to `max_level`.
void ForEachCoveredTile(const std::vector<Bundle>& bundles, const TileRange& range, std::uint32_t min_level,
                        std::uint32_t max_level, const BundleCallback& callback);

}  // namespace tesk::quellan::datastore
