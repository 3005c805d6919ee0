/*
 * Estimates, for each requested layer group, which bundles the request touches and how large they
 * are together. The request's area is either a tile list or, when that is empty, a rectangle; both
 * paths count the bundles covering the area and then those holding the group's virtual tiling
 * tiles. One BundleCounter serves both passes, so a bundle found twice adds its size once.
 */
#include "mapsdk/offline/common/ResolveRequestTilesPerLayerGroup.h"

#include <algorithm>
#include <cstdint>
#include <set>

#include "mapsdk/offline/common/ForEachCoveredTile.h"
#include "mapsdk/offline/common/LayerGroupTileSet.h"
#include "mapsdk/offline/common/TileIdIntervalList.h"
#include "platform/core/geo/HalfQuadTreeSubdivisionScheme.h"
#include "platform/core/geo/IdentityProjection.h"
#include "platform/core/geo/TileKeyUtils.h"
#include "platform/core/geo/TilingScheme.h"

namespace tesk::quellan::datastore {
namespace {

using LayerGroupConfigurationPtr = std::shared_ptr<const ::quellan::decoder::LayerGroupConfiguration>;

/// Request tiles are never taken deeper than this level.
constexpr std::uint32_t kDeepestRequestLevel = 12;

/// Counts each bundle once per layer group.
class BundleCounter {
 public:
  // Totals go straight into the caller's element, which must outlive the counter.
  explicit BundleCounter(LayerGroupSize& element) : element_(element) {}

  void Count(const Bundle& bundle) {
    if (!counted_.insert(bundle.root_tile_id).second) {
      return;
    }
    element_.size += bundle.size;
    element_.compressed_size += bundle.compressed_size;
    element_.bundles.push_back(
        BundleSize{bundle.size, bundle.compressed_size, geo::TileKey::FromQuadKey64(bundle.root_tile_id)});
  }

  /// The bundle that holds each tile of `tiles`, if any.
  void CountHolders(const BundlesIndex& index, const TileSet& tiles) {
    for (const geo::TileKey& tile : tiles) {
      const Bundle bundle = index.FindBundle(tile);
      // A root tile id of 0 marks the result as no bundle found.
      if (bundle.root_tile_id != 0) {
        Count(bundle);
      }
    }
  }

 private:
  LayerGroupSize& element_;
  std::set<std::uint64_t> counted_;
};

void ResolveTileList(const EstimatedSizeRequest& request, const BundlesIndex& index,
                     const LayerGroupConfigurationPtr& group, std::uint32_t capped, LayerGroupSize& element) {
  // With a cap of 14 the tiles are brought to level 12; with a cap of 9, to level 9.
  const auto level = static_cast<std::int32_t>(std::min(capped, kDeepestRequestLevel));
  std::vector<std::uint64_t> ids;
  ids.reserve(request.area.size());
  for (const geo::TileKey& tile : request.area) {
    if (tile.IsValid()) {
      ids.push_back(tile.ChangedLevelTo(level).ToQuadKey64());
    }
  }
  // Neighbouring deep tiles can share an ancestor at this level, so duplicates are removed. The
  // ascending order also lets each Insert below find its place at the end of the interval list.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());

  TileSet group_tiles = ComputeLayerGroupTileSet(ids, group);
  // Tiles already in the request are left to the interval pass, so they need no separate lookup.
  for (const std::uint64_t id : ids) {
    group_tiles.erase(geo::TileKey::FromQuadKey64(id));
  }

  BundleCounter counter(element);
  TileIdIntervalList list;
  for (const std::uint64_t id : ids) {
    list.Insert(id);
  }
  list.ForEachCovered(
      index.GetBundles(), [&counter](const Bundle& bundle) { counter.Count(bundle); }, request.min_level, capped);
  counter.CountHolders(index, group_tiles);
}

void ResolveRectangle(const EstimatedSizeRequest& request, const BundlesIndex& index,
                      const LayerGroupConfigurationPtr& group, std::uint32_t capped, LayerGroupSize& element) {
  if (request.geo_rectangle.IsEmpty()) {
    return;
  }
  const std::uint32_t level = std::min(capped, kDeepestRequestLevel);
  static const geo::TilingScheme<geo::HalfQuadTreeSubdivisionScheme, geo::IdentityProjection> scheme;
  const geo::TileKey south_west =
      geo::TileKeyUtils::GeoCoordinatesToTileKey(scheme, request.geo_rectangle.SouthWest().Normalized(), level);
  const geo::TileKey north_east =
      geo::TileKeyUtils::GeoCoordinatesToTileKey(scheme, request.geo_rectangle.NorthEast().Normalized(), level);
  if (!south_west.IsValid() || !north_east.IsValid()) {
    return;
  }
  // The level is at most 12, so the shift stays well within the type.
  const auto columns = static_cast<std::int32_t>(1u << level);
  TileRange range;
  range.level = level;
  range.row_min = static_cast<std::int32_t>(south_west.Row());
  range.row_max = static_cast<std::int32_t>(north_east.Row());
  range.column_min = static_cast<std::int32_t>(south_west.Column());
  range.column_max = static_cast<std::int32_t>(north_east.Column());
  // The rectangle crosses the antimeridian when its east column is smaller than its west one. At
  // level 3 there are 8 columns: west 7 and east 1 become the range 7 to 9, meaning columns 7, 0
  // and 1 modulo 8.
  if (north_east.Column() < south_west.Column()) {
    range.column_max += columns;
  }
  range.columns = columns;

  const TileSet group_tiles = ComputeLayerGroupTileSet(range, group);
  BundleCounter counter(element);
  ForEachCoveredTile(
      index.GetBundles(), range, request.min_level, capped, [&counter](const Bundle& bundle) { counter.Count(bundle); });
  counter.CountHolders(index, group_tiles);
}

}  // namespace

std::vector<LayerGroupSize> ResolveRequestTilesPerLayerGroup(
    const EstimatedSizeRequest& request, const std::map<std::string, std::shared_ptr<const BundlesIndex>>& indexes,
    const std::shared_ptr<::quellan::decoder::CatalogConfiguration>& configuration) {
  std::vector<LayerGroupSize> sizes;
  sizes.reserve(request.layer_groups.size());
  for (const std::string& name : request.layer_groups) {
    // The element is added before any check, so the result has one entry per requested name, in
    // request order, even when no index exists for it. The reserve above keeps the vector from
    // reallocating in the loop.
    LayerGroupSize& element = sizes.emplace_back();
    element.layer_group = name;
    // Without a configuration the group is null; ComputeLayerGroupTileSet then returns no tiles
    // and only directly covered bundles count.
    const LayerGroupConfigurationPtr group =
        configuration ? configuration->GetLayerGroupConfiguration(name) : LayerGroupConfigurationPtr();
    const auto found = indexes.find(name);
    if (found == indexes.end() || !found->second) {
      continue;
    }
    const BundlesIndex& index = *found->second;
    // Levels deeper than the index holds are not searched, even if the request asks for them.
    const std::uint32_t capped = std::min(index.GetMaxLevel(), request.max_level);
    // A non-empty tile list takes precedence, and the rectangle is then ignored.
    if (!request.area.empty()) {
      ResolveTileList(request, index, group, capped, element);
    } else {
      ResolveRectangle(request, index, group, capped, element);
    }
  }
  return sizes;
}

}  // namespace tesk::quellan::datastore
