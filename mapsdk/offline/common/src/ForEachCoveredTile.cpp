/*
 * Both overloads load tile ids into a fresh interval list, then sweep the bundle table once
 * through it, so the callback has finished with its bundles when the call returns.
 */
#include "mapsdk/offline/common/ForEachCoveredTile.h"

#include "mapsdk/offline/common/TileIdIntervalList.h"

namespace tesk::quellan::datastore {

void ForEachCoveredTile(const BundlesIndex& index, std::span<const std::uint64_t> tile_ids,
                        const BundleCallback& callback) {
  TileIdIntervalList list;
  for (const std::uint64_t id : tile_ids) {
    list.Insert(id);
  }
  // Level 0 keeps all ancestors, and 31 is the deepest level a tile id can have.
  list.ForEachCovered(index.GetBundles(), callback, 0, 31);
}

void ForEachCoveredTile(const std::vector<Bundle>& bundles, const TileRange& range, std::uint32_t min_level,
                        std::uint32_t max_level, const BundleCallback& callback) {
  TileIdIntervalList list;
  const std::uint64_t count = range.Count();
  for (std::uint64_t index = 0; index < count; ++index) {
    list.Insert(range.TileAt(index).ToQuadKey64());
  }
  list.ForEachCovered(bundles, callback, min_level, max_level);
}

}  // namespace tesk::quellan::datastore
