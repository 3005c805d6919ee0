#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <unordered_set>
#include <vector>

#include "mapsdk/decoder/LayerGroupConfiguration.h"
#include "mapsdk/offline/common/TileRange.h"
#include "platform/core/geo/TileKey.h"

namespace tesk::quellan::datastore {

/// Which tiles of a layer group with virtual tiling lie under a list of
/// tiles: free functions without state, run on the calling thread over their
/// arguments only. A configuration is read, never changed.

/// A set of tiles; its iteration order means nothing.
using TileSet = std::unordered_set<geo::TileKey>;

/// How far below its tiles ExpandTileSetToLevels goes: the levels come from a
/// downloaded configuration and every level multiplies the set by four.
inline constexpr std::uint32_t kMaxExpansionDepth = 8;

/// The descendants of `tiles` (all of one level) at each of `levels`
/// (ascending): a listed level equal to the tiles' own adds the tiles
/// themselves; the walk stops at the first listed level above the tiles, or
/// at one more than kMaxExpansionDepth levels below them (with a warning),
/// keeping what it added so far. Empty tiles or levels give an empty set.
TileSet ExpandTileSetToLevels(const TileSet& tiles, const std::vector<std::uint32_t>& levels);

/// For a layer group with virtual tiling at level v: the level-v ancestors of
/// the tiles deeper than v, expanded to the group's levels from v on. Empty
/// without a configuration, without virtual tiling or without such levels;
/// tiles at level v or above, and invalid ids, contribute nothing.
TileSet ComputeLayerGroupTileSet(std::span<const std::uint64_t> tile_ids,
                                 const std::shared_ptr<const ::quellan::decoder::LayerGroupConfiguration>& configuration);

/// The same over tile keys.
TileSet ComputeLayerGroupTileSet(std::span<const geo::TileKey> tiles,
                                 const std::shared_ptr<const ::quellan::decoder::LayerGroupConfiguration>& configuration);

/// The same over every tile of `range`, walked by index.
TileSet ComputeLayerGroupTileSet(const TileRange& range,
                                 const std::shared_ptr<const ::quellan::decoder::LayerGroupConfiguration>& configuration);

}  // namespace tesk::quellan::datastore
