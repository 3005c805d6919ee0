// The request side of the prefetch tiles repository: slicing the requested
// tiles into query roots, and narrowing the merged answers to the request.
#include <algorithm>
#include <utility>

#include "platform/core/log/Log.h"
#include "platform/dataservice/read/repositories/PrefetchTilesRepository.h"

namespace tesk::dataservice::read::repository {
namespace {

constexpr char kPrefetchTilesSlicingLogTag[] = "PrefetchTilesRepository";
constexpr std::uint32_t kLevelsPerSlice = 5;
// A query's depth counts the levels below its root, so a root at level 8 with depth 4 answers for
// levels 8 to 12.
constexpr std::uint32_t kQueryDepth = kLevelsPerSlice - 1;

// The number of tiles at `level` that lie on `tile`'s path (its ancestor,
// itself, or all its descendants there), or nothing when above `limit`.
std::optional<std::uint64_t> PathTileCount(const geo::TileKey& tile, std::uint32_t level, std::uint64_t limit) {
  const auto tile_level = static_cast<std::uint32_t>(tile.Level());
  if (level <= tile_level) {
    return limit >= 1 ? std::optional<std::uint64_t>(1) : std::nullopt;
  }
  const std::uint32_t below = level - tile_level;
  // 4^below, without overflow: the limit is far below 4^32.
  if (below > 31 || (std::uint64_t{1} << (2 * below)) > limit) {
    return std::nullopt;
  }
  return std::uint64_t{1} << (2 * below);
}

// The walk from a requested tile up to the root: the first tile that
// `stop` accepts, or nothing when the walk leaves the tree.
template <typename Stop>
std::optional<geo::TileKey> WalkUp(const geo::TileKey& tile, Stop stop) {
  // The nearest tile is tried first and the walk ends once one is accepted, so `stop` may change
  // state as it answers; FilterTileKeys relies on that.
  for (geo::TileKey t = tile; t.IsValid(); t = t.Parent()) {
    if (stop(t)) {
      return t;
    }
  }
  return std::nullopt;
}

}  // namespace

// Gives each requested tile one slice of levels, stored as a root and a depth, and splits it
// before the next tile is read, so no depth left in the map exceeds 4. A tile at level 12 with
// levels 10 to 12 asked has three levels; widening by two gives the root at level 8 with depth 4.
PrefetchTilesRepository::SlicedTilesResponse PrefetchTilesRepository::GetSlicedTiles(
    const std::vector<geo::TileKey>& tile_keys, std::uint32_t min_level, std::uint32_t max_level) {
  SlicedTiles sliced;
  std::size_t split_budget = kMaxSlicedRoots;
  for (const auto& tile : tile_keys) {
    const auto tile_level = static_cast<std::uint32_t>(tile.Level());
    std::uint32_t lo = std::min(tile_level, min_level);
    const std::uint32_t hi = (max_level >= PrefetchTilesRequest::kNoLevel || max_level < lo) ? lo : max_level;
    // Widen the slice upwards to a whole number of five-level queries.
    const std::uint32_t rest = (hi - lo + 1) % kLevelsPerSlice;
    if (rest != 0) {
      const std::uint32_t widen = kLevelsPerSlice - rest;
      // The guard keeps the unsigned level from wrapping below 0; a slice stopped at the tree's
      // root may be shorter than a multiple of five levels.
      lo = lo > widen ? lo - widen : 0;
    }
    TESK_LOG(logging::Level::kTrace, kPrefetchTilesSlicingLogTag,
             "GetSlicedTiles for tile %s use min='%d', max='%d' levels", tile.ToTileId().c_str(), static_cast<int>(lo),
             static_cast<int>(hi));
    const std::uint32_t depth = hi - lo;
    auto [entry, inserted] = sliced.emplace(tile.ChangedLevelTo(static_cast<std::int32_t>(lo)), depth);
    if (!inserted) {
      // Tiles can share a root, which keeps the larger depth. Earlier splits left at most 4 there,
      // so anything larger is this tile's own depth and can be split along its path.
      entry->second = std::max(entry->second, depth);
    }
    if (entry->second > kQueryDepth && !SplitSlice(sliced, entry, tile, min_level, split_budget)) {
      return client::ApiError(client::ErrorCode::kInvalidArgument,
                              "Level range needs more than " + std::to_string(kMaxSlicedRoots) + " quad-tree queries");
    }
  }
  return sliced;
}

// Cuts five-level queries off the bottom of the slice until the root's depth is at most 4. For a
// tile at level 10 with levels 8 to 14 asked, the root at level 5 has depth 9: a new root goes in
// at 5 + 9 - 4 = 10, and the old one keeps levels 5 to 9.
bool PrefetchTilesRepository::SplitSlice(SlicedTiles& tiles, SlicedTiles::iterator root, const geo::TileKey& tile,
                                         std::uint32_t min_level, std::size_t& budget) {
  const auto root_level = static_cast<std::uint32_t>(root->first.Level());
  const auto tile_level = static_cast<std::uint32_t>(tile.Level());
  std::uint32_t depth = root->second;
  while (depth >= kLevelsPerSlice) {
    const std::uint32_t level = root_level + depth - kQueryDepth;
    // A query whose deepest level is still less than min_level returns nothing wanted, so it is
    // left out and costs no budget.
    if (level + kQueryDepth >= min_level) {
      const auto count = PathTileCount(tile, level, budget);
      if (!count) {
        return false;
      }
      // PathTileCount never returns more than the budget, so this cannot wrap. A root that is
      // already in the map is charged again.
      budget -= static_cast<std::size_t>(*count);
      const geo::TileKey first = tile.ChangedLevelTo(static_cast<std::int32_t>(level));
      if (level <= tile_level) {
        tiles.emplace(first, kQueryDepth);
      } else {
        // The descendants form a square: two levels down has side 4, thus 16 roots.
        // PathTileCount's limit of 31 levels keeps this shift in range.
        const std::uint32_t side = std::uint32_t{1} << (level - tile_level);
        for (std::uint32_t row = 0; row < side; ++row) {
          for (std::uint32_t column = 0; column < side; ++column) {
            tiles.emplace(geo::TileKey(first.Row() + row, first.Column() + column, first.Level()), kQueryDepth);
          }
        }
      }
    }
    depth -= kLevelsPerSlice;
  }
  if (root_level + depth < min_level) {
    // With a tile at level 7 and levels 10 to 12 asked, the top piece covers only 3 to 7 and goes,
    // leaving four roots at level 8. The caller's iterator is invalid from here on.
    tiles.erase(root);
  } else {
    root->second = depth;
  }
  return true;
}

bool PrefetchTilesRepository::IsSkipped(const PrefetchTilesRequest& request, const geo::TileKey& tile) {
  const auto level = static_cast<std::uint32_t>(tile.Level());
  if (level < request.GetMinLevel() || level > request.GetMaxLevel()) {
    return true;
  }
  const auto& requested = request.GetTileKeys();
  return std::none_of(requested.begin(), requested.end(), [&tile](const geo::TileKey& p) {
    return p == tile || tile.IsChildOf(p) || p.IsChildOf(tile);
  });
}

void PrefetchTilesRepository::FilterSkippedTiles(const PrefetchTilesRequest& request, SubQuadsResult& result) {
  for (auto it = result.begin(); it != result.end();) {
    it = IsSkipped(request, it->first) ? result.erase(it) : std::next(it);
  }
}

void PrefetchTilesRepository::FilterTileKeys(const PrefetchTilesRequest& request, SubQuadsResult& result) {
  SubQuadsResult kept;
  for (const auto& requested : request.GetTileKeys()) {
    if (!request.GetDataAggregation()) {
      auto& handle = kept[requested];
      if (auto it = result.find(requested); it != result.end()) {
        handle = std::move(it->second);
        // Erased so that a repeated requested tile finds nothing here and leaves the handle moved
        // earlier in place.
        result.erase(it);
      }
      continue;
    }
    const auto found = WalkUp(requested, [&](const geo::TileKey& t) {
      if (auto it = result.find(t); it != result.end()) {
        kept.emplace(t, std::move(it->second));
        result.erase(it);
        return true;
      }
      // An ancestor moved out for an earlier requested tile is gone from `result`, so `kept` has
      // to be asked too.
      return kept.count(t) != 0;
    });
    if (!found) {
      kept[requested].clear();
    }
  }
  result = std::move(kept);
}

std::vector<geo::TileKey> PrefetchTilesRepository::ListKeptTiles(const PrefetchTilesRequest& request,
                                                                 const SubQuadsResult& result) {
  std::vector<geo::TileKey> kept;
  for (const auto& entry : result) {
    if (!IsSkipped(request, entry.first)) {
      kept.push_back(entry.first);
    }
  }
  return kept;
}

// Follows the aggregation branch of FilterTileKeys without changing the result: the nearest
// answered tile at or above each requested one, or the requested tile itself when the walk finds
// none.
std::vector<geo::TileKey> PrefetchTilesRepository::ListAggregatedTiles(const PrefetchTilesRequest& request,
                                                                       const SubQuadsResult& result) {
  std::vector<geo::TileKey> tiles;
  for (const auto& requested : request.GetTileKeys()) {
    bool listed = false;
    const auto found = WalkUp(requested, [&](const geo::TileKey& t) {
      if (result.count(t) != 0) {
        return true;
      }
      listed = std::find(tiles.begin(), tiles.end(), t) != tiles.end();
      return listed;
    });
    if (!found) {
      tiles.push_back(requested);
    } else if (!listed) {
      tiles.push_back(*found);
    }
  }
  return tiles;
}

}  // namespace tesk::dataservice::read::repository
