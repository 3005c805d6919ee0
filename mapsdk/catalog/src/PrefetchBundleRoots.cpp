/*
 * Resolves a prefetch request to the roots of the bundles it touches, each once and in ascending
 * key order. A request with an area is resolved through the area alone and its tile_keys are not
 * read.
 */
#include "mapsdk/catalog/PrefetchBundleRoots.h"

#include <cstdint>
#include <set>

#include "mapsdk/offline/common/TileIdIntervalList.h"

namespace tesk::quellan::datastore {

std::vector<geo::TileKey> ResolvePrefetchBundleRoots(const PrefetchRequest& request, const BundlesIndex& index) {
  std::set<std::uint64_t> roots;
  if (request.area.empty()) {
    for (const geo::TileKey& tile : request.tile_keys) {
      // Several tiles may lie in one bundle; the set keeps its root once.
      roots.insert(index.FindBundle(tile).root_tile_id);
    }
  } else {
    TileIdIntervalList area;
    for (const geo::TileKey& tile : request.area) {
      area.Insert(tile.ToQuadKey64());
    }
    area.ForEachCovered(
        index.GetBundles(), [&roots](const Bundle& bundle) { roots.insert(bundle.root_tile_id); }, 0, 31);
  }
  // Id 0 stands for "no bundle".
  roots.erase(0);
  std::vector<geo::TileKey> keys;
  keys.reserve(roots.size());
  for (const std::uint64_t root : roots) {
    keys.push_back(geo::TileKey::FromQuadKey64(root));
  }
  return keys;
}

}  // namespace tesk::quellan::datastore
