/*
 * Reads a versioned layer through tasks and manages its cached entries. A public read goes through
 * Schedule into task_sink_, where a Read method checks the request, settles the catalog version
 * and asks a repository made for that one call. The version is shared state: catalog_version_
 * starts at -1 unless given, the first successful lookup fixes it, and later reads reuse it. Cache
 * operations run on the calling thread and never look a version up, so they fail until one is
 * known. Tasks hold a plain pointer to this object, which therefore has to outlive them.
 */
#include "platform/dataservice/read/VersionedLayerClientImpl.h"

#include <future>
#include <utility>
#include <vector>

#include "platform/cache/CacheSettings.h"
#include "platform/core/client/TeskClientSettingsFactory.h"
#include "platform/core/log/Log.h"
#include "platform/dataservice/read/CatalogVersionRequest.h"
#include "platform/dataservice/read/repositories/AsyncJsonStream.h"
#include "platform/dataservice/read/repositories/CatalogRepository.h"
#include "platform/dataservice/read/repositories/DataCacheRepository.h"
#include "platform/dataservice/read/repositories/DataRepository.h"
#include "platform/dataservice/read/repositories/PartitionsCacheRepository.h"
#include "platform/dataservice/read/repositories/PartitionsRepository.h"
#include "platform/dataservice/read/repositories/ProtectKeyCollector.h"
#include "platform/dataservice/read/repositories/ReleaseKeyCollector.h"

namespace tesk::dataservice::read {
namespace {

constexpr char kVersionedLayerClientImplLogTag[] = "VersionedLayerClientImpl";
// Used where no priority is taken from the request: the partition listing and both tasks of
// StreamLayerPartitions, which must share one value to keep their queue order.
constexpr std::uint32_t kPartitionsPriority = 500;

// Returned before any version lookup or repository call, so a refused request touches neither the
// network nor the cache.
client::ApiError CacheWithUpdateRefused() {
  return client::ApiError(client::ErrorCode::kInvalidArgument,
                          "CacheWithUpdate option can not be used for versioned layer");
}

client::ApiError InvalidTileKey() { return client::ApiError(client::ErrorCode::kInvalidArgument, "Tile key is invalid"); }

const std::vector<std::string>& TileMetadataFields() {
  // Built once on the first call, which the language makes thread-safe, and kept to the end of the
  // program, so the returned reference stays valid for concurrent reads.
  static const std::vector<std::string> fields{"checksum", "crc", "dataSize"};
  return fields;
}

// Turns a callback-style read into a future. schedule is called before this returns, so the
// callers' lambdas may capture their arguments by reference.
template <typename Response>
FutureWithToken<Response> AsFuture(
    const std::function<client::CancellationToken(std::function<void(Response)>)>& schedule) {
  // Shared because std::function needs a copyable callable and a promise can only be moved. The
  // callback must run at most once, since a second set_value throws. It may run before schedule
  // returns, as it does without a scheduler; the promise keeps the value until the future is read.
  auto promise = std::make_shared<std::promise<Response>>();
  auto token = schedule([promise](Response response) { promise->set_value(std::move(response)); });
  return FutureWithToken<Response>(std::move(token), std::move(promise));
}

}  // namespace

// An absent version is stored as -1, so passing -1 means the same as passing none. lookup_client_
// and task_sink_ are built from the members catalog_ and settings_, not from the moved-from
// parameters, so those two must be declared ahead of them.
VersionedLayerClientImpl::VersionedLayerClientImpl(client::VKN catalog, std::string layer_id,
                                                   std::optional<std::int64_t> catalog_version,
                                                   client::TeskClientSettings settings)
    : catalog_(std::move(catalog)),
      layer_id_(std::move(layer_id)),
      settings_(std::move(settings)),
      catalog_version_(catalog_version.value_or(-1)),
      lookup_client_(std::make_shared<client::ApiLookupClient>(catalog_, settings_)),
      task_sink_(settings_.task_scheduler) {
  if (!settings_.cache) {
    // Default cache settings name no path: the cache lives in memory only.
    settings_.cache = client::TeskClientSettingsFactory::CreateDefaultCache(cache::CacheSettings());
  }
}

// The sink's destructor cancels the tasks and waits for them, and they use the other members
// through this. task_sink_ therefore has to be declared after those members, so that it is
// destroyed before them.
VersionedLayerClientImpl::~VersionedLayerClientImpl() = default;

bool VersionedLayerClientImpl::CancelPendingRequests() {
  TESK_LOG(logging::Level::kTrace, kVersionedLayerClientImplLogTag, "CancelPendingRequests");
  // The sink is not closed by this, so reads added afterwards are scheduled as usual.
  task_sink_.CancelTasks();
  return true;
}

// Gives the version that every read of this client works on, from catalog_version_ when it is set
// and otherwise from the repository. Several reads may get here at once; no lock is held during
// the lookup, and the exchange at the end settles which answer counts.
CatalogVersionResponse VersionedLayerClientImpl::GetVersion(const std::optional<std::string>& billing_tag,
                                                            client::FetchOptions fetch_option,
                                                            client::CancellationContext context) {
  // Loaded once into a local, which later serves as the expected value of the exchange.
  std::int64_t version = catalog_version_.load();
  if (version != -1) {
    model::VersionResponse known;
    known.SetVersion(version);
    return known;
  }
  repository::CatalogRepository repository(catalog_, settings_, lookup_client_);
  auto response = repository.GetLatestVersion(
      CatalogVersionRequest().WithStartVersion(-1).WithBillingTag(billing_tag).WithFetchOption(fetch_option),
      std::move(context));
  // A failed lookup stores nothing, so catalog_version_ stays as it was and the next read tries
  // again.
  if (!response.IsSuccessful()) {
    return response;
  }
  // version is -1 here, so the store succeeds only if no other read has set one. On failure the
  // exchange writes the stored value into version. Example: two reads both see -1; one stores 7,
  // the other gets 8 from the service, fails here, finds 7 in version and returns 7.
  if (catalog_version_.compare_exchange_strong(version, response.GetResult().GetVersion())) {
    return response;
  }
  // Another read stored a version first: every read uses that one.
  model::VersionResponse stored;
  stored.SetVersion(version);
  return stored;
}

// Common first step of the reads other than ReadData. It does the cheap argument checks before
// GetVersion, which may go to the network. tile_key_first decides only which error wins when both
// are wrong: an invalid tile with CacheWithUpdate gives the tile error when it is true and the
// fetch option error when it is false.
CatalogVersionResponse VersionedLayerClientImpl::CheckAndResolve(client::FetchOptions fetch_option,
                                                                 const std::optional<std::string>& billing_tag,
                                                                 const std::optional<geo::TileKey>& tile,
                                                                 bool tile_key_first,
                                                                 const client::CancellationContext& context) {
  // A missing tile counts as valid, which lets ReadPartitions share these checks.
  const bool invalid_tile = tile && !tile->IsValid();
  if (tile_key_first && invalid_tile) {
    return InvalidTileKey();
  }
  if (fetch_option == client::CacheWithUpdate) {
    return CacheWithUpdateRefused();
  }
  if (invalid_tile) {
    return InvalidTileKey();
  }
  return GetVersion(billing_tag, fetch_option, context);
}

DataResponse VersionedLayerClientImpl::ReadData(const DataRequest& request, client::CancellationContext context) {
  if (request.GetFetchOption() == client::CacheWithUpdate) {
    return CacheWithUpdateRefused();
  }
  std::int64_t version = -1;
  // A data handle names the blob by itself, so no version is looked up and -1 is passed on.
  // Without a handle, the partition has to be found at a settled version first.
  if (!request.GetDataHandle()) {
    auto resolved = GetVersion(request.GetBillingTag(), request.GetFetchOption(), context);
    if (!resolved.IsSuccessful()) {
      return resolved.GetError();
    }
    version = resolved.GetResult().GetVersion();
  }
  // The repository lives for this call only; mutex_storage_ is a member, so concurrent reads hand
  // the same one to their repositories.
  repository::DataRepository repository(catalog_, settings_, lookup_client_, mutex_storage_);
  return repository.GetVersionedData(layer_id_, request, version, std::move(context),
                                     settings_.fail_on_cache_write_error);
}

DataResponse VersionedLayerClientImpl::ReadTileData(const TileRequest& request, client::CancellationContext context) {
  auto version = CheckAndResolve(request.GetFetchOption(), request.GetBillingTag(), request.GetTileKey(), false,
                                 context);
  if (!version.IsSuccessful()) {
    return version.GetError();
  }
  repository::DataRepository repository(catalog_, settings_, lookup_client_, mutex_storage_);
  return repository.GetVersionedDataTile(layer_id_, request, version.GetResult().GetVersion(), std::move(context));
}

PartitionsResponse VersionedLayerClientImpl::ReadPartitions(const PartitionsRequest& request,
                                                            client::CancellationContext context) {
  // A listing concerns no single tile, hence nullopt; the flag after it then has no effect.
  auto version = CheckAndResolve(request.GetFetchOption(), request.GetBillingTag(), std::nullopt, false, context);
  if (!version.IsSuccessful()) {
    return version.GetError();
  }
  repository::PartitionsRepository repository(catalog_, layer_id_, settings_, lookup_client_, mutex_storage_);
  // A listing whose cache write fails is still answered.
  return repository.GetPartitions(request, version.GetResult().GetVersion(), std::move(context), false);
}

PartitionsResponse VersionedLayerClientImpl::ReadTileMetadata(const TileRequest& request,
                                                              client::CancellationContext context) {
  // This read reports a bad tile key before the fetch option.
  auto version = CheckAndResolve(request.GetFetchOption(), request.GetBillingTag(), request.GetTileKey(), true,
                                 context);
  if (!version.IsSuccessful()) {
    return version.GetError();
  }
  repository::PartitionsRepository repository(catalog_, layer_id_, settings_, lookup_client_, mutex_storage_);
  auto tile = repository.GetTile(request, version.GetResult().GetVersion(), std::move(context), TileMetadataFields());
  // The payload holds the network statistics and is passed on with the error as well, so a failed
  // request is still accounted for.
  if (!tile.IsSuccessful()) {
    return PartitionsResponse(tile.GetError(), tile.GetPayload());
  }
  // The caller expects a partition list, so the one tile found is wrapped in a list of exactly one
  // entry.
  model::Partitions partitions;
  partitions.GetMutablePartitions().push_back(tile.GetResult());
  return PartitionsResponse(std::move(partitions), tile.GetPayload());
}

// Works in two steps: it finds the partition that serves the tile, then loads that partition's
// blob. Both steps use the same context, so one cancellation covers them.
AggregatedDataResponse VersionedLayerClientImpl::ReadAggregatedData(const TileRequest& request,
                                                                    client::CancellationContext context) {
  auto version = CheckAndResolve(request.GetFetchOption(), request.GetBillingTag(), request.GetTileKey(), false,
                                 context);
  if (!version.IsSuccessful()) {
    return version.GetError();
  }
  repository::PartitionsRepository partitions(catalog_, layer_id_, settings_, lookup_client_, mutex_storage_);
  // The context is not moved here because the blob request below still needs it.
  auto found = partitions.GetAggregatedTile(request, version.GetResult().GetVersion(), context);
  if (!found.IsSuccessful()) {
    return AggregatedDataResponse(found.GetError(), found.GetPayload());
  }
  // Refers into found, which must stay alive and unmoved until the result is built.
  const model::Partition& partition = found.GetResult();
  repository::DataRepository data(catalog_, settings_, lookup_client_, mutex_storage_);
  auto blob = data.GetBlobData(layer_id_, "blob", partition, request.GetFetchOption(), request.GetBillingTag(),
                               std::move(context), settings_.fail_on_cache_write_error);
  // Summed before the blob is checked, so that success and failure both report the traffic of the
  // two steps.
  const client::NetworkStatistics statistics = found.GetPayload() + blob.GetPayload();
  if (!blob.IsSuccessful()) {
    TESK_LOG_WARNING(kVersionedLayerClientImplLogTag, "GetAggregatedData: failed to load data, key=%s, data_handle=%s",
                     partition.GetPartition().c_str(), partition.GetDataHandle().c_str());
    return AggregatedDataResponse(blob.GetError(), statistics);
  }
  AggregatedDataResult result;
  // Taken from the partition found and not from the request, so the result names the tile that the
  // data belongs to, even if an aggregated tile answered for the requested one.
  result.SetTile(geo::TileKey::FromTileId(partition.GetPartition()));
  result.SetData(blob.MoveResult());
  return AggregatedDataResponse(std::move(result), statistics);
}

// The one path from the public reads into the sink. read is a pointer to the member function that
// does the work; the task owns the request and passes it on as const. Each call starts with a
// fresh cancellation context, so cancelling one read leaves the others alone.
template <typename Request, typename Response>
client::CancellationToken VersionedLayerClientImpl::Schedule(Request request, Callback<Response> callback,
                                                             std::uint32_t priority, Read<Request, Response> read) {
  return task_sink_.AddTask(
      [this, request = std::move(request), read](client::CancellationContext context) {
        return (this->*read)(request, std::move(context));
      },
      std::move(callback), priority, client::CancellationContext());
}

client::CancellationToken VersionedLayerClientImpl::GetData(DataRequest request, Callback<DataResponse> callback) {
  // Read before the call, because the order in which arguments are evaluated is not fixed and
  // request might already have been moved from.
  const std::uint32_t priority = request.GetPriority();
  return Schedule(std::move(request), std::move(callback), priority, &VersionedLayerClientImpl::ReadData);
}

client::CancellationToken VersionedLayerClientImpl::GetData(TileRequest request, Callback<DataResponse> callback) {
  const std::uint32_t priority = request.GetPriority();
  return Schedule(std::move(request), std::move(callback), priority, &VersionedLayerClientImpl::ReadTileData);
}

client::CancellationToken VersionedLayerClientImpl::GetPartitions(PartitionsRequest request,
                                                                  Callback<PartitionsResponse> callback) {
  return Schedule(std::move(request), std::move(callback), kPartitionsPriority,
                  &VersionedLayerClientImpl::ReadPartitions);
}

client::CancellationToken VersionedLayerClientImpl::GetTileMetadata(TileRequest request,
                                                                    Callback<PartitionsResponse> callback) {
  const std::uint32_t priority = request.GetPriority();
  return Schedule(std::move(request), std::move(callback), priority, &VersionedLayerClientImpl::ReadTileMetadata);
}

client::CancellationToken VersionedLayerClientImpl::GetAggregatedData(TileRequest request,
                                                                      Callback<AggregatedDataResponse> callback) {
  const std::uint32_t priority = request.GetPriority();
  return Schedule(std::move(request), std::move(callback), priority, &VersionedLayerClientImpl::ReadAggregatedData);
}

FutureWithToken<DataResponse> VersionedLayerClientImpl::GetData(DataRequest request) {
  // The inner call has two arguments and so picks the callback overload, not this one again. The
  // capture by reference holds because AsFuture runs the lambda before it returns.
  return AsFuture<DataResponse>(
      [&](Callback<DataResponse> callback) { return GetData(std::move(request), std::move(callback)); });
}

FutureWithToken<DataResponse> VersionedLayerClientImpl::GetData(TileRequest request) {
  return AsFuture<DataResponse>(
      [&](Callback<DataResponse> callback) { return GetData(std::move(request), std::move(callback)); });
}

FutureWithToken<PartitionsResponse> VersionedLayerClientImpl::GetPartitions(PartitionsRequest request) {
  return AsFuture<PartitionsResponse>(
      [&](Callback<PartitionsResponse> callback) { return GetPartitions(std::move(request), std::move(callback)); });
}

FutureWithToken<AggregatedDataResponse> VersionedLayerClientImpl::GetAggregatedData(TileRequest request) {
  return AsFuture<AggregatedDataResponse>([&](Callback<AggregatedDataResponse> callback) {
    return GetAggregatedData(std::move(request), std::move(callback));
  });
}

namespace {

// The cache operations look up indexes of this depth only.
constexpr std::int32_t kQuadTreeDepth = 4;

// The catalog version, or -1 after the method's warning when it is unknown.
std::int64_t KnownVersion(const std::atomic<std::int64_t>& catalog_version, const char* method) {
  // A single load, so the value tested is the value returned even if a read stores a version in
  // the meantime.
  const std::int64_t version = catalog_version.load();
  if (version == -1) {
    TESK_LOG_WARNING(kVersionedLayerClientImplLogTag, "Method %s failed, version is not initialized", method);
  }
  return version;
}

// Cache operations answer with this instead of looking the version up. The caller has to construct
// the client with a version or let a read settle one first.
client::ApiError VersionNotInitialized() {
  return client::ApiError(client::ErrorCode::kPreconditionFailed, "Version is not initialized");
}

// Protection needs a cache, then a known version; -1 when either is missing.
std::int64_t ProtectionVersion(const client::TeskClientSettings& settings,
                               const std::atomic<std::int64_t>& catalog_version, const char* method) {
  // Without a cache the version is not examined, so no warning about it is logged. Callers can use
  // settings.cache freely once they get a value other than -1.
  return settings.cache ? KnownVersion(catalog_version, method) : -1;
}

}  // namespace

client::CancellationToken VersionedLayerClientImpl::StreamLayerPartitions(PartitionsRequest request,
                                                                          PartitionCallback partition_callback,
                                                                          Callback<NoResultResponse> callback) {
  // Links the two tasks: the download fills it and the parse empties it. Both own it, so it lives
  // until the later one is done.
  auto stream = std::make_shared<repository::AsyncJsonStream>();
  // Queued first at the same priority, the download starts before the parse
  // that waits for its bytes; without a scheduler it runs to its end first.
  auto download = task_sink_.AddTask(
      [this, stream, request = std::move(request)](client::CancellationContext context) -> NoResultResponse {
        // The list always comes from the service, whatever the fetch option.
        auto version = GetVersion(std::nullopt, client::OnlineIfNotFound, context);
        if (!version.IsSuccessful()) {
          // Closing the stream with the error ends the wait of the parse task. Returning alone
          // would not tell it, since the download has an empty callback and its result reaches
          // nobody.
          stream->CloseStream(version.GetError());
          return version.GetError();
        }
        repository::PartitionsRepository repository(catalog_, layer_id_, settings_, lookup_client_, mutex_storage_);
        repository.StreamPartitions(stream, version.GetResult().GetVersion(), request.GetAdditionalFields(),
                                    request.GetBillingTag(), std::move(context));
        return client::ApiNoResult();
      },
      Callback<NoResultResponse>(), kPartitionsPriority, client::CancellationContext());
  // This task carries the caller's callback, so the operation as a whole is reported once, when
  // the parsing ends.
  auto parse = task_sink_.AddTask(
      [this, stream, partition_callback = std::move(partition_callback)](client::CancellationContext context) {
        repository::PartitionsRepository repository(catalog_, layer_id_, settings_, lookup_client_, mutex_storage_);
        return repository.ParsePartitionsStream(stream, partition_callback, std::move(context));
      },
      std::move(callback), kPartitionsPriority, client::CancellationContext());
  // One token for the two tasks: cancelling just the parse would leave the download running, and
  // cancelling just the download would leave the parse queued.
  return client::CancellationToken([download, parse] {
    download.Cancel();
    parse.Cancel();
  });
}

bool VersionedLayerClientImpl::RemoveFromCache(const geo::TileKey& tile) { return DeleteFromCache(tile).IsSuccessful(); }

bool VersionedLayerClientImpl::RemoveFromCache(const std::string& partition_id) {
  return DeleteFromCache(partition_id).IsSuccessful();
}

// Removes the metadata first, because that step also hands out the partition whose data handle
// leads to the blob.
VersionedLayerClientImpl::NoResultResponse VersionedLayerClientImpl::DeleteFromCache(const std::string& partition_id) {
  const std::int64_t version = KnownVersion(catalog_version_, "DeleteFromCache");
  if (version == -1) {
    return VersionNotInitialized();
  }
  repository::PartitionsCacheRepository partitions(catalog_, layer_id_, settings_.cache);
  std::optional<model::Partition> partition;
  auto cleared = partitions.ClearPartitionMetadata(partition_id, version, partition);
  // Covers two outcomes: a failed clear returns its error, and a clear that found no partition
  // returns success, since there is no blob to look for.
  if (!cleared.IsSuccessful() || !partition) {
    return cleared;
  }
  repository::DataCacheRepository data(catalog_, settings_.cache);
  return data.Clear(layer_id_, partition->GetDataHandle());
}

// Removes the tile's blob, and the index that lists it once no other tile needs that index. A tile
// with no cached index or no entry in it counts as deleted.
VersionedLayerClientImpl::NoResultResponse VersionedLayerClientImpl::DeleteFromCache(const geo::TileKey& tile) {
  const std::int64_t version = KnownVersion(catalog_version_, "DeleteFromCache");
  if (version == -1) {
    return VersionNotInitialized();
  }
  repository::PartitionsCacheRepository partitions(catalog_, layer_id_, settings_.cache);
  QuadTreeIndex index;
  if (!partitions.FindQuadTree(tile, version, index)) {
    return client::ApiNoResult();
  }
  // False where IsCached passes its aggregated flag: only an entry for the tile itself will do, so
  // the blob of an aggregated tile is not removed in its place.
  const auto entry = index.Find(tile, false);
  if (!entry) {
    return client::ApiNoResult();
  }
  repository::DataCacheRepository data(catalog_, settings_.cache);
  auto cleared = data.Clear(layer_id_, entry->data_handle);
  // The index is still in place at this point, so a later call can find the data handle again and
  // retry.
  if (!cleared.IsSuccessful()) {
    return cleared;
  }
  // The index stays while another of its tiles still has its blob cached.
  for (const auto& other : index.GetIndexData(QuadTreeIndex::kDataHandle)) {
    // The tile itself is skipped, as its blob has just been cleared. Example: with A and B cached
    // under one index, deleting A keeps the index because B is cached; deleting B then finds no
    // cached blob and falls through to ClearQuadTree.
    if (other.tile_key != tile && data.IsCached(layer_id_, other.data_handle)) {
      return client::ApiNoResult();
    }
  }
  return partitions.ClearQuadTree(index.GetRootTile(), kQuadTreeDepth, version);
}

bool VersionedLayerClientImpl::IsCached(const std::string& partition_id) {
  const std::int64_t version = KnownVersion(catalog_version_, "IsCached");
  if (version == -1) {
    return false;
  }
  repository::PartitionsCacheRepository partitions(catalog_, layer_id_, settings_.cache);
  std::string data_handle;
  // Metadata alone is not enough. The handle it yields is used to check the blob too, and both
  // must be there for true.
  if (!partitions.IsPartitionCached(partition_id, version, data_handle)) {
    return false;
  }
  return repository::DataCacheRepository(catalog_, settings_.cache).IsCached(layer_id_, data_handle);
}

bool VersionedLayerClientImpl::IsCached(const geo::TileKey& tile, bool aggregated) {
  const std::int64_t version = KnownVersion(catalog_version_, "IsCached");
  if (version == -1) {
    return false;
  }
  repository::PartitionsCacheRepository partitions(catalog_, layer_id_, settings_.cache);
  QuadTreeIndex index;
  if (!partitions.FindQuadTree(tile, version, index)) {
    return false;
  }
  const auto entry = index.Find(tile, aggregated);
  // The entry is tested first, since its data handle may be read only when one was found.
  return entry && repository::DataCacheRepository(catalog_, settings_.cache).IsCached(layer_id_, entry->data_handle);
}

bool VersionedLayerClientImpl::Protect(const std::vector<std::string>& partition_ids) {
  const std::int64_t version = ProtectionVersion(settings_, catalog_version_, "Protect");
  // The version test comes first and short-circuits, so without a cache or a version no cache
  // repository is created.
  return version != -1 &&
         repository::PartitionsCacheRepository(catalog_, layer_id_, settings_.cache).Protect(partition_ids, version);
}

bool VersionedLayerClientImpl::Release(const std::vector<std::string>& partition_ids) {
  const std::int64_t version = ProtectionVersion(settings_, catalog_version_, "Release");
  return version != -1 &&
         repository::PartitionsCacheRepository(catalog_, layer_id_, settings_.cache).Release(partition_ids, version);
}

// Unlike partition ids, tiles are first turned into cache keys by a collector, and the cache then
// protects those keys in one call.
bool VersionedLayerClientImpl::Protect(const std::vector<geo::TileKey>& tiles) {
  const std::int64_t version = ProtectionVersion(settings_, catalog_version_, "Protect");
  if (version == -1) {
    return false;
  }
  repository::ProtectKeyCollector collector(catalog_, layer_id_, version, settings_);
  const auto& keys = collector.CollectKeys(tiles);
  // No collected keys means nothing to protect, which is reported as false without calling the
  // cache. The cache pointer is known to be set, because ProtectionVersion gives -1 without one.
  return !keys.empty() && settings_.cache->Protect(keys);
}

// Counterpart of Protect for tiles, with the same early exits but its own collector to choose the
// keys. It too returns false when there is nothing to release.
bool VersionedLayerClientImpl::Release(const std::vector<geo::TileKey>& tiles) {
  const std::int64_t version = ProtectionVersion(settings_, catalog_version_, "Release");
  if (version == -1) {
    return false;
  }
  repository::ReleaseKeyCollector collector(catalog_, layer_id_, version, settings_);
  const auto& keys = collector.CollectKeys(tiles);
  return !keys.empty() && settings_.cache->Release(keys);
}

}  // namespace tesk::dataservice::read
