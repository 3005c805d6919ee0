#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/cache/KeyValueCache.h"
#include "platform/core/client/TeskClientSettings.h"
#include "platform/core/client/VKN.h"
#include "platform/core/geo/TileKey.h"
#include "platform/dataservice/read/repositories/PartitionsCacheRepository.h"
#include "platform/core/geo/TileKeyOrder.h"

namespace tesk::dataservice::read::repository {

/// The cache keys that releasing tiles must release: the data key of every
/// released tile whose data is protected, and the key of every quad-tree
/// index over them whose protected tiles are all being released (an index
/// serves all of its tiles, so it stays protected while one of them does).
/// An index key may be listed twice. Reads the cache, never writes it;
/// built for one call.
class ReleaseKeyCollector {
 public:
  ReleaseKeyCollector(const client::VKN& catalog, const std::string& layer_id, std::int64_t version,
                      const client::TeskClientSettings& settings);

  const std::vector<std::string>& CollectKeys(const std::vector<geo::TileKey>& tiles);

 private:
  using ProtectedTiles = std::map<geo::TileKey, std::string, geo::TileKeyOrder>;

  void Collect(const geo::TileKey& tile);
  // Reads the index rooted at `root` and keeps its protected tiles other
  // than `tile`; true when `tile`'s own protected data key was appended.
  bool Examine(const geo::TileKey& root, const geo::TileKey& tile, bool own_key_pending);
  bool IsReleased(const geo::TileKey& tile) const;
  std::string QuadTreeKey(const geo::TileKey& root) const;

  std::string vkn_;
  const std::string& layer_id_;
  std::int64_t version_;
  std::shared_ptr<cache::KeyValueCache> cache_;
  PartitionsCacheRepository partitions_cache_;
  std::map<geo::TileKey, ProtectedTiles, geo::TileKeyOrder> trees_;
  std::vector<std::string> keys_;
  std::vector<geo::TileKey> tiles_;
};

}  // namespace tesk::dataservice::read::repository
