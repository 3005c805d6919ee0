/*
 * Works out what a clearing has to remove and what it must keep; nothing is deleted here.
 * BuildRegionGroups joins old and new regions that replace one another, and CreateTileSlices turns
 * each group into one slice per layer group, holding the old version's bundles to remove and the
 * new version's bundles to keep. AddIndexPartitions then lists the index partitions. The journals
 * and the sorted layer group lists must already be stored in the helper, since the slices are
 * computed from them.
 */
#include <algorithm>
#include <iterator>
#include <unordered_set>

#include "mapsdk/decoder/CatalogConfiguration.h"
#include "mapsdk/offline/common/ForEachCoveredTile.h"
#include "mapsdk/offline/jobs/ClearCatalogHelper.h"
#include "platform/core/log/Log.h"

namespace tesk::quellan::datastore {
namespace {

constexpr const char* kClearCatalogHelperPlanLogTag = "ClearCatalogHelper";

using LayerGroupConfigurationPtr = UlvoCatalog::LayerGroupConfigurationPtr;

// Walks both ordered sets side by side and stops at the first common id. For {2, 5} and {3, 5} it
// passes 2, then 3, and meets at 5. An empty set shares nothing.
bool Intersects(const std::set<std::uint64_t>& a, const std::set<std::uint64_t>& b) {
  auto left = a.begin();
  auto right = b.begin();
  while (left != a.end() && right != b.end()) {
    if (*left < *right) {
      ++left;
    } else if (*right < *left) {
      ++right;
    } else {
      return true;
    }
  }
  return false;
}

// The pointer leads into `regions` and holds only while that vector is unchanged. Null means that
// the journal has no such region.
const MapRegionStatus* FindRegion(const std::vector<MapRegionStatus>& regions, std::uint64_t id) {
  auto found = std::find_if(regions.begin(), regions.end(), [id](const MapRegionStatus& r) { return r.id == id; });
  return found == regions.end() ? nullptr : &*found;
}

/// Appends the roots of the region's bundles of `layer_group` in `index`,
/// with its tiles brought to the virtual tiling level of `configuration`.
void AppendRegionBundles(const MapRegionStatus& region, const LayerGroupConfigurationPtr& configuration,
                         const std::string& layer_group, const BundlesIndex& index,
                         std::vector<std::uint64_t>& target) {
  // A region that was stored without this layer group has no bundles in it to add.
  if (std::find(region.layer_groups.begin(), region.layer_groups.end(), layer_group) == region.layer_groups.end()) {
    return;
  }
  const auto append = [&target](const Bundle& bundle) { target.push_back(bundle.root_tile_id); };
  std::optional<std::uint32_t> level;
  if (configuration && configuration->IsVirtualTilingEnabled()) {
    level = configuration->VirtualTilingLevel();
  }
  // Without a virtual tiling level the region's tiles are looked up as they are.
  if (!level) {
    ForEachCoveredTile(index, region.tiles, append);
    return;
  }
  std::unordered_set<std::uint64_t> keys;
  for (std::uint64_t id : region.tiles) {
    geo::TileKey key = geo::TileKey::FromQuadKey64(id);
    // Only tiles deeper than the level are raised to their ancestor on it; the others keep their
    // key. At level 12, the sixteen level 14 tiles under one level 12 tile all become that tile,
    // and the set keeps it once.
    if (key.Level() > static_cast<std::int32_t>(*level)) {
      key = key.ChangedLevelTo(static_cast<std::int32_t>(*level));
    }
    keys.insert(key.ToQuadKey64());
  }
  // The coverage walk inserts into interval lists from the back: hand it
  // the keys in ascending order.
  std::vector<std::uint64_t> sorted(keys.begin(), keys.end());
  std::sort(sorted.begin(), sorted.end());
  ForEachCoveredTile(index, sorted, append);
}

// std::unique drops only equal neighbours, so the sort must come first: {7, 3, 7} becomes {3, 7}.
// Repeats are expected, since regions can share a bundle and the keep lookup may run twice.
void SortUnique(std::vector<std::uint64_t>& ids) {
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
}

// Null when there is no catalog configuration; AppendRegionBundles then treats the group as having
// no virtual tiling.
LayerGroupConfigurationPtr GroupConfiguration(const UlvoCatalog::CatalogConfigurationPtr& configuration,
                                              const std::string& name) {
  return configuration ? configuration->GetLayerGroupConfiguration(name) : nullptr;
}

/// The new region's bundles to keep: found with the other catalog's tiling,
/// as the plan's counterpart lookup does, and with the new catalog's own,
/// so a change of tiling between the versions cannot leave a needed bundle
/// out of the keep set.
void AppendKeepBundles(const MapRegionStatus& region, const LayerGroupConfigurationPtr& old_configuration,
                       const LayerGroupConfigurationPtr& new_configuration, const std::string& layer_group,
                       const BundlesIndex& index, std::vector<std::uint64_t>& target) {
  AppendRegionBundles(region, old_configuration, layer_group, index, target);
  // This compares pointers, not settings. Two equal configurations held in separate objects cause
  // a second walk, whose repeats SortUnique removes later.
  if (new_configuration != old_configuration) {
    AppendRegionBundles(region, new_configuration, layer_group, index, target);
  }
}

}  // namespace

// Collects regions into groups that share old regions, so that an old region's data is handled
// together with all its successors. With old regions 1, 2 and 3, new region 10 replacing {1, 2}
// and new region 11 replacing {2, 3}, both meet at 2 and form one group {1, 2, 3} to {10, 11}. A
// region without any old counterpart is skipped.
std::vector<ClearCatalogHelper::RegionGroup> ClearCatalogHelper::BuildRegionGroups(
    const MapPackageConfiguration& configuration, const std::vector<std::uint64_t>& old_region_ids) {
  const std::set<std::uint64_t> old_set(old_region_ids.begin(), old_region_ids.end());
  std::set<std::uint64_t> parent_ids;
  std::list<RegionGroup> groups;
  for (const auto& region : configuration.regions()) {
    const bool own = old_set.count(region.id()) != 0;
    std::set<std::uint64_t> old_ids;
    if (own) {
      old_ids.insert(region.id());
    }
    for (std::uint64_t previous : region.previous_ids()) {
      if (old_set.count(previous) != 0) {
        old_ids.insert(previous);
      }
    }
    if (old_ids.empty()) {
      continue;
    }
    parent_ids.insert(region.parent_id());
    RegionGroup group{old_ids, {region.id()}};
    // One region can link several groups, so the search does not stop at the first match: groups
    // for {1} and {2} merge when a region replaces both. Comparing with `old_ids` alone is enough,
    // because the groups in the list never share an old region among themselves.
    for (auto it = groups.begin(); it != groups.end();) {
      if (Intersects(it->old_region_ids, old_ids)) {
        group.old_region_ids.insert(it->old_region_ids.begin(), it->old_region_ids.end());
        group.new_region_ids.insert(it->new_region_ids.begin(), it->new_region_ids.end());
        it = groups.erase(it);
      } else {
        ++it;
      }
    }
    groups.push_back(std::move(group));
  }
  std::vector<RegionGroup> result;
  for (RegionGroup& group : groups) {
    // Drops a region that stays under its own id, joined with no other, and is the parent of a
    // region that has old data. This needs a second pass, as the parent ids are complete only
    // after the first.
    const bool kept_parent = group.new_region_ids.size() == 1 && group.old_region_ids == group.new_region_ids &&
                             parent_ids.count(*group.new_region_ids.begin()) != 0;
    if (!kept_parent) {
      result.push_back(std::move(group));
    }
  }
  return result;
}

// Fills `slices_` with one entry per region group and layer group and adds up the tiles to remove.
// It needs the indexes and configurations of both versions and returns false if any of them cannot
// be had.
bool ClearCatalogHelper::CreateTileSlices(const std::vector<RegionGroup>& groups) {
  TESK_LOG_INFO(kClearCatalogHelperPlanLogTag, "Start creating tile slices for removal, catalog=%s",
                catalog_vkn_.c_str());
  const auto old_indexes = old_catalog_->GetIndexesFromCache(old_layer_groups_);
  const auto new_indexes = new_catalog_->GetIndexesFromCache(new_layer_groups_);
  if (!old_indexes.IsSuccessful() || !new_indexes.IsSuccessful()) {
    TESK_LOG_WARNING(kClearCatalogHelperPlanLogTag,
                     "CreateTileSlices failure, failed to get indexes, old_indexes=%s, new_indexes=%s, catalog=%s",
                     old_indexes.IsSuccessful() ? "true" : "false", new_indexes.IsSuccessful() ? "true" : "false",
                     catalog_vkn_.c_str());
    return false;
  }
  const auto new_configuration = new_catalog_->GetCatalogConfigurationSync();
  const auto old_configuration = old_catalog_->GetCatalogConfigurationSync();
  if (!old_configuration.IsSuccessful() || !new_configuration.IsSuccessful()) {
    TESK_LOG_WARNING(kClearCatalogHelperPlanLogTag,
                     "CreateTileSlices failure, failed to get catalog configurations, old_configuration=%s, "
                     "new_configuration=%s, catalog=%s",
                     old_configuration.IsSuccessful() ? "true" : "false",
                     new_configuration.IsSuccessful() ? "true" : "false", catalog_vkn_.c_str());
    return false;
  }
  progress_.in_progress = true;
  const auto& old_map = old_indexes.GetResult();
  const auto& new_map = new_indexes.GetResult();
  std::vector<std::string> new_only;
  // Layer groups that only the new version has: old {"a", "c"} and new {"a", "b"} give {"b"}.
  std::set_difference(new_layer_groups_.begin(), new_layer_groups_.end(), old_layer_groups_.begin(),
                      old_layer_groups_.end(), std::back_inserter(new_only));

  for (const RegionGroup& group : groups) {
    for (const auto& [name, old_index] : old_map) {
      TileSlice slice;
      slice.layer_group = name;
      const auto new_group_configuration = GroupConfiguration(new_configuration.GetResult(), name);
      const auto old_group_configuration = GroupConfiguration(old_configuration.GetResult(), name);
      for (std::uint64_t id : group.old_region_ids) {
        const MapRegionStatus* region = FindRegion(old_regions_, id);
        // The old ids in a group were picked from this same journal, so a miss means the data does
        // not fit together and the plan is given up. A miss in the new journal is tolerated below.
        if (region == nullptr) {
          TESK_LOG_ERROR(kClearCatalogHelperPlanLogTag,
                         "CreateTileSlices failure, can't find region for old catalog in journal, catalog=%s, "
                         "version=%lld, region=%llu",
                         catalog_vkn_.c_str(), static_cast<long long>(new_catalog_->GetVersion()),
                         static_cast<unsigned long long>(id));
          return false;
        }
        if (old_index) {
          AppendRegionBundles(*region, new_group_configuration, name, *old_index, slice.tiles_to_remove);
        }
      }
      auto new_index = new_map.find(name);
      // A layer group that the new version lacks leaves the slice without region ids and without a
      // keep set, so StepClear can clear it without waiting for any region.
      if (new_index != new_map.end()) {
        for (std::uint64_t id : group.new_region_ids) {
          // The id is added even if the new journal does not know the region yet, which makes the
          // slice wait until StepClear is told that it is installed.
          slice.region_ids.insert(id);
          const MapRegionStatus* region = FindRegion(new_regions_, id);
          if (region != nullptr && new_index->second) {
            AppendKeepBundles(*region, old_group_configuration, new_group_configuration, name, *new_index->second,
                              slice.tiles_to_keep);
          }
        }
      }
      SortUnique(slice.tiles_to_keep);
      SortUnique(slice.tiles_to_remove);
      // Counted after the duplicates are gone, because RemoveTiles counts each remaining entry
      // once and the two numbers must meet at the end.
      progress_.tiles_total += slice.tiles_to_remove.size();
      slices_.push_back(std::move(slice));
    }
    // These slices remove nothing. They carry a keep set, so that ProtectNewData also covers the
    // layer groups that came with the new version.
    for (const std::string& name : new_only) {
      TileSlice slice;
      slice.layer_group = name;
      auto new_index = new_map.find(name);
      if (new_index == new_map.end()) {
        TESK_LOG_ERROR(kClearCatalogHelperPlanLogTag,
                       "CreateTileSlices failure, can't find layer group indexes for new catalog, layer_group=%s, "
                       "catalog=%s, version=%lld",
                       name.c_str(), catalog_vkn_.c_str(), static_cast<long long>(new_catalog_->GetVersion()));
        return false;
      }
      const auto old_group_configuration = GroupConfiguration(old_configuration.GetResult(), name);
      const auto new_group_configuration = GroupConfiguration(new_configuration.GetResult(), name);
      for (std::uint64_t id : group.new_region_ids) {
        slice.region_ids.insert(id);
        const MapRegionStatus* region = FindRegion(new_regions_, id);
        if (region != nullptr && new_index->second) {
          AppendKeepBundles(*region, old_group_configuration, new_group_configuration, name, *new_index->second,
                            slice.tiles_to_keep);
        }
      }
      SortUnique(slice.tiles_to_keep);
      slices_.push_back(std::move(slice));
    }
  }
  TESK_LOG_INFO(kClearCatalogHelperPlanLogTag,
                "Created slices for removal, slices_count=%zu, tiles_count=%zu, catalog=%s, version=%lld",
                slices_.size(), static_cast<std::size_t>(progress_.tiles_total), catalog_vkn_.c_str(),
                static_cast<long long>(old_catalog_->GetVersion()));
  return true;
}

// Adds one "index" partition per layer group of the new version. Each goes to the front, so they
// are worked off in reverse: "a", "b" are handled as "b", "a".
void ClearCatalogHelper::AddIndexPartitions() {
  for (const std::string& name : new_layer_groups_) {
    partitions_.push_front(PartitionEntry{"index", name});
  }
  progress_.partitions_total += static_cast<std::uint64_t>(std::distance(partitions_.begin(), partitions_.end()));
}

}  // namespace tesk::quellan::datastore
