/*
 * Reads and protects the catalog's indexes, finds the bundle that covers a tile, and checks
 * downloaded bundles against the cached index they were found through. The index reads are
 * forwarded to indexes_, and each index that GetIndexes delivers is protected in the cache and
 * noted in a set guarded by index_partitions_mutex_, from which ReleaseIndexPartitions later
 * works. Aggregated reads run through the base catalog; unless they are limited to the cache,
 * their response is examined afterwards, and an index that proves wrong is dropped so that a later
 * read can fetch it anew.
 */
#include <utility>

#include "mapsdk/catalog/DownloadedBlobCheck.h"
#include "mapsdk/catalog/UlvoCatalog.h"
#include "mapsdk/datastore/common/NetworkStatisticsRecorder.h"
#include "mapsdk/datastore/common/ToDataStoreError.h"
#include "platform/core/log/Log.h"
#include "platform/dataservice/read/repositories/PartitionsCacheRepository.h"

namespace tesk::quellan::datastore {
namespace {

namespace read = dataservice::read;

constexpr char kIndexLayerName[] = "index";
constexpr char kUlvoCatalogIndexesLogTag[] = "UlvoCatalog";
// Given to ClearQuadTree together with the root and version when a cached index is dropped.
constexpr std::int32_t kQuadTreeDepth = 4;

// The partition an aggregated read of `tile` finds in the cached quad-tree
// index that covers the tile (the index the layer client reads first), with
// that index's root.
struct CachedTileEntry {
  read::model::Partition metadata;
  geo::TileKey index_root;
};

// Gives an empty result when there is no cache, the tile is invalid, no index covering the tile is
// cached, or the index has no entry for it. Callers treat all of these alike, as nothing to
// compare with.
std::optional<CachedTileEntry> FindCachedTileEntry(const client::VKN& vkn, const std::string& layer,
                                                   std::int64_t version,
                                                   const std::shared_ptr<cache::KeyValueCache>& cache,
                                                   const geo::TileKey& tile) {
  if (!cache || !tile.IsValid()) {
    return std::nullopt;
  }
  read::repository::PartitionsCacheRepository partitions(vkn, layer, cache);
  read::QuadTreeIndex index;
  if (!partitions.FindQuadTree(tile, std::optional<std::int64_t>(version), index)) {
    return std::nullopt;
  }
  const std::optional<read::IndexData> data = index.Find(tile, true);
  if (!data) {
    return std::nullopt;
  }
  CachedTileEntry entry;
  // The root is kept because dropping the index later needs the index's root, not the tile that
  // was asked for.
  entry.index_root = index.GetRootTile();
  // The partition is named after the tile of the entry found, which can differ from the requested
  // one in an aggregated read. The comparison with the response's tile depends on this.
  entry.metadata.SetPartition(data->tile_key.ToTileId());
  entry.metadata.SetDataHandle(data->data_handle);
  // Crc and checksum are set only when the index has them, so that an absent value is not mistaken
  // for an empty one to compare with.
  if (!data->crc.empty()) {
    entry.metadata.SetCrc(data->crc);
  }
  if (!data->checksum.empty()) {
    entry.metadata.SetChecksum(data->checksum);
  }
  return entry;
}

// Drops the cached quad-tree index rooted at `root`, so that the next read
// asks for it again.
void DropCachedIndex(const client::VKN& vkn, const std::string& layer_group, std::int64_t version,
                     const std::shared_ptr<cache::KeyValueCache>& cache, const geo::TileKey& root) {
  read::repository::PartitionsCacheRepository(vkn, layer_group, cache)
      .ClearQuadTree(root, kQuadTreeDepth, std::optional<std::int64_t>(version));
}

// A bundle that the layer client answered for `tile` against the cached
// index it was found through: a bundle that does not match the index's crc or
// checksum fails the read and is dropped with the index, as either of them
// may be the damaged one; a data handle that the service answers 404 for, or
// a bundle far larger than the index says, drops the index.
read::AggregatedDataResponse CheckDownloadedBundle(const client::VKN& vkn, std::int64_t version,
                                                   const std::shared_ptr<cache::KeyValueCache>& cache,
                                                   const std::string& layer_group, const geo::TileKey& tile,
                                                   read::AggregatedDataResponse response) {
  // Three cases are told apart: a success goes on to the comparison, an error that disowns the
  // metadata goes on to drop the index, and any other error is returned at once. A plain
  // connection failure, for instance, leaves the cached index alone.
  const bool disowned = !response.IsSuccessful() && DownloadedBlobCheck::DisownsItsMetadata(response.GetError());
  if (!response.IsSuccessful() && !disowned) {
    return response;
  }
  const std::optional<CachedTileEntry> entry = FindCachedTileEntry(vkn, layer_group, version, cache, tile);
  // Without a cached entry there is neither a crc to compare nor an index to drop, so the response
  // stands as it is.
  if (!entry) {
    return response;
  }
  if (disowned) {
    // The service does not know the data handle that the cached index gave,
    // or sent far more than the index's size: the index is dropped, so that
    // the next read asks for it again.
    TESK_LOG_WARNING(kUlvoCatalogIndexesLogTag,
                     "%s, index dropped, vkn='%s', layer_group=%s, data_handle=%s, index_root=%s",
                     DownloadedBlobCheck::IsUnknownDataHandle(response.GetError())
                         ? "Data handle of a cached index is unknown to the service"
                         : "Bundle is far larger than its cached index says",
                     vkn.ToString().c_str(), layer_group.c_str(), entry->metadata.GetDataHandle().c_str(),
                     entry->index_root.ToTileId().c_str());
    DropCachedIndex(vkn, layer_group, version, cache, entry->index_root);
    // Only the cache changes here; the caller still gets the original error.
    return response;
  }
  // If the index now names another partition than the one delivered, its crc and checksum belong
  // to different data, and comparing them would reject a good bundle.
  if (entry->metadata.GetPartition() != response.GetResult().GetTile().ToTileId()) {
    return response;
  }
  const DownloadedBlobCheck check(vkn, layer_group, cache);
  if (auto mismatch = check.Check(response.GetResult().GetData(), entry->metadata)) {
    TESK_LOG_WARNING(kUlvoCatalogIndexesLogTag,
                     "Cached index that a bundle did not match dropped, vkn='%s', layer_group=%s, index_root=%s",
                     vkn.ToString().c_str(), layer_group.c_str(), entry->index_root.ToTileId().c_str());
    DropCachedIndex(vkn, layer_group, version, cache, entry->index_root);
    // The mismatch replaces the successful result, while the statistics of the download are kept.
    return read::AggregatedDataResponse(std::move(*mismatch), response.GetPayload());
  }
  return response;
}

}  // namespace

// Reads the indexes of the given layer groups and protects each one delivered before answering.
void UlvoCatalog::GetIndexes(const std::vector<std::string>& layer_groups, client::FetchOptions fetch_option,
                             client::CancellationContext context, Callback<IndexesResponse> callback) {
  // Resolved once, so that the read and its registration with the pending contexts use the same
  // option.
  const client::FetchOptions resolved = ResolveFetchOption(fetch_option);
  GetPendingContexts().Add(
      std::move(context),
      [this, layer_groups, resolved](client::CancellationContext request_context,
                                     Callback<IndexesResponse> completion) {
        indexes_.GetIndexes(
            layer_groups, resolved, std::move(request_context),
            [this, completion = std::move(completion)](CatalogIndexes::IndexesResponse response) {
              if (!response.IsSuccessful()) {
                completion(IndexesResponse(ToDataStoreDataError(response.GetError()),
                                           response.GetError().GetMessage()));
                return;
              }
              for (const auto& entry : response.GetResult()) {
                // The result is not used: an index that could not be protected is still delivered,
                // but HoldsIndexPartition then answers false for it.
                ProtectIndexPartition(entry.first);
              }
              completion(response.MoveResult());
            });
      },
      std::move(callback), resolved);
}

// Only brings the indexes in: unlike GetIndexes it does not protect them here, and the response is
// passed on untranslated.
void UlvoCatalog::PrefetchIndexes(const std::vector<std::string>& layer_groups, client::CancellationContext context,
                                  Callback<PrefetchIndexesResponse> callback) {
  GetPendingContexts().Add(
      std::move(context),
      [this, layer_groups](client::CancellationContext request_context,
                           Callback<PrefetchIndexesResponse> completion) {
        indexes_.PrefetchIndexes(layer_groups, std::move(request_context), std::move(completion));
      },
      std::move(callback), client::OnlineIfNotFound);
}

CatalogIndexes::IndexesCacheResponse UlvoCatalog::GetIndexesFromCache(const std::vector<std::string>& layer_groups) {
  return indexes_.GetIndexesFromCache(layer_groups);
}

CatalogIndexes::CachedIndexesResponse UlvoCatalog::ReadIndexesFromCache(const std::vector<std::string>& layer_groups) {
  return indexes_.ReadIndexesFromCache(layer_groups);
}

UlvoCatalog::IndexCacheResponse UlvoCatalog::GetIndexFromCache(const std::string& layer_group) {
  return indexes_.GetIndexFromCache(layer_group);
}

UlvoCatalog::IndexesResponse UlvoCatalog::GetIndexesSync(const std::vector<std::string>& layer_groups) {
  // Callers look for the groups they need; a missing one was not readable.
  return indexes_.GetIndexesSync(layer_groups);
}

// A failed read returns its error and leaves the cache alone; only data that was read but is
// absent or not parsable leads to the delete and kInvalidData.
UlvoCatalog::MapPackageResponse UlvoCatalog::GetMapPackageConfiguration() {
  auto blob = GetDataSync("configuration", std::string("map_packages"), std::nullopt);
  if (!blob.IsSuccessful()) {
    return blob.GetError();
  }
  const read::model::Data& data = blob.GetResult();
  // Absent data gives a null configuration, so it takes the same path as data that cannot be
  // parsed.
  std::shared_ptr<MapPackageConfiguration> configuration =
      data ? MapRegionsHelper::ParseMapRegions(*data) : nullptr;
  if (!configuration) {
    // Kept, it would fail every later read: the next online read asks again.
    DeletePartitionFromCache("configuration", "map_packages");
    return Error::kInvalidData;
  }
  return configuration;
}

// Returns whether the index partition is protected after the call, and keeps the set in line with
// that answer. A partition that was already protected is noted as well, so it too is released by
// ReleaseIndexPartitions.
bool UlvoCatalog::ProtectIndexPartition(const std::string& layer_group) {
  const bool protected_now =
      IsPartitionProtected(kIndexLayerName, layer_group) || ProtectPartition(kIndexLayerName, layer_group);
  // The lock covers only the set; the protection calls above run without it.
  std::lock_guard<std::mutex> lock(index_partitions_mutex_);
  if (protected_now) {
    protected_index_partitions_.insert(layer_group);
  } else {
    // An earlier call may have noted this group; since it is not protected now, the note has to
    // go.
    protected_index_partitions_.erase(layer_group);
  }
  return protected_now;
}

// Releases the index partitions noted so far and leaves the set empty, so a second call in a row
// finds nothing to do.
void UlvoCatalog::ReleaseIndexPartitions() {
  std::set<std::string> taken;
  {
    std::lock_guard<std::mutex> lock(index_partitions_mutex_);
    // Swapping takes the whole set under a short lock, and the releases then run on the local copy
    // without holding the mutex.
    taken.swap(protected_index_partitions_);
  }
  for (const std::string& layer_group : taken) {
    // The noted protection may have ended by other means, so it is tested again before the
    // release.
    if (IsPartitionProtected(kIndexLayerName, layer_group)) {
      ReleasePartition(kIndexLayerName, layer_group);
    }
  }
}

// Answers from the set alone, without asking the cache whether the partition is protected.
bool UlvoCatalog::HoldsIndexPartition(const std::string& layer_group) {
  std::lock_guard<std::mutex> lock(index_partitions_mutex_);
  return protected_index_partitions_.count(layer_group) != 0;
}

// Looks the tile up in the layer group's cached index and gives the root tile of its bundle. The
// errors differ by cause: kInvalidArgument for an invalid tile, kNotReady when the index cannot be
// had from the cache, and kNotFound when the index has no bundle for the tile.
UlvoCatalog::BundleRootResponse UlvoCatalog::FindBundleRoot(const std::string& layer_group,
                                                            const geo::TileKey& tile) {
  // An index lookup reads the invalid key as the root tile, so it would
  // answer the root bundle for it.
  if (!tile.IsValid()) {
    return Error::kInvalidArgument;
  }
  const IndexCacheResponse index = GetIndexFromCache(layer_group);
  if (!index.IsSuccessful() || !index.GetResult()) {
    return Error::kNotReady;
  }
  const Bundle bundle = index.GetResult()->FindBundle(tile);
  // A root id of 0 marks a lookup that found no bundle, so it must not be converted into a tile
  // key.
  if (bundle.root_tile_id == 0) {
    return Error::kNotFound;
  }
  return geo::TileKey::FromQuadKey64(bundle.root_tile_id);
}

// The qualified name calls the base class's method directly, without virtual dispatch.
void UlvoCatalog::PrefetchTilesPlain(const PrefetchRequest& request, client::CancellationContext context,
                                     Callback<read::PrefetchTilesResponse> callback,
                                     Callback<read::PrefetchStatus> status_callback) {
  Catalog::PrefetchTiles(request, std::move(context), std::move(callback), std::move(status_callback));
}

void UlvoCatalog::GetAggregatedDataPlain(const std::string& layer_group, const geo::TileKey& tile,
                                         client::FetchOptions fetch_option, client::CancellationContext context,
                                         Callback<read::AggregatedDataResponse> callback) {
  // Tested on the resolved option, since that is what decides whether the read can go online. A
  // read from the cache only has downloaded nothing, so it skips the comparison with the index.
  const bool reads_cache_only = ResolveFetchOption(fetch_option) == client::CacheOnly;
  Catalog::GetAggregatedData(
      layer_group, tile, fetch_option, std::move(context),
      [vkn = GetVkn(), version = GetVersion(), cache = GetClientSettings().cache, layer_group, tile, reads_cache_only,
       callback = std::move(callback)](read::AggregatedDataResponse response) {
        if (!reads_cache_only) {
          response = CheckDownloadedBundle(vkn, version, cache, layer_group, tile, std::move(response));
        }
        // Counted after the check, so that a bundle rejected by it is not recorded as received.
        if (response.IsSuccessful()) {
          RecordStatistic(NetworkStatisticsRecorder::kReceivedItem, 1);
        }
        callback(std::move(response));
      });
}

}  // namespace tesk::quellan::datastore
