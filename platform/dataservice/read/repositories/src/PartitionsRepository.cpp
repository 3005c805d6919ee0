/*
 * Reads partition lists, single partitions and quad-tree indexes of one catalog layer, from the
 * cache or online as the request's fetch option says. The reads share one path: named lock, cache,
 * service lookup, download, store. The tile methods build on the quad-tree read and turn an index
 * entry into a partition. The lock must come before the cache read, so that a caller who waited
 * for the same data finds it stored.
 */
#include "platform/dataservice/read/repositories/PartitionsRepository.h"

#include <boost/functional/hash.hpp>

#include <algorithm>
#include <mutex>
#include <utility>

#include "platform/cache/KeyGenerator.h"
#include "platform/core/log/Log.h"
#include "platform/dataservice/read/InvalidAnswer.h"
#include "platform/dataservice/read/MetadataApi.h"
#include "platform/dataservice/read/QueryApi.h"
#include "platform/dataservice/read/repositories/NamedMutex.h"
#include "platform/dataservice/read/repositories/src/RepositoryCommon.h"

namespace tesk::dataservice::read::repository {
namespace {

constexpr char kPartitionsRepositoryLogTag[] = "PartitionsRepository";
constexpr char kApiVersion[] = "v1";
constexpr std::size_t kIdBatch = 100;

client::ApiError CacheOnlyMiss() {
  return client::ApiError(client::ErrorCode::kNotFound, "CacheOnly: resource not found in cache");
}

client::ApiError TileNotFound() {
  return client::ApiError(client::ErrorCode::kNotFound, "Tile or its closest ancestors not found");
}

// Names the options that can download and then write the cache, so that such requests for the same
// data run one after another. CacheOnly returns before any download and OnlineOnly doesn't store
// its answer, so neither waits for the lock.
bool TakesLock(client::FetchOptions option) {
  return option == client::OnlineIfNotFound || option == client::CacheWithUpdate;
}

// CacheWithUpdate is left out although it locks: its requests pass over the cached copy, go online
// and store the new answer.
bool ReadsCache(client::FetchOptions option) { return option == client::OnlineIfNotFound || option == client::CacheOnly; }

// Used only as part of a lock name, so a collision merely makes two unrelated requests wait for
// each other. The hash depends on the order of the ids, so the same ids in another order usually
// lock under another name. No ids give an empty text, and the lock name of a whole-list request
// then ends in the version.
std::string IdsHash(const std::vector<std::string>& ids) {
  if (ids.empty()) {
    return {};
  }
  return std::to_string(static_cast<std::size_t>(boost::hash_range(ids.begin(), ids.end())));
}

// A partition list that the reader refused is named in the log; it was not
// cached, so the next read asks for it again.
void LogRefusedList(const PartitionsResponse& answer, const std::string& vkn, const std::string& layer) {
  if (!answer.IsSuccessful() && answer.GetError().GetErrorCode() == client::ErrorCode::kInvalidResponse) {
    TESK_LOG_WARNING(kPartitionsRepositoryLogTag, "Refused the partition list of vkn='%s', layer='%s', not cached: %s",
                     vkn.c_str(), layer.c_str(), answer.GetError().GetMessage().c_str());
  }
}

}  // namespace

// The cache wrapper is built from the members, because the parameters are already moved from by
// then. Members are initialised in declaration order, so catalog_, layer_id_ and settings_ must
// stay declared before cache_.
PartitionsRepository::PartitionsRepository(client::VKN catalog, std::string layer_id,
                                           client::TeskClientSettings settings,
                                           std::shared_ptr<client::ApiLookupClient> lookup_client,
                                           NamedMutexStorage mutex_storage)
    : catalog_(std::move(catalog)),
      layer_id_(std::move(layer_id)),
      settings_(std::move(settings)),
      lookup_client_(std::move(lookup_client)),
      cache_(catalog_, layer_id_, settings_.cache, settings_.default_cache_expiration),
      mutex_storage_(std::move(mutex_storage)) {}

// Needs a client for the service that fits the request: metadata when no ids are given, query
// otherwise. Partitions are appended in batch order, and the network statistics of the batches are
// summed.
PartitionsResponse PartitionsRepository::DownloadPartitions(const client::TeskClient& client,
                                                            const PartitionsRequest& request, std::int64_t version,
                                                            client::CancellationContext& context) {
  const auto& ids = request.GetPartitionIds();
  if (ids.empty()) {
    return MetadataApi::GetPartitions(client, layer_id_, version, request.GetAdditionalFields(), std::nullopt,
                                      request.GetBillingTag(), context);
  }
  model::Partitions partitions;
  client::NetworkStatistics statistics;
  // With 250 ids the loop asks for [0, 100), [100, 200) and [200, 250); std::min cuts the last
  // batch to what is left.
  for (std::size_t begin = 0; begin < ids.size(); begin += kIdBatch) {
    const std::size_t end = std::min(ids.size(), begin + kIdBatch);
    const std::vector<std::string> batch(ids.begin() + static_cast<std::ptrdiff_t>(begin),
                                         ids.begin() + static_cast<std::ptrdiff_t>(end));
    auto answer = QueryApi::GetPartitionsbyId(client, layer_id_, batch, version, request.GetAdditionalFields(),
                                              request.GetBillingTag(), context);
    // Added before the success check, so that the traffic of a failed batch is counted too.
    statistics += answer.GetPayload();
    if (!answer.IsSuccessful()) {
      // One failed batch fails the whole request: the partitions of earlier batches are dropped,
      // so the caller gets no partial list to cache.
      return PartitionsResponse(answer.GetError(), statistics);
    }
    auto received = answer.MoveResult();
    auto& all = partitions.GetMutablePartitions();
    for (auto& partition : received.GetMutablePartitions()) {
      all.push_back(std::move(partition));
    }
  }
  return PartitionsResponse(std::move(partitions), statistics);
}

// Returns the layer's whole list, or only the requested ids, for a fixed version. A failed cache
// write turns a good download into an error only when fail_on_cache_write_error is set; otherwise
// the partitions are returned all the same.
PartitionsResponse PartitionsRepository::GetPartitions(const PartitionsRequest& request, std::int64_t version,
                                                       client::CancellationContext context,
                                                       bool fail_on_cache_write_error) {
  const auto option = request.GetFetchOption();
  const std::string vkn = catalog_.ToCatalogVKNString();
  const std::string key = layer_id_ + FetchSuffix(request.GetBillingTag(), option);
  // The name holds catalog, layer, version and ids, but not the fetch option, so an
  // OnlineIfNotFound read waits for a CacheWithUpdate read of the same list.
  NamedMutex mutex(mutex_storage_, vkn + layer_id_ + std::to_string(version) + IdsHash(request.GetPartitionIds()),
                   context);
  // Starts unlocked and is locked only for the options that need it; its destructor releases it on
  // each return below. It stays held through the download and the cache write, so a waiting
  // OnlineIfNotFound caller can read the stored answer instead of downloading it again.
  std::unique_lock<NamedMutex> lock(mutex, std::defer_lock);
  if (TakesLock(option)) {
    lock.lock();
  }
  if (ReadsCache(option)) {
    if (auto cached = cache_.Get(request, version)) {
      TESK_LOG(logging::Level::kTrace, kPartitionsRepositoryLogTag, "GetPartitions found in cache, vkn='%s', key='%s'",
               vkn.c_str(), key.c_str());
      return std::move(*cached);
    }
    // An OnlineIfNotFound miss goes on to the download, while CacheOnly has to stop here, before
    // the lookup.
    if (option == client::CacheOnly) {
      TESK_LOG(logging::Level::kTrace, kPartitionsRepositoryLogTag,
               "GetPartitions not found in cache, vkn='%s', key='%s'", vkn.c_str(), key.c_str());
      return CacheOnlyMiss();
    }
  }
  // Has to make the same choice as DownloadPartitions, which uses the client for MetadataApi when
  // the id list is empty and for QueryApi otherwise.
  const char* service = request.GetPartitionIds().empty() ? "metadata" : "query";
  auto lookup = lookup_client_->LookupApi(service, kApiVersion, option, context);
  if (!lookup.IsSuccessful()) {
    return lookup.GetError();
  }
  auto answer = DownloadPartitions(lookup.GetResult(), request, version, context);
  LogRefusedList(answer, vkn, layer_id_);
  if (answer.IsSuccessful()) {
    if (option != client::OnlineOnly) {
      TESK_LOG(logging::Level::kTrace, kPartitionsRepositoryLogTag, "GetPartitions put to cache, vkn='%s', key='%s'",
               vkn.c_str(), key.c_str());
      // The last argument is true only when the answer is the layer's whole list and not a
      // selection by ids.
      const auto stored = cache_.Put(answer.GetResult(), version, std::nullopt, request.GetPartitionIds().empty());
      if (!stored.IsSuccessful() && fail_on_cache_write_error) {
        TESK_LOG_ERROR(kPartitionsRepositoryLogTag, "Failed to write data to cache, vkn='%s', key='%s'", vkn.c_str(),
                       key.c_str());
        // The error goes back with the statistics of the download, which did take place.
        return PartitionsResponse(stored.GetError(), answer.GetPayload());
      }
    }
  } else if (answer.GetError().GetHttpStatus() == kForbidden) {
    TESK_LOG_WARNING(kPartitionsRepositoryLogTag, "GetPartitions 403 received, remove from cache, vkn='%s', key='%s'",
                     vkn.c_str(), key.c_str());
    // Clears without naming ids or a version, whereas GetPartitionById names its one partition.
    // The caller gets the 403 answer whether or not the clearing worked.
    if (!cache_.Clear()) {
      TESK_LOG_ERROR(kPartitionsRepositoryLogTag, "Failed to clear data from cache, vkn='%s', key='%s'", vkn.c_str(),
                     key.c_str());
    }
  }
  return answer;
}

// Works like GetPartitions for one id, but goes to the query service and accepts a read without a
// version. A failed cache write is only logged, and the downloaded partition is still returned.
PartitionsResponse PartitionsRepository::GetPartitionById(const DataRequest& request,
                                                           const std::optional<std::int64_t>& version,
                                                           client::CancellationContext context) {
  if (!request.GetPartitionId()) {
    return client::ApiError(client::ErrorCode::kPreconditionFailed, "Partition Id is missing");
  }
  const auto option = request.GetFetchOption();
  const std::string vkn = catalog_.ToCatalogVKNString();
  // For layer "roads", partition "42" and version 7 the key starts with roads[42]@7; without a
  // version the @ part is left out. It names the lock as well as the log entries.
  const std::string key = layer_id_ + "[" + *request.GetPartitionId() + "]" +
                          (version ? "@" + std::to_string(*version) : std::string()) +
                          FetchSuffix(request.GetBillingTag(), option);
  const std::vector<std::string> ids{*request.GetPartitionId()};
  NamedMutex mutex(mutex_storage_, vkn + key, context);
  std::unique_lock<NamedMutex> lock(mutex, std::defer_lock);
  if (TakesLock(option)) {
    lock.lock();
  }
  if (ReadsCache(option)) {
    auto cached = cache_.Get(ids, version);
    // The cache answers with a list, so a hit is exactly one entry; an empty list counts as a
    // miss.
    if (cached.GetPartitions().size() == 1) {
      TESK_LOG(logging::Level::kTrace, kPartitionsRepositoryLogTag,
               "GetPartitionById found in cache, vkn='%s', key='%s'", vkn.c_str(), key.c_str());
      return cached;
    }
    if (option == client::CacheOnly) {
      TESK_LOG(logging::Level::kTrace, kPartitionsRepositoryLogTag,
               "GetPartitionById not found in cache, vkn='%s', key='%s'", vkn.c_str(), key.c_str());
      return CacheOnlyMiss();
    }
  }
  auto lookup = lookup_client_->LookupApi("query", kApiVersion, option, context);
  if (!lookup.IsSuccessful()) {
    return lookup.GetError();
  }
  auto answer =
      QueryApi::GetPartitionsbyId(lookup.GetResult(), layer_id_, ids, version, {}, request.GetBillingTag(), context);
  LogRefusedList(answer, vkn, layer_id_);
  if (answer.IsSuccessful()) {
    if (option != client::OnlineOnly) {
      TESK_LOG(logging::Level::kTrace, kPartitionsRepositoryLogTag, "GetPartitionById put to cache, vkn='%s', key='%s'",
               vkn.c_str(), key.c_str());
      const auto stored = cache_.Put(answer.GetResult(), version, std::nullopt, false);
      if (!stored.IsSuccessful()) {
        TESK_LOG_ERROR(kPartitionsRepositoryLogTag,
                       "GetPartitionById failed to write data to cache, vkn='%s', key='%s', error=%s", vkn.c_str(),
                       key.c_str(), stored.GetError().GetMessage().c_str());
      }
    }
  } else if (answer.GetError().GetHttpStatus() == kForbidden) {
    TESK_LOG_WARNING(kPartitionsRepositoryLogTag,
                     "GetPartitionById 403 received, remove from cache, vkn='%s', key='%s'", vkn.c_str(), key.c_str());
    // Runs for OnlineOnly as well: that option stops cache writes, but not the removal of a
    // partition that the service refuses with 403.
    if (!cache_.ClearPartitions(ids, version)) {
      TESK_LOG_ERROR(kPartitionsRepositoryLogTag,
                     "GetPartitionById failed to clear partitions from cache, vkn='%s', key='%s'", vkn.c_str(),
                     key.c_str());
    }
  }
  return answer;
}

// Fetches whole indexes, not single tiles: one answer serves the other tiles under the same root
// too. required_fields is used to judge a cached index; the download asks for QuadTreeFields()
// whatever it holds. An index without the tile is still a success here, and the tile methods find
// the gap through FindPartition.
QuadTreeIndexResponse PartitionsRepository::GetQuadTreeIndexForTile(const TileRequest& request,
                                                                    const std::optional<std::int64_t>& version,
                                                                    client::CancellationContext context,
                                                                    const FieldNames& required_fields) {
  const auto option = request.GetFetchOption();
  const std::string vkn = catalog_.ToCatalogVKNString();
  const geo::TileKey& tile = request.GetTileKey();
  // For a tile at level 12 the root lies at level 12 - kQuadTreeDepth, which puts the tile on the
  // deepest level of the index.
  const geo::TileKey root = tile.ChangedLevelBy(-kQuadTreeDepth);
  const std::string root_id = root.ToTileId();
  // Keyed by the root and not by the tile, so that requests for neighbouring tiles under one root
  // wait for the same index.
  NamedMutex mutex(mutex_storage_,
                   cache::KeyGenerator::CreateQuadTreeKey(vkn, layer_id_, root, version, kQuadTreeDepth), context);
  std::unique_lock<NamedMutex> lock(mutex, std::defer_lock);
  if (TakesLock(option)) {
    lock.lock();
  }
  if (ReadsCache(option)) {
    QuadTreeIndex cached;
    if (cache_.FindQuadTree(tile, version, cached)) {
      // The search also accepts an ancestor's entry, so a tile that is covered only through an
      // ancestor is judged by that entry's data handle.
      const auto found = cached.Find(tile, true);
      if (found && found->data_handle.empty()) {
        // Written before answers were checked: the entry can never serve,
        // so the index is dropped and counts as missing.
        TESK_LOG_WARNING(kPartitionsRepositoryLogTag,
                         "Cached quad-tree index without a data handle dropped, tile='%s', root='%s'",
                         tile.ToTileId().c_str(), cached.GetRootTile().ToTileId().c_str());
        // The root is taken from the cached index itself, so that the entry removed is the one
        // FindQuadTree returned.
        cache_.ClearQuadTree(cached.GetRootTile(), kQuadTreeDepth, version);
        if (option == client::CacheOnly) {
          return CacheOnlyMiss();
        }
      } else if (CheckAdditionalFields(required_fields, cached)) {
        TESK_LOG(logging::Level::kTrace, kPartitionsRepositoryLogTag,
                 "GetQuadTreeIndexForTile found in cache, tile='%s', depth='%d'", tile.ToTileId().c_str(),
                 kQuadTreeDepth);
        return cached;
      }
      TESK_LOG_WARNING(kPartitionsRepositoryLogTag,
                       "GetQuadTreeIndexForTile found in cache, but not all the required additional fields are "
                       "present in cache, tile='%s', depth='%d'",
                       tile.ToTileId().c_str(), kQuadTreeDepth);
      // CacheOnly can't replace an index that lacks the required fields and reports a miss, while
      // OnlineIfNotFound goes on to download the index and store it under the root.
      if (option == client::CacheOnly) {
        return CacheOnlyMiss();
      }
    } else if (option == client::CacheOnly) {
      TESK_LOG(logging::Level::kTrace, kPartitionsRepositoryLogTag,
               "GetQuadTreeIndexForTile not found in cache, tile='%s'", tile.ToTileId().c_str());
      return CacheOnlyMiss();
    }
  }
  auto lookup = lookup_client_->LookupApi("query", kApiVersion, option, context);
  if (!lookup.IsSuccessful()) {
    TESK_LOG_WARNING(kPartitionsRepositoryLogTag,
                     "GetQuadTreeIndexForTile LookupApi failed, vkn='%s', service='query', version='v1'", vkn.c_str());
    return lookup.GetError();
  }
  auto response = QueryApi::QuadTreeIndex(lookup.GetResult(), layer_id_, root_id, version, kQuadTreeDepth,
                                          QuadTreeFields(), request.GetBillingTag(), context);
  const client::NetworkStatistics statistics = response.GetNetworkStatistics();
  // An absent version is logged as -1.
  const auto log_failure = [&] {
    TESK_LOG_WARNING(kPartitionsRepositoryLogTag,
                     "GetQuadTreeIndexForTile QuadTreeIndex failed, vkn='%s', layer='%s', root='%s', "
                     "version='%lld', depth='%d'",
                     vkn.c_str(), layer_id_.c_str(), root_id.c_str(), static_cast<long long>(version.value_or(-1)),
                     kQuadTreeDepth);
  };
  // Checked before parsing, because the body of a failed answer is used as the error text and not
  // as an index.
  if (response.GetStatus() != kOk) {
    log_failure();
    return QuadTreeIndexResponse(client::ApiError(response.GetStatus(), response.GetResponseAsString()), statistics);
  }
  std::string refusal;
  // The constructor parses the body; when it refuses the body, the index is null and refusal says
  // why. The null check has to stay ahead of the Put below, or a refused answer would reach the
  // cache.
  QuadTreeIndex index(root, kQuadTreeDepth, response.GetRawResponse(), &refusal);
  if (index.IsNull()) {
    const std::string answer = QuadTreeAnswerName(layer_id_, root, version, kQuadTreeDepth);
    TESK_LOG_WARNING(kPartitionsRepositoryLogTag, "Refused the %s of vkn='%s', not cached: %s", answer.c_str(),
                     vkn.c_str(), refusal.c_str());
    return QuadTreeIndexResponse(InvalidAnswerError(answer + ": " + refusal), statistics);
  }
  if (option != client::OnlineOnly) {
    const auto stored = cache_.Put(root, kQuadTreeDepth, index, version);
    // The caller still gets the index when the write fails.
    if (!stored.IsSuccessful()) {
      TESK_LOG_ERROR(kPartitionsRepositoryLogTag,
                     "GetQuadTreeIndexForTile failed to cache data, vkn='%s', key='%s', error=%s", vkn.c_str(),
                     root_id.c_str(), stored.GetError().GetMessage().c_str());
    }
  }
  return QuadTreeIndexResponse(std::move(index), statistics);
}

// Only checksum, crc, dataSize and compressedDataSize are checked; other names in the list don't
// affect the result. One entry without a wanted field rejects the whole index, whereas an index
// with no entries passes. An absent field shows as an empty text or a size of -1, so a size of 0
// counts as present.
bool PartitionsRepository::CheckAdditionalFields(const std::optional<FieldNames>& required,
                                                 const QuadTreeIndex& index) {
  if (!required) {
    return true;
  }
  const auto wants = [&](const char* name) {
    return std::find(required->begin(), required->end(), name) != required->end();
  };
  const bool checksum = wants("checksum");
  const bool crc = wants("crc");
  const bool data_size = wants("dataSize");
  const bool compressed_size = wants("compressedDataSize");
  // Also covers the empty list that GetAggregatedTile passes, so its cached indexes are accepted
  // without looking at the entries.
  if (!checksum && !crc && !data_size && !compressed_size) {
    return true;
  }
  for (const auto& data : index.GetIndexData(QuadTreeIndex::kAll)) {
    const char* missing = nullptr;
    // The chain stops at the first gap: with both checksum and crc missing, the log names only
    // checksum.
    if (checksum && data.checksum.empty()) {
      missing = "checksum";
    } else if (crc && data.crc.empty()) {
      missing = "crc";
    } else if (data_size && data.data_size == -1) {
      missing = "data_size";
    } else if (compressed_size && data.compressed_data_size == -1) {
      missing = "compressed_data_size";
    }
    if (missing != nullptr) {
      TESK_LOG_WARNING(kPartitionsRepositoryLogTag, "Additional field '%s' is not found in index data, tile='%s'",
                       missing, data.tile_key.ToTileId().c_str());
      return false;
    }
  }
  return true;
}

// With aggregated set, the result may describe an ancestor, and its partition id is then the
// ancestor's tile id, not the requested one. Fields that the index lacks stay unset, so that no
// empty text or -1 marker is passed on as a value.
std::optional<model::Partition> PartitionsRepository::FindPartition(const QuadTreeIndex& index,
                                                                    const TileRequest& request, bool aggregated) {
  const auto data = index.Find(request.GetTileKey(), aggregated);
  if (!data) {
    TESK_LOG_WARNING(kPartitionsRepositoryLogTag,
                     "FindPartition: tile not found, tile='%s', depth='%d', aggregated='%s'",
                     request.GetTileKey().ToTileId().c_str(), kQuadTreeDepth, aggregated ? "true" : "false");
    return std::nullopt;
  }
  model::Partition partition;
  partition.SetPartition(data->tile_key.ToTileId());
  partition.SetDataHandle(data->data_handle);
  if (!data->checksum.empty()) {
    partition.SetChecksum(data->checksum);
  }
  if (!data->crc.empty()) {
    partition.SetCrc(data->crc);
  }
  if (data->data_size != -1) {
    partition.SetDataSize(data->data_size);
  }
  if (data->compressed_data_size != -1) {
    partition.SetCompressedDataSize(data->compressed_data_size);
  }
  return partition;
}

// Accepts only an entry for the tile itself; an index that covers it just through an ancestor
// gives the not-found error. That error still carries the statistics of the index read.
PartitionResponse PartitionsRepository::GetTile(const TileRequest& request,
                                                 const std::optional<std::int64_t>& version,
                                                 client::CancellationContext context,
                                                 const FieldNames& required_fields) {
  auto index = GetQuadTreeIndexForTile(request, version, std::move(context), required_fields);
  if (!index.IsSuccessful()) {
    return PartitionResponse(index.GetError(), index.GetPayload());
  }
  if (auto partition = FindPartition(index.GetResult(), request, false)) {
    return PartitionResponse(std::move(*partition), index.GetPayload());
  }
  return PartitionResponse(TileNotFound(), index.GetPayload());
}

// Returns the tile or, if the index has no entry for it, its closest ancestor there. The answer
// comes from the first index alone; the loop reads the indexes above it for the sake of the cache.
PartitionResponse PartitionsRepository::GetAggregatedTile(TileRequest request,
                                                          const std::optional<std::int64_t>& version,
                                                          client::CancellationContext context) {
  // The context is copied and not moved, since the loop needs it again.
  auto index = GetQuadTreeIndexForTile(request, version, context, {});
  if (!index.IsSuccessful()) {
    return PartitionResponse(index.GetError(), index.GetPayload());
  }
  if (request.GetFetchOption() != client::CacheOnly) {
    // An ancestor above the index's root has its data in the indexes higher
    // up: fill the cache with them, one per step of the depth.
    const auto found = index.GetResult().Find(request.GetTileKey(), true);
    geo::TileKey root = index.GetResult().GetRootTile();
    // For an index root at level 10 and an ancestor at level 3, the first step asks for the parent
    // at level 9 and moves root to 9 - kQuadTreeDepth. The loop goes on while root is deeper than
    // level 3, and level 0 ends it in any case.
    while (found && found->tile_key.Level() < root.Level() && root.Level() > 0) {
      const geo::TileKey parent = root.Parent();
      TileRequest upper = request;
      upper.WithTileKey(parent);
      // The result is dropped: a failure here doesn't change the answer for the tile. The copied
      // request keeps the caller's fetch option and billing tag.
      GetQuadTreeIndexForTile(upper, version, context, {});
      // Repeats the root computation that GetQuadTreeIndexForTile makes for parent; the two must
      // agree, or the climb would skip or repeat levels.
      root = parent.ChangedLevelBy(-kQuadTreeDepth);
    }
  }
  if (auto partition = FindPartition(index.GetResult(), request, true)) {
    return PartitionResponse(std::move(*partition), index.GetPayload());
  }
  return PartitionResponse(TileNotFound(), index.GetPayload());
}

}  // namespace tesk::dataservice::read::repository
