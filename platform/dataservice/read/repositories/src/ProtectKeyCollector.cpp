/*
 * Gathers the cache keys that belong to a set of tiles: the key of each tile's data and that of
 * the quad-tree index that names it. Indexes read from the cache stay in `trees_`, so neighbouring
 * tiles under one root are answered from memory. A tile that no cached index names adds no keys.
 */
#include "platform/dataservice/read/repositories/ProtectKeyCollector.h"

#include <algorithm>

#include "platform/cache/KeyGenerator.h"
#include "platform/dataservice/read/repositories/src/RepositoryCommon.h"

namespace tesk::dataservice::read::repository {
ProtectKeyCollector::ProtectKeyCollector(const client::VKN& catalog, const std::string& layer_id,
                                         std::int64_t version, const client::TeskClientSettings& settings)
    : vkn_(catalog.ToCatalogVKNString()),
      layer_id_(layer_id),
      version_(version),
      partitions_cache_(catalog, layer_id, settings.cache) {}

// The returned reference is to a member, which the next call overwrites.
const std::vector<std::string>& ProtectKeyCollector::CollectKeys(const std::vector<geo::TileKey>& tiles) {
  keys_.clear();
  for (const auto& tile : tiles) {
    Collect(tile);
  }
  return keys_;
}

void ProtectKeyCollector::Collect(const geo::TileKey& tile) {
  // The clamp stops the search at the tree's root: a tile at level 2 tries roots at levels 2, 1
  // and 0 only.
  const std::int32_t levels = std::clamp(tile.Level(), 0, kQuadTreeDepth);
  for (std::int32_t up = 0; up <= levels; ++up) {
    const auto known = trees_.find(tile.ChangedLevelBy(-up));
    if (known == trees_.end()) {
      continue;
    }
    // The index's own key went into the list when it was read.
    if (const auto entry = known->second.Find(tile, false)) {
      keys_.push_back(cache::KeyGenerator::CreateDataHandleKey(vkn_, layer_id_, entry->data_handle));
    }
    return;
  }
  QuadTreeIndex index;
  if (!partitions_cache_.FindQuadTree(tile, version_, index)) {
    return;
  }
  const auto entry = index.Find(tile, false);
  if (!entry) {
    return;
  }
  // The root is copied out before the index is moved into the map.
  const geo::TileKey root = index.GetRootTile();
  keys_.push_back(cache::KeyGenerator::CreateDataHandleKey(vkn_, layer_id_, entry->data_handle));
  keys_.push_back(cache::KeyGenerator::CreateQuadTreeKey(vkn_, layer_id_, root, version_, kQuadTreeDepth));
  trees_.emplace(root, std::move(index));
}

}  // namespace tesk::dataservice::read::repository
