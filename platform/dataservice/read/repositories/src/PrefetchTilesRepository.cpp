/*
 * Loads quad-tree indexes into the cache and reports the data handles they hold. GetSubQuads takes
 * an index from the cache or fetches it through QuerySubQuads, which stores it.
 * PrefetchParentQuadTrees climbs from a cached index to those above it when the data lies in an
 * ancestor. Both hold the named lock of the index's root around the cache check and the query, so
 * that callers sharing the mutex storage don't fetch the same index at the same time.
 */
#include "platform/dataservice/read/repositories/PrefetchTilesRepository.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "platform/cache/KeyGenerator.h"
#include "platform/core/log/Log.h"
#include "platform/dataservice/read/InvalidAnswer.h"
#include "platform/dataservice/read/QueryApi.h"
#include "platform/dataservice/read/repositories/NamedMutex.h"
#include "platform/dataservice/read/repositories/src/RepositoryCommon.h"

namespace tesk::dataservice::read::repository {
namespace {

constexpr char kPrefetchTilesRepositoryLogTag[] = "PrefetchTilesRepository";
// An index spans its root level and kQuadTreeDepth levels below it, hence the one more.
constexpr std::int32_t kSliceLevels = kQuadTreeDepth + 1;

}  // namespace

// catalog_text_ and cache_repository_ are built from members and not from the moved-from
// parameters, so the members they use must stay declared before them.
PrefetchTilesRepository::PrefetchTilesRepository(client::VKN catalog, std::string layer_id,
                                                 client::TeskClientSettings settings,
                                                 std::shared_ptr<client::ApiLookupClient> lookup_client,
                                                 std::optional<std::string> billing_tag,
                                                 NamedMutexStorage mutex_storage)
    : catalog_(std::move(catalog)),
      catalog_text_(catalog_.ToString()),
      layer_id_(std::move(layer_id)),
      settings_(std::move(settings)),
      lookup_client_(std::move(lookup_client)),
      cache_repository_(catalog_, layer_id_, settings_.cache, settings_.default_cache_expiration),
      billing_tag_(std::move(billing_tag)),
      mutex_storage_(std::move(mutex_storage)) {}

std::string PrefetchTilesRepository::QuadTreeKey(const geo::TileKey& root, std::int64_t version) const {
  return cache::KeyGenerator::CreateQuadTreeKey(catalog_text_, layer_id_, root, version, kQuadTreeDepth);
}

// The lock name doesn't contain depth, so queries for one root with different depths also wait for
// each other. On a cache hit the statistics keep their initial value.
SubQuadsResponse PrefetchTilesRepository::GetSubQuads(const geo::TileKey& root, std::uint32_t depth,
                                                      std::int64_t version, client::CancellationContext context) {
  const std::string root_id = root.ToTileId();
  const auto depth_value = static_cast<std::int32_t>(depth);
  TESK_LOG(logging::Level::kTrace, kPrefetchTilesRepositoryLogTag, "GetSubQuads(%s, %lld, %d)", root_id.c_str(),
           static_cast<long long>(version), depth_value);
  // Joins the queries of this client for the same root: the first fetches
  // and stores, the others find the index in the cache.
  NamedMutex mutex(mutex_storage_, QuadTreeKey(root, version), context);
  std::lock_guard<NamedMutex> lock(mutex);

  QuadTreeIndex index;
  client::NetworkStatistics statistics;
  if (cache_repository_.Get(root, depth_value, version, index)) {
    TESK_LOG(logging::Level::kTrace, kPrefetchTilesRepositoryLogTag,
             "GetSubQuads found in cache, tile='%s', depth='%d'", root_id.c_str(), depth_value);
  } else {
    auto queried = QuerySubQuads(root, depth, version, context);
    // Taken before the success check, so that a failed query still reports its traffic.
    statistics = queried.GetPayload();
    if (!queried.IsSuccessful()) {
      return SubQuadsResponse(queried.GetError(), statistics);
    }
    index = queried.MoveResult();
  }
  SubQuadsResult result;
  for (auto& data : index.GetIndexData(QuadTreeIndex::kDataHandle)) {
    result.emplace(data.tile_key, std::move(data.data_handle));
  }
  return SubQuadsResponse(std::move(result), statistics);
}

// Expects the caller to hold the lock of root and to have checked the cache, as both callers do;
// it goes to the service without looking there.
QuadTreeIndexResponse PrefetchTilesRepository::QuerySubQuads(const geo::TileKey& root, std::uint32_t depth,
                                                             std::int64_t version,
                                                             client::CancellationContext& context) {
  auto lookup = lookup_client_->LookupApi("query", "v1", client::OnlineIfNotFound, context);
  if (!lookup.IsSuccessful()) {
    return lookup.GetError();
  }
  const std::string root_id = root.ToTileId();
  const auto depth_value = static_cast<std::int32_t>(depth);
  TESK_LOG(logging::Level::kTrace, kPrefetchTilesRepositoryLogTag, "GetSubQuads execute(%s, %lld, %d)", root_id.c_str(),
           static_cast<long long>(version), depth_value);
  auto response = QueryApi::QuadTreeIndex(lookup.GetResult(), layer_id_, root_id, version, depth_value,
                                          QuadTreeFields(), billing_tag_, context);
  const client::NetworkStatistics statistics = response.GetNetworkStatistics();
  if (response.GetStatus() != kOk) {
    TESK_LOG_WARNING(kPrefetchTilesRepositoryLogTag, "GetSubQuads failed(%s, %lld, %d), status_code='%d'",
                     root_id.c_str(), static_cast<long long>(version), depth_value, response.GetStatus());
    return QuadTreeIndexResponse(client::ApiError(response.GetStatus(), response.GetResponseAsString()),
                                 statistics);
  }
  std::string refusal;
  QuadTreeIndex index(root, depth_value, response.GetRawResponse(), &refusal);
  // A null index means that the body was refused; returning here keeps it out of the cache.
  if (index.IsNull()) {
    const std::string answer = QuadTreeAnswerName(layer_id_, root, version, depth_value);
    TESK_LOG_WARNING(kPrefetchTilesRepositoryLogTag, "Refused the %s of vkn='%s', not cached: %s", answer.c_str(),
                     catalog_text_.c_str(), refusal.c_str());
    return QuadTreeIndexResponse(InvalidAnswerError(answer + ": " + refusal), statistics);
  }
  const auto stored = cache_repository_.Put(root, depth_value, index, version);
  // A failed write fails the query even though the index was downloaded, unlike in
  // GetQuadTreeIndexForTile: PrefetchParentQuadTrees relies on finding the root's index in the
  // cache.
  if (!stored.IsSuccessful()) {
    return QuadTreeIndexResponse(stored.GetError(), statistics);
  }
  return QuadTreeIndexResponse(std::move(index), statistics);
}

// Needs the index of root at kQuadTreeDepth in the cache already, for instance from GetSubQuads;
// without it, or without tiles, nothing is fetched. One tile stands for the whole list: the first
// by TileKeyOrder decides how far to climb.
client::NetworkStatistics PrefetchTilesRepository::PrefetchParentQuadTrees(const geo::TileKey& root,
                                                                           const std::vector<geo::TileKey>& tiles,
                                                                           std::int64_t version,
                                                                           client::CancellationContext context) {
  client::NetworkStatistics statistics;
  QuadTreeIndex index;
  if (tiles.empty() || !cache_repository_.Get(root, kQuadTreeDepth, version, index)) {
    return statistics;
  }
  const auto top = *std::min_element(tiles.begin(), tiles.end(), geo::TileKeyOrder());
  const auto found = index.Find(top, true);
  geo::TileKey upper = root;
  // The data lies above the index's root: fetch the indexes up to it.
  while (found && found->tile_key.Level() < upper.Level() && upper.Level() > 0) {
    // From a root at level 10 the next root is at 10 - (kQuadTreeDepth + 1), so the new index ends
    // at level 9, right above the old root.
    upper = upper.ChangedLevelBy(-kSliceLevels);
    NamedMutex mutex(mutex_storage_, QuadTreeKey(upper, version), context);
    // Locked anew in each step and released at its end, so the climb doesn't hold two root locks
    // at once.
    std::lock_guard<NamedMutex> lock(mutex);
    // Checked under the lock, since another caller may have stored the index while this one
    // waited.
    if (!cache_repository_.ContainsTree(upper, kQuadTreeDepth, version)) {
      // Only the statistics are used: a failed query doesn't stop the climb.
      statistics += QuerySubQuads(upper, kQuadTreeDepth, version, context).GetPayload();
    }
  }
  return statistics;
}

}  // namespace tesk::dataservice::read::repository
