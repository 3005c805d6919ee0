/*
 * Deletes the cached bundles of map regions and reports removed regions to a callback, which can
 * take them out of the journal. Each removal first works out which bundle roots the kept regions
 * need, then deletes the remaining roots one at a time. One path works from recorded prefetch
 * slices, another computes the roots from the regions' tiles, and a third deletes plain tile
 * coverage without protecting anything. The roots tried by RemoveRegionsData are remembered, so
 * TouchedRegions can tell afterwards which regions may have lost data.
 */
#include "mapsdk/offline/jobs/RemoveRegionsHelper.h"

#include <algorithm>
#include <sstream>
#include <unordered_set>

#include "mapsdk/datastore/common/RequestTagScope.h"
#include "mapsdk/decoder/CatalogConfiguration.h"
#include "mapsdk/offline/common/ForEachCoveredTile.h"
#include "mapsdk/offline/common/JournalAlgorithmsBase.h"
#include "mapsdk/offline/common/LayerGroupTileSet.h"
#include "mapsdk/offline/journal/MapRegionsCommonJournal.h"
#include "platform/core/log/Log.h"

namespace tesk::quellan::datastore {
namespace {

constexpr const char* kRemoveRegionsHelperLogTag = "RemoveRegionsHelper";

// Without a catalog configuration the result is null and is handed on to ComputeLayerGroupTileSet
// as it is, so an unreadable configuration does not stop a removal.
UlvoCatalog::LayerGroupConfigurationPtr LayerGroupConfigurationOf(
    const UlvoCatalog::CatalogConfigurationPtr& configuration, const std::string& layer_group) {
  if (!configuration) {
    return nullptr;
  }
  return configuration->GetLayerGroupConfiguration(layer_group);
}

/// Adds to `out` the roots of every bundle of the index covered by the tiles.
void AddCoveredRoots(const BundlesIndex& index, const std::vector<std::uint64_t>& tiles,
                     std::set<std::uint64_t>& out) {
  if (tiles.empty()) {
    return;
  }
  ForEachCoveredTile(index, tiles, [&out](const Bundle& bundle) { out.insert(bundle.root_tile_id); });
}

std::vector<std::uint64_t> TileSetIds(const TileSet& set) {
  std::vector<std::uint64_t> ids;
  ids.reserve(set.size());
  for (const geo::TileKey& key : set) {
    ids.push_back(key.ToQuadKey64());
  }
  // Sorting makes the order independent of how the set iterates.
  std::sort(ids.begin(), ids.end());
  return ids;
}

/// The region's tiles followed by its layer-group tile set.
std::vector<std::uint64_t> RegionLookupTiles(const MapRegionStatus& region,
                                             const UlvoCatalog::LayerGroupConfigurationPtr& configuration) {
  std::vector<std::uint64_t> tiles = region.tiles;
  const std::vector<std::uint64_t> extra = TileSetIds(ComputeLayerGroupTileSet(region.tiles, configuration));
  tiles.insert(tiles.end(), extra.begin(), extra.end());
  return tiles;
}

/// The roots of the index's bundles that the region covers in `layer_group`:
/// those of its tiles and of the group's tile set around them.
std::set<std::uint64_t> RegionRoots(const MapRegionStatus& region, const BundlesIndex& index,
                                    const UlvoCatalog::CatalogConfigurationPtr& configuration,
                                    const std::string& layer_group) {
  std::set<std::uint64_t> roots;
  AddCoveredRoots(index, RegionLookupTiles(region, LayerGroupConfigurationOf(configuration, layer_group)), roots);
  return roots;
}

/// The catalog's configuration; none when it cannot be read.
UlvoCatalog::CatalogConfigurationPtr ConfigurationOf(UlvoCatalog& catalog) {
  const auto response = catalog.GetCatalogConfigurationSync();
  return response.IsSuccessful() ? response.GetResult() : nullptr;
}

std::string IdList(const std::vector<std::uint64_t>& ids) {
  std::ostringstream out;
  out << "[";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    out << (i == 0 ? "" : ", ") << ids[i];
  }
  out << "]";
  return out.str();
}

bool Contains(const std::vector<std::uint64_t>& list, std::uint64_t id) {
  return std::find(list.begin(), list.end(), id) != list.end();
}

}  // namespace

RemoveRegionsHelper::RemoveRegionsHelper(std::vector<MapRegionStatus> regions, client::CancellationContext context,
                                         RegionRemovedCallback callback)
    : regions_(std::move(regions)), context_(std::move(context)), callback_(std::move(callback)) {
  // index_ points into regions_, so that vector must not be changed or reallocated after this. For
  // a duplicate id, emplace keeps the first region.
  index_.reserve(regions_.size());
  for (const MapRegionStatus& region : regions_) {
    index_.emplace(region.id, &region);
  }
}

bool RemoveRegionsHelper::IsCancelled() const { return context_.IsCancelled(); }

// Climbs the parent ids from the region until one is in the list (false) or the chain ends (true).
// If 3 has parent 2 and 2 has parent 1, the list {1, 3} gives false for 3, though 2 is not in it;
// the list {3} gives true. An id that is not among the helper's regions gives false, so callers
// skip it.
bool RemoveRegionsHelper::HasNoAncestorIn(const std::vector<std::uint64_t>& list, std::uint64_t id) const {
  auto found = index_.find(id);
  if (found == index_.end()) {
    return false;
  }
  // Parent ids come from a stored journal and may form a cycle: a repeated
  // id ends the climb as an ancestor outside the list would.
  std::unordered_set<std::uint64_t> visited{id};
  const MapRegionStatus* region = found->second;
  while (true) {
    if (!region->parent_id) {
      return true;
    }
    const std::uint64_t parent = *region->parent_id;
    if (Contains(list, parent)) {
      return false;
    }
    auto next = index_.find(parent);
    if (next == index_.end() || !visited.insert(parent).second) {
      return true;
    }
    region = next->second;
  }
}

// Adds to protected_set the roots that the kept regions cover in this layer group. A region with a
// kept ancestor is not looked up itself; the topmost kept region is. After a cancellation the set
// may be incomplete, so callers check IsCancelled before they delete anything on the strength of
// it.
void RemoveRegionsHelper::CollectProtectedBundles(const std::vector<std::uint64_t>& keep_list,
                                                  const std::string& layer_group, const BundlesIndex& index,
                                                  const UlvoCatalog::CatalogConfigurationPtr& configuration,
                                                  std::set<std::uint64_t>& protected_set) const {
  const auto group_configuration = LayerGroupConfigurationOf(configuration, layer_group);
  for (std::uint64_t id : keep_list) {
    if (IsCancelled()) {
      continue;
    }
    if (!HasNoAncestorIn(keep_list, id)) {
      continue;
    }
    // The lookup cannot throw: HasNoAncestorIn has already turned down ids that are not in index_.
    const MapRegionStatus& region = *index_.at(id);
    if (std::find(region.layer_groups.begin(), region.layer_groups.end(), layer_group) ==
            region.layer_groups.end()) {
      continue;
    }
    AddCoveredRoots(index, RegionLookupTiles(region, group_configuration), protected_set);
  }
}

// Tries every root even after a failure, so one bad bundle does not keep the others cached. The
// response carries the last error met, and an empty set of roots is a success.
RemoveRegionsHelper::NoResultResponse RemoveRegionsHelper::RemoveBundleSet(UlvoCatalog& catalog,
                                                                          const std::string& layer_group,
                                                                          const std::set<std::uint64_t>& roots,
                                                                          CatalogMetadataType metadata_type) {
  NoResultResponse status{client::ApiNoResult{}};
  for (std::uint64_t root : roots) {
    const geo::TileKey tile = geo::TileKey::FromQuadKey64(root);
    RequestTagScope scope;
    scope.SetTile(tile);
    // Partitions are addressed by the root id written as decimal text, tiles by the tile key made
    // from the same id.
    auto answer = metadata_type == CatalogMetadataType::kPartitions
                      ? catalog.DeletePartitionFromCache(layer_group, std::to_string(root))
                      : catalog.DeleteTileFromCache(layer_group, tile);
    if (!answer.IsSuccessful()) {
      status = NoResultResponse(answer.GetError());
    }
  }
  return status;
}

// Deletes the bundles named by the slices, apart from those that kept regions need. Slices of one
// region must stand next to each other, because a region is closed as soon as the next slice has
// another id: for region ids 7, 7, 9 the callback runs for 7 after the second slice and for 9
// after the third, whereas 7, 9, 7 would close 7 twice. Both id lists are taken by value, since
// closed regions are struck off regions_to_remove along the way.
RemoveRegionsHelper::NoResultResponse RemoveRegionsHelper::RemovePrefetchedData(
    const std::vector<std::string>& layer_groups, UlvoCatalog& catalog, const PrefetchSliceList& slices,
    std::vector<std::uint64_t> regions_to_remove, std::vector<std::uint64_t> regions_to_keep,
    CatalogMetadataType metadata_type) {
  auto indexes = catalog.GetIndexesFromCache(layer_groups);
  if (!indexes.IsSuccessful()) {
    TESK_LOG_WARNING(kRemoveRegionsHelperLogTag, "Could not get offline indexes");
    return NoResultResponse(indexes.GetError());
  }
  const auto& index_map = indexes.GetResult();
  const UlvoCatalog::CatalogConfigurationPtr configuration = ConfigurationOf(catalog);

  ProtectedBundles protected_bundles;
  // Protection is collected for all layer groups before the first deletion, so no bundle can go
  // before a kept region has claimed it.
  for (const auto& [name, index] : index_map) {
    if (index) {
      CollectProtectedBundles(regions_to_keep, name, *index, configuration, protected_bundles[name]);
    }
    // A cancellation here has deleted nothing: it must not read as an undo
    // that completed.
    if (IsCancelled()) {
      return NoResultResponse(Error::kRequestCancelled);
    }
  }

  NoResultResponse result{client::ApiNoResult{}};
  std::optional<NoResultResponse> region_status;
  bool region_kept_bundles = false;
  for (auto it = slices.begin(); it != slices.end(); ++it) {
    if (IsCancelled()) {
      // The regions not closed yet keep their journal entries: their
      // bundles, or some of them, are still cached.
      return NoResultResponse(Error::kRequestCancelled);
    }
    const PrefetchSlice& slice = *it;
    const std::string layer_group = slice.layer_group ? *slice.layer_group : std::string();
    NoResultResponse slice_status{client::ApiNoResult{}};
    auto index = index_map.find(layer_group);
    if (index == index_map.end() || !index->second) {
      // Nothing is deleted without an index. The slice reads as kNotFound, yet region_kept_bundles
      // is left alone, so this by itself does not hold back the region's callback.
      slice_status = NoResultResponse(Error::kNotFound);
    } else {
      std::set<std::uint64_t>& protected_set = protected_bundles[layer_group];
      std::set<std::uint64_t> roots;
      for (const geo::TileKey& tile : slice.tiles) {
        const std::uint64_t root = tile.ToQuadKey64();
        // A protected root is passed over without counting as a failure: with slice roots 4, 5 and
        // 6 and 5 protected, 4 and 6 are deleted and the region can still be closed.
        if (protected_set.count(root) == 0) {
          roots.insert(root);
        }
      }
      slice_status = RemoveBundleSet(catalog, layer_group, roots, metadata_type);
      if (!slice_status.IsSuccessful()) {
        region_kept_bundles = true;
        TESK_LOG_WARNING(kRemoveRegionsHelperLogTag, "Failed to remove bundles, layer_group=%s, error=%s",
                         layer_group.c_str(), ErrorToString(slice_status.GetError()).c_str());
      }
    }
    // A region keeps the first failure among its slices: the bundles of that
    // slice are still cached, so the region must not read as removed.
    if (!region_status || (region_status->IsSuccessful() && !slice_status.IsSuccessful())) {
      region_status = slice_status;
    }
    auto next = std::next(it);
    if (next != slices.end() && next->region_id == slice.region_id) {
      continue;
    }
    result = *region_status;
    region_status.reset();
    // A region some of whose bundles could not be deleted keeps its journal
    // entry, so that a later removal still finds them.
    if (callback_ && !region_kept_bundles) {
      callback_(slice.region_id, regions_to_keep);
    }
    region_kept_bundles = false;
    // Struck off even when bundles were left behind; otherwise the pass over the remaining regions
    // would run the callback for a region whose deletion failed.
    regions_to_remove.erase(std::remove(regions_to_remove.begin(), regions_to_remove.end(), slice.region_id),
                            regions_to_remove.end());
  }

  if (!result.IsSuccessful()) {
    return result;
  }
  // What remains are regions without a slice. They have no bundles to delete here, so just their
  // callback runs.
  if (!regions_to_remove.empty()) {
    TESK_LOG_DEBUG(kRemoveRegionsHelperLogTag, "Clear journal for remaining regions, vkn=%s",
                   catalog.GetVkn().ToString().c_str());
    for (std::uint64_t id : regions_to_remove) {
      if (callback_) {
        callback_(id, regions_to_keep);
      }
    }
  }
  return result;
}

// Deletes what the listed regions cover and returns the ids that count as removed. Ids unknown to
// the helper are ignored, and a region with a failed deletion is left out and gets no callback.
// When no region at all was removed, which includes an empty list, the answer is kUnknown.
RemoveRegionsHelper::IdsResponse RemoveRegionsHelper::RemoveRegionsData(
    const IndexMap& indexes, UlvoCatalog& catalog, const std::vector<std::uint64_t>& regions_to_remove,
    const std::vector<std::uint64_t>& regions_to_keep, CatalogMetadataType metadata_type, bool skip_callback) {
  const UlvoCatalog::CatalogConfigurationPtr configuration = ConfigurationOf(catalog);
  // Kept for TouchedRegions, which has to compute coverage with the same configuration to find the
  // same roots.
  configuration_ = configuration;

  ProtectedBundles protected_bundles;
  for (const auto& [name, index] : indexes) {
    if (index) {
      CollectProtectedBundles(regions_to_keep, name, *index, configuration, protected_bundles[name]);
    }
    // Nothing has been deleted up to this point.
    if (IsCancelled()) {
      return IdsResponse(Error::kRequestCancelled);
    }
  }

  std::vector<std::uint64_t> removed;
  for (std::uint64_t id : regions_to_remove) {
    auto found = index_.find(id);
    if (found == index_.end()) {
      continue;
    }
    const MapRegionStatus& region = *found->second;
    bool failed = false;
    for (const std::string& layer_group : region.layer_groups) {
      auto index = indexes.find(layer_group);
      if (index == indexes.end() || !index->second) {
        continue;
      }
      if (IsCancelled()) {
        // Regions finished earlier have already had their callback unless it was skipped, but
        // their ids are not returned. The roots tried so far stay in attempted_.
        return IdsResponse(Error::kRequestCancelled);
      }
      // A region below another listed region deletes nothing of its own. It does not count as
      // failed, so its id is still reported as removed.
      if (!HasNoAncestorIn(regions_to_remove, id)) {
        continue;
      }
      std::set<std::uint64_t>& protected_set = protected_bundles[layer_group];
      const std::set<std::uint64_t> covered = RegionRoots(region, *index->second, configuration, layer_group);
      std::set<std::uint64_t> roots;
      // With covered {10, 11, 12} and protected {11}, the roots to delete are {10, 12}.
      std::set_difference(covered.begin(), covered.end(), protected_set.begin(), protected_set.end(),
                          std::inserter(roots, roots.end()));
      // Recorded before the deletion, so that roots whose deletion fails or is cut short by an
      // exception also count as tried.
      attempted_[layer_group].insert(roots.begin(), roots.end());
      const NoResultResponse status = RemoveBundleSet(catalog, layer_group, roots, metadata_type);
      if (!status.IsSuccessful()) {
        TESK_LOG_WARNING(kRemoveRegionsHelperLogTag, "Failed to remove bundles, layer_group=%s, error=%s",
                         layer_group.c_str(), ErrorToString(status.GetError()).c_str());
        failed = true;
      }
      // A later region that covers the same roots will not ask for them again: after the example
      // above, the protected set is {10, 11, 12}.
      protected_set.insert(roots.begin(), roots.end());
    }
    if (failed) {
      continue;
    }
    if (!skip_callback && callback_) {
      callback_(id, {});
    }
    removed.push_back(id);
  }

  if (!removed.empty()) {
    return IdsResponse(std::move(removed));
  }
  std::ostringstream line;
  line << "RemoveRegionsData, regions are not removed from journal" << ", " << "catalog_vkn" << "="
       << catalog.GetVkn().ToString() << ", " << "regions_to_remove" << "=" << IdList(regions_to_remove) << ", "
       << "protected_regions" << "=" << IdList(regions_to_keep);
  TESK_LOG_ERROR(kRemoveRegionsHelperLogTag, "%s", line.str().c_str());
  return IdsResponse(Error::kUnknown);
}

// Picks from ids the regions that cover at least one root RemoveRegionsData tried to delete,
// whether or not the deletion worked. It must run after that method on the same helper; before it
// attempted_ is empty and so is the result. The ids need not have been up for removal: a region
// that merely shares a bundle with a removed one is found too.
std::set<std::uint64_t> RemoveRegionsHelper::TouchedRegions(const IndexMap& indexes,
                                                            const std::vector<std::uint64_t>& ids) const {
  std::set<std::uint64_t> touched;
  for (std::uint64_t id : ids) {
    auto found = index_.find(id);
    if (found == index_.end()) {
      continue;
    }
    const MapRegionStatus& region = *found->second;
    for (const std::string& layer_group : region.layer_groups) {
      auto index = indexes.find(layer_group);
      auto attempted = attempted_.find(layer_group);
      if (index == indexes.end() || !index->second || attempted == attempted_.end()) {
        continue;
      }
      const std::set<std::uint64_t> covered = RegionRoots(region, *index->second, configuration_, layer_group);
      const bool reached = std::any_of(covered.begin(), covered.end(),
                                       [&attempted](std::uint64_t root) { return attempted->second.count(root) != 0; });
      if (reached) {
        touched.insert(id);
        // One shared root in one layer group is enough.
        break;
      }
    }
  }
  return touched;
}

// True when every root the region covers is cached; the first missing one ends the search. Layer
// groups without an index are passed over, so a region with nothing to look up also gives true.
bool RemoveRegionsHelper::HoldsRegionData(const MapRegionStatus& region, const IndexMap& indexes,
                                          UlvoCatalog& catalog, CatalogMetadataType metadata_type) {
  const UlvoCatalog::CatalogConfigurationPtr configuration = ConfigurationOf(catalog);
  for (const std::string& layer_group : region.layer_groups) {
    auto index = indexes.find(layer_group);
    if (index == indexes.end() || !index->second) {
      continue;
    }
    for (std::uint64_t root : RegionRoots(region, *index->second, configuration, layer_group)) {
      const bool cached = metadata_type == CatalogMetadataType::kPartitions
                              ? catalog.IsPartitionCached(layer_group, std::to_string(root))
                              : catalog.IsTileCached(layer_group, geo::TileKey::FromQuadKey64(root));
      if (!cached) {
        return false;
      }
    }
  }
  return true;
}

// Deletes the bundles under the regions' own tiles in every layer group that has an index, without
// looking at which groups a region lists. Kept regions are not considered, neither cancellation
// nor callback plays a part, and attempted_ is not updated.
RemoveRegionsHelper::NoResultResponse RemoveRegionsHelper::RemoveRegionsBundles(
    const std::vector<MapRegionStatus>& regions, const std::vector<std::string>& layer_groups, UlvoCatalog& catalog,
    CatalogMetadataType metadata_type) {
  auto indexes = catalog.GetIndexesFromCache(layer_groups);
  if (!indexes.IsSuccessful()) {
    TESK_LOG_WARNING(kRemoveRegionsHelperLogTag, "Could not get offline indexes, error=%s",
                     ErrorToString(indexes.GetError()).c_str());
    return NoResultResponse(indexes.GetError());
  }
  for (const auto& [name, index] : indexes.GetResult()) {
    if (!index) {
      continue;
    }
    for (const MapRegionStatus& region : regions) {
      std::set<std::uint64_t> roots;
      AddCoveredRoots(*index, region.tiles, roots);
      const NoResultResponse status = RemoveBundleSet(catalog, name, roots, metadata_type);
      if (!status.IsSuccessful()) {
        TESK_LOG_WARNING(kRemoveRegionsHelperLogTag, "Failed to remove bundles, region=%llu, layer_group=%s, error=%s",
                         static_cast<unsigned long long>(region.id), name.c_str(),
                         ErrorToString(status.GetError()).c_str());
        // Later regions and groups are left untouched, but RemoveBundleSet has already tried all
        // roots of this region in this group.
        return status;
      }
    }
  }
  return NoResultResponse(client::ApiNoResult{});
}

// Keeps the order of the regions: 1, 2, 3 with ids {2} gives 1, 3.
std::vector<std::uint64_t> RemoveRegionsHelper::RegionsNotIn(const std::vector<MapRegionStatus>& regions,
                                                             const std::set<std::uint64_t>& ids) {
  std::vector<std::uint64_t> result;
  for (const MapRegionStatus& region : regions) {
    if (ids.count(region.id) == 0) {
      result.push_back(region.id);
    }
  }
  return result;
}

// The callback holds references to the journal and to the catalog name, so both must outlive it; a
// temporary string passed as catalog_vkn would dangle.
RemoveRegionsHelper::RegionRemovedCallback RemoveRegionsHelper::MakeRegionRemovedCallback(
    MapRegionsCommonJournal& journal, const std::string& catalog_vkn) {
  return [&journal, &catalog_vkn](std::uint64_t region_id, const std::vector<std::uint64_t>& kept) {
    journal.Modify([&](journal::CommonJournal& stored) {
      JournalAlgorithmsBase(stored, catalog_vkn).RemoveMapRegion(region_id, kept);
      // True because the journal has been edited, unlike a visit that only reads it.
      return true;
    });
  };
}

}  // namespace tesk::quellan::datastore
