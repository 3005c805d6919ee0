/*
 * Works out the extra tiles a layer group with virtual tiling needs for a set of requested tiles.
 * The three public overloads feed ComputeTileSet, which lifts the tiles to their ancestors at the
 * virtual tiling level and expands those down to the group's levels. A missing configuration,
 * disabled virtual tiling or no usable level gives an empty set.
 */
#include "mapsdk/offline/common/LayerGroupTileSet.h"

#include <algorithm>

#include "platform/core/log/Log.h"

namespace tesk::quellan::datastore {
namespace {

constexpr const char* kLayerGroupTileSetLogTag = "LayerGroupTileSet";

void InsertAncestorAt(TileSet& ancestors, const geo::TileKey& tile, std::uint32_t level) {
  // Tiles at or above the level are skipped, so a tile is never replaced by itself or by a
  // descendant.
  if (tile.IsValid() && static_cast<std::uint32_t>(tile.Level()) > level) {
    ancestors.insert(tile.ChangedLevelTo(static_cast<std::int32_t>(level)));
  }
}

/// The ancestors at `level` of the valid tiles deeper than it.
template <typename Tiles, typename ToTile>
TileSet AncestorsAt(const Tiles& tiles, std::uint32_t level, ToTile to_tile) {
  TileSet ancestors;
  for (const auto& item : tiles) {
    InsertAncestorAt(ancestors, to_tile(item), level);
  }
  return ancestors;
}

// The unused int lets ComputeTileSet make the same three-argument call for a range as for a list;
// as a non-template, this overload is preferred.
TileSet AncestorsAt(const TileRange& range, std::uint32_t level, int) {
  TileSet ancestors;
  const std::uint64_t count = range.Count();
  for (std::uint64_t index = 0; index < count; ++index) {
    InsertAncestorAt(ancestors, range.TileAt(index), level);
  }
  return ancestors;
}

template <typename Tiles, typename ToTile>
TileSet ComputeTileSet(const Tiles& tiles, const std::shared_ptr<const ::quellan::decoder::LayerGroupConfiguration>& configuration,
                       ToTile to_tile) {
  if (!configuration || !configuration->IsVirtualTilingEnabled()) {
    return {};
  }
  const auto virtual_level = configuration->VirtualTilingLevel();
  if (!virtual_level) {
    return {};
  }
  std::vector<std::uint32_t> levels = configuration->GetLevels();
  // ExpandTileSetToLevels stops at the first level below its current one, so the order must be
  // ascending. With virtual level 10 and levels 12, 8, 10, sorting and filtering leave 10, 12.
  std::sort(levels.begin(), levels.end());
  levels.erase(std::remove_if(levels.begin(), levels.end(),
                              [&](std::uint32_t level) { return level < *virtual_level; }),
               levels.end());
  if (levels.empty()) {
    return {};
  }
  return ExpandTileSetToLevels(AncestorsAt(tiles, *virtual_level, to_tile), levels);
}

}  // namespace

// All tiles must share one level, since only the first one is checked and sets the base level. The
// levels must ascend.
TileSet ExpandTileSetToLevels(const TileSet& tiles, const std::vector<std::uint32_t>& levels) {
  TileSet result;
  if (tiles.empty() || levels.empty()) {
    return result;
  }
  std::vector<geo::TileKey> generation(tiles.begin(), tiles.end());
  if (!generation.front().IsValid()) {
    return result;
  }
  const auto base_level = static_cast<std::uint32_t>(generation.front().Level());
  std::uint32_t current_level = base_level;
  for (const std::uint32_t level : levels) {
    if (level < current_level) {
      break;
    }
    // The subtraction cannot wrap, as level is at least current_level, which is at least
    // base_level. Stopping here keeps the levels gathered so far.
    if (level >= static_cast<std::uint32_t>(geo::TileKey::kInvalidLevel) || level - base_level > kMaxExpansionDepth) {
      TESK_LOG_WARNING(kLayerGroupTileSetLogTag,
                       "ExpandTileSetToLevels: level too deep, level=%u, base_level=%u, max_depth=%u", level,
                       base_level, kMaxExpansionDepth);
      break;
    }
    // Each step multiplies the tile count by four, so three levels turn 1 tile into 64; hence the
    // depth limit above.
    while (current_level < level) {
      std::vector<geo::TileKey> children;
      children.reserve(generation.size() * 4);
      for (const auto& tile : generation) {
        for (std::uint8_t index = 0; index < 4; ++index) {
          children.push_back(tile.GetChild(index));
        }
      }
      generation = std::move(children);
      ++current_level;
    }
    result.insert(generation.begin(), generation.end());
  }
  return result;
}

TileSet ComputeLayerGroupTileSet(std::span<const std::uint64_t> tile_ids,
                                 const std::shared_ptr<const ::quellan::decoder::LayerGroupConfiguration>& configuration) {
  return ComputeTileSet(tile_ids, configuration, [](std::uint64_t id) { return geo::TileKey::FromQuadKey64(id); });
}

TileSet ComputeLayerGroupTileSet(std::span<const geo::TileKey> tiles,
                                 const std::shared_ptr<const ::quellan::decoder::LayerGroupConfiguration>& configuration) {
  return ComputeTileSet(tiles, configuration, [](const geo::TileKey& tile) { return tile; });
}

TileSet ComputeLayerGroupTileSet(const TileRange& range,
                                 const std::shared_ptr<const ::quellan::decoder::LayerGroupConfiguration>& configuration) {
  return ComputeTileSet(range, configuration, 0);
}

}  // namespace tesk::quellan::datastore
