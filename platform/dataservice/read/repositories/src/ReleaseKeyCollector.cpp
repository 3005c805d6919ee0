/*
 * Gathers the cache keys to release for a set of tiles: the keys of their protected data, and
 * those of indexes that no other protected tile still needs. The first tile to reach an index has
 * Examine read it and note its other protected tiles in `trees_`; later tiles are then looked up
 * and struck off there.
 */
#include "platform/dataservice/read/repositories/ReleaseKeyCollector.h"

#include <algorithm>

#include "platform/cache/KeyGenerator.h"
#include "platform/dataservice/read/repositories/src/RepositoryCommon.h"

namespace tesk::dataservice::read::repository {
ReleaseKeyCollector::ReleaseKeyCollector(const client::VKN& catalog, const std::string& layer_id,
                                         std::int64_t version, const client::TeskClientSettings& settings)
    : vkn_(catalog.ToCatalogVKNString()),
      layer_id_(layer_id),
      version_(version),
      cache_(settings.cache),
      partitions_cache_(catalog, layer_id, settings.cache) {}

const std::vector<std::string>& ReleaseKeyCollector::CollectKeys(const std::vector<geo::TileKey>& tiles) {
  keys_.clear();
  tiles_ = tiles;
  // IsReleased does a binary search, so the list must be sorted by the same order before any tile
  // is collected.
  std::sort(tiles_.begin(), tiles_.end(), geo::TileKeyOrder());
  tiles_.erase(std::unique(tiles_.begin(), tiles_.end()), tiles_.end());
  for (const auto& tile : tiles_) {
    Collect(tile);
  }
  return keys_;
}

void ReleaseKeyCollector::Collect(const geo::TileKey& tile) {
  bool own_key_pending = true;
  const std::int32_t levels = std::clamp(tile.Level(), 0, kQuadTreeDepth);
  // The walk does not stop at the first hit, since indexes at several levels may name the tile;
  // `own_key_pending` keeps its data key from being added again.
  for (std::int32_t up = 0; up <= levels; ++up) {
    const geo::TileKey root = tile.ChangedLevelBy(-up);
    const auto examined = trees_.find(root);
    if (examined == trees_.end()) {
      if (Examine(root, tile, own_key_pending)) {
        own_key_pending = false;
      }
      continue;
    }
    ProtectedTiles& waiting = examined->second;
    const auto own = waiting.find(tile);
    if (own == waiting.end()) {
      continue;
    }
    if (own_key_pending) {
      keys_.push_back(own->second);
    }
    waiting.erase(own);
    if (waiting.empty()) {
      keys_.push_back(QuadTreeKey(root));
    }
    own_key_pending = false;
  }
}

bool ReleaseKeyCollector::Examine(const geo::TileKey& root, const geo::TileKey& tile, bool own_key_pending) {
  // The entry is made before the read, so a root without a cached index is not looked up again.
  ProtectedTiles& waiting = trees_[root];
  QuadTreeIndex index;
  if (!partitions_cache_.Get(root, kQuadTreeDepth, version_, index)) {
    return false;
  }
  bool own_key_added = false;
  for (const auto& entry : index.GetIndexData(QuadTreeIndex::kDataHandle)) {
    std::string key = cache::KeyGenerator::CreateDataHandleKey(vkn_, layer_id_, entry.data_handle);
    if (!cache_->IsProtected(key)) {
      continue;
    }
    if (entry.tile_key != tile) {
      waiting.emplace(entry.tile_key, std::move(key));
    } else if (own_key_pending && !own_key_added) {
      keys_.push_back(std::move(key));
      own_key_added = true;
    }
  }
  // The index must stay while a tile outside the list needs it: if it names protected tiles A, B
  // and C and only A and B are released, C holds it back. With nothing waiting, all_of is true and
  // the key is added.
  const bool all_released = std::all_of(waiting.begin(), waiting.end(),
                                        [this](const auto& protected_tile) { return IsReleased(protected_tile.first); });
  if (all_released) {
    keys_.push_back(QuadTreeKey(root));
  }
  return own_key_added;
}

bool ReleaseKeyCollector::IsReleased(const geo::TileKey& tile) const {
  return std::binary_search(tiles_.begin(), tiles_.end(), tile, geo::TileKeyOrder());
}

std::string ReleaseKeyCollector::QuadTreeKey(const geo::TileKey& root) const {
  return cache::KeyGenerator::CreateQuadTreeKey(vkn_, layer_id_, root, version_, kQuadTreeDepth);
}

}  // namespace tesk::dataservice::read::repository
