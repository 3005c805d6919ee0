#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/client/ApiError.h"
#include "platform/core/client/ApiLookupClient.h"
#include "platform/core/client/ApiResponse.h"
#include "platform/core/client/CancellationContext.h"
#include "platform/core/client/NetworkStatistics.h"
#include "platform/core/client/TeskClientSettings.h"
#include "platform/core/client/VKN.h"
#include "platform/core/geo/TileKey.h"
#include "platform/dataservice/read/PrefetchTilesRequest.h"
#include "platform/dataservice/read/SubQuadsResult.h"
#include "platform/dataservice/read/repositories/NamedMutexStorage.h"
#include "platform/dataservice/read/repositories/PartitionsCacheRepository.h"
#include "platform/dataservice/read/repositories/PartitionsRepository.h"

namespace tesk::dataservice::read::repository {

/// The quad-tree side of a tile prefetch: turns the requested tiles and
/// level range into query roots of five levels each, answers a root's
/// sub-quads from the cached index or the query service (storing what it
/// fetched), narrows the merged answers to the requested tiles, and fetches
/// the indexes above a root that hold aggregated data. Built for one
/// prefetch; its members are read-only, so one copy serves all its queries.
class PrefetchTilesRepository {
 public:
  /// Query roots with the number of levels below each that its slice covers.
  using SlicedTiles = std::map<geo::TileKey, std::uint32_t, geo::TileKeyOrder>;
  using SlicedTilesResponse = client::ApiResponse<SlicedTiles, client::ApiError>;

  /// The most roots that splitting the slices of one request may add; each
  /// is one query. A list of tiles alone never splits.
  static constexpr std::size_t kMaxSlicedRoots = std::size_t{1} << 16;

  PrefetchTilesRepository(client::VKN catalog, std::string layer_id, client::TeskClientSettings settings,
                          std::shared_ptr<client::ApiLookupClient> lookup_client,
                          std::optional<std::string> billing_tag, NamedMutexStorage mutex_storage);

  /// The roots that cover every requested tile's path within the levels.
  /// A level range whose splitting would add more than kMaxSlicedRoots
  /// roots is refused with kInvalidArgument before they are built.
  static SlicedTilesResponse GetSlicedTiles(const std::vector<geo::TileKey>& tile_keys, std::uint32_t min_level,
                                            std::uint32_t max_level);

  /// The tiles with their data handles below `root`, `depth` levels down,
  /// with the parents the index holds above it.
  SubQuadsResponse GetSubQuads(const geo::TileKey& root, std::uint32_t depth, std::int64_t version,
                               client::CancellationContext context);

  /// Fetches into the cache the indexes above `root` that hold the closest
  /// ancestor with data of the topmost of `tiles`; answers their bytes.
  client::NetworkStatistics PrefetchParentQuadTrees(const geo::TileKey& root, const std::vector<geo::TileKey>& tiles,
                                                    std::int64_t version, client::CancellationContext context);

  /// Outside the level range, or neither a requested tile, nor an ancestor
  /// nor a descendant of one.
  static bool IsSkipped(const PrefetchTilesRequest& request, const geo::TileKey& tile);
  /// Removes every skipped tile.
  static void FilterSkippedTiles(const PrefetchTilesRequest& request, SubQuadsResult& result);
  /// Keeps exactly the requested tiles (an empty handle for those without
  /// data); with aggregation, a tile without data gives way to its closest
  /// listed ancestor.
  static void FilterTileKeys(const PrefetchTilesRequest& request, SubQuadsResult& result);
  /// The tiles of `result` that are not skipped, in map order.
  static std::vector<geo::TileKey> ListKeptTiles(const PrefetchTilesRequest& request, const SubQuadsResult& result);
  /// For each requested tile its closest ancestor-or-self in `result`, else
  /// the tile itself.
  static std::vector<geo::TileKey> ListAggregatedTiles(const PrefetchTilesRequest& request,
                                                       const SubQuadsResult& result);

 private:
  // Cuts a slice deeper than one query into a stack of five-level slices
  // on the tile's path; false when the new roots would exceed `budget`,
  // which they use up.
  static bool SplitSlice(SlicedTiles& tiles, SlicedTiles::iterator root, const geo::TileKey& tile,
                         std::uint32_t min_level, std::size_t& budget);
  QuadTreeIndexResponse QuerySubQuads(const geo::TileKey& root, std::uint32_t depth, std::int64_t version,
                                      client::CancellationContext& context);
  std::string QuadTreeKey(const geo::TileKey& root, std::int64_t version) const;

  client::VKN catalog_;
  std::string catalog_text_;
  std::string layer_id_;
  client::TeskClientSettings settings_;
  std::shared_ptr<client::ApiLookupClient> lookup_client_;
  PartitionsCacheRepository cache_repository_;
  std::optional<std::string> billing_tag_;
  NamedMutexStorage mutex_storage_;
};

}  // namespace tesk::dataservice::read::repository
