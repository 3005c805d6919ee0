#include "mapsdk/offline/jobs/slices/BuildDataSlices.h"

#include <algorithm>
#include <limits>
#include <set>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "mapsdk/offline/common/LayerGroupTileSet.h"
#include "mapsdk/offline/common/TileIdIntervalList.h"

namespace tesk::quellan::datastore {
namespace {

using Region = com::varnok::platform::schema::quellan::v1::configuration::Region;

struct TileKeyAscending {
  bool operator()(const geo::TileKey& a, const geo::TileKey& b) const {
    return std::make_tuple(a.Level(), a.Row(), a.Column()) < std::make_tuple(b.Level(), b.Row(), b.Column());
  }
};

using BundleRoots = std::set<geo::TileKey, TileKeyAscending>;

/// The deepest descendants of `root` in depth-first order of the regions
/// list, each region taken at most once, so cycles and shared children
/// cannot repeat one. The walk keeps its own stack: the region tree comes
/// from a downloaded configuration and may be arbitrarily deep.
std::vector<const Region*> CollectLeafRegions(const prefetch_slices::MapPackageConfiguration& map_packages,
                                              std::uint64_t root) {
  std::unordered_map<std::uint64_t, std::vector<const Region*>> children;
  for (const Region& region : map_packages.regions()) {
    if (region.parent_id() != 0) {
      children[region.parent_id()].push_back(&region);
    }
  }
  struct Frame {
    const Region* region;  // null for the root
    std::uint64_t id;
    std::size_t next_child;
    std::size_t leaves_before;
  };
  std::vector<const Region*> leaves;
  std::unordered_set<std::uint64_t> visited;
  std::vector<Frame> stack{{nullptr, root, 0, 0}};
  while (!stack.empty()) {
    Frame& frame = stack.back();
    const auto found = children.find(frame.id);
    if (found != children.end() && frame.next_child < found->second.size()) {
      const Region* child = found->second[frame.next_child++];
      if (visited.insert(child->id()).second) {
        stack.push_back({child, child->id(), 0, leaves.size()});
      }
      continue;
    }
    if (frame.region != nullptr && leaves.size() == frame.leaves_before) {
      leaves.push_back(frame.region);
    }
    stack.pop_back();
  }
  return leaves;
}

/// The roots of the layer group's bundles that hold, lie above or lie below
/// the leaf's data tiles (with the virtual-tiling tiles of the group added).
BundleRoots CollectBundleRoots(const BundlesIndex& index,
                               const std::shared_ptr<const ::quellan::decoder::LayerGroupConfiguration>& configuration,
                               const Region& leaf) {
  std::vector<std::uint64_t> ids(leaf.data_tiles().begin(), leaf.data_tiles().end());
  for (const geo::TileKey& tile : ComputeLayerGroupTileSet(std::span<const std::uint64_t>(ids), configuration)) {
    ids.push_back(tile.ToQuadKey64());
  }
  std::sort(ids.begin(), ids.end());
  TileIdIntervalList list;
  for (const std::uint64_t id : ids) {
    list.Insert(id);
  }
  BundleRoots roots;
  list.ForEachCovered(
      index.GetBundles(), [&](const Bundle& bundle) { roots.insert(geo::TileKey::FromQuadKey64(bundle.root_tile_id)); },
      0, 31);
  return roots;
}

/// Pushes the roots in chunks of at most `slice_size` at the front of
/// `slices`, each chunk's tiles descending; the first slice pushed takes the
/// first flag, which is then cleared.
void CutIntoSlices(const BundleRoots& roots, std::int32_t slice_size, const PrefetchSlice& slice_template,
                   PrefetchSliceList& slices, bool& first) {
  // An unsigned count: -1 takes the whole set. 0 would make no progress.
  const std::uint32_t chunk = std::max<std::uint32_t>(static_cast<std::uint32_t>(slice_size), 1);
  auto it = roots.begin();
  while (it != roots.end()) {
    PrefetchSlice slice;
    slice.catalog_handle = slice_template.catalog_handle;
    slice.layer_group = slice_template.layer_group;
    slice.region_id = slice_template.region_id;
    for (std::uint32_t count = 0; count < chunk && it != roots.end(); ++count, ++it) {
      slice.tiles.push_front(*it);
    }
    slice.first = std::exchange(first, false);
    slices.push_front(std::move(slice));
  }
}

const Region* FindRegion(const prefetch_slices::MapPackageConfiguration& map_packages, std::uint64_t id) {
  for (const Region& region : map_packages.regions()) {
    if (region.id() == id) {
      return &region;
    }
  }
  return nullptr;
}

}  // namespace

prefetch_slices::SharedLayerGroups ShareLayerGroups(const std::vector<std::string>& layer_groups) {
  prefetch_slices::SharedLayerGroups shared;
  shared.reserve(layer_groups.size());
  for (const std::string& name : layer_groups) {
    shared.push_back(std::make_shared<const std::string>(name));
  }
  return shared;
}

void BuildDataSlices(RegionsProgress& progress, std::size_t catalog_handle,
                     const prefetch_slices::BundleIndexes& indexes,
                     const std::shared_ptr<const prefetch_slices::MapPackageConfiguration>& map_packages,
                     const prefetch_slices::CatalogConfigurationPtr& catalog_configuration,
                     const std::vector<std::uint64_t>& region_ids, const std::vector<std::string>& layer_groups,
                     std::int32_t slice_size, PrefetchSliceList& slices) {
  const prefetch_slices::SharedLayerGroups shared = ShareLayerGroups(layer_groups);
  for (const std::uint64_t region_id : region_ids) {
    BuildRegionSlices(progress, catalog_handle, indexes, map_packages, catalog_configuration, region_id, shared,
                      slice_size, slices);
  }
}

void BuildRegionSlices(RegionsProgress& progress, std::size_t catalog_handle,
                       const prefetch_slices::BundleIndexes& indexes,
                       const std::shared_ptr<const prefetch_slices::MapPackageConfiguration>& map_packages,
                       const prefetch_slices::CatalogConfigurationPtr& catalog_configuration, std::uint64_t region_id,
                       const prefetch_slices::SharedLayerGroups& layer_groups, std::int32_t slice_size,
                       PrefetchSliceList& slices) {
  if (!map_packages) {
    return;
  }
  const Region* region = FindRegion(*map_packages, region_id);
  if (region == nullptr) {
    return;
  }
  progress.RequestedStatus(region_id);
  std::vector<const Region*> leaves = CollectLeafRegions(*map_packages, region_id);
  if (leaves.empty()) {
    leaves.push_back(region);
  }
  for (const Region* leaf : leaves) {
    const std::uint64_t leaf_id = leaf->id();
    progress.AddContainer(leaf_id, region_id);
    CommonRegionStatus& leaf_status = progress.LeafStatus(leaf_id);
    if (leaf_status.total == 0) {
      bool first = true;
      for (const auto& layer_group : layer_groups) {
        const auto index = indexes.find(*layer_group);
        if (index == indexes.end() || !index->second) {
          continue;
        }
        std::shared_ptr<const ::quellan::decoder::LayerGroupConfiguration> configuration;
        if (catalog_configuration) {
          configuration = catalog_configuration->GetLayerGroupConfiguration(*layer_group);
        }
        const BundleRoots roots = CollectBundleRoots(*index->second, configuration, *leaf);
        leaf_status.total += roots.size();
        PrefetchSlice slice_template;
        slice_template.catalog_handle = catalog_handle;
        slice_template.layer_group = layer_group;
        slice_template.region_id = leaf_id;
        CutIntoSlices(roots, slice_size, slice_template, slices, first);
      }
    }
    progress.RequestedStatus(region_id).total += leaf_status.total;
  }
}

}  // namespace tesk::quellan::datastore
