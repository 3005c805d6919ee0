#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/core/client/TeskClientSettings.h"
#include "platform/core/client/VKN.h"
#include "platform/core/geo/TileKey.h"
#include "platform/dataservice/read/QuadTreeIndex.h"
#include "platform/dataservice/read/repositories/PartitionsCacheRepository.h"
#include "platform/core/geo/TileKeyOrder.h"

namespace tesk::dataservice::read::repository {

/// The cache keys that protecting tiles must protect: the data key of every
/// tile that its cached quad-tree index knows, and the key of each such
/// index once. An index read for one tile serves the later tiles it covers.
/// Reads the cache, never writes it; built for one call.
class ProtectKeyCollector {
 public:
  ProtectKeyCollector(const client::VKN& catalog, const std::string& layer_id, std::int64_t version,
                      const client::TeskClientSettings& settings);

  const std::vector<std::string>& CollectKeys(const std::vector<geo::TileKey>& tiles);

 private:
  void Collect(const geo::TileKey& tile);

  std::string vkn_;
  const std::string& layer_id_;
  std::int64_t version_;
  PartitionsCacheRepository partitions_cache_;
  std::map<geo::TileKey, QuadTreeIndex, geo::TileKeyOrder> trees_;
  std::vector<std::string> keys_;
};

}  // namespace tesk::dataservice::read::repository
