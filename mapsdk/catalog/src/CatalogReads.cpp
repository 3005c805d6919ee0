/*
 * Reads versions, partitions, tiles and their data for a catalog, either asynchronously through
 * pending_contexts_ or synchronously on the calling thread. An asynchronous read builds its
 * request, then hands Add a small starter that calls the client, along with the caller's callback
 * and the fetch option. The synchronous layer reads use a short-lived client that has the cache
 * and nothing else, and translate failures to the data store's errors. A version's release time is
 * looked up in the cache first, fetched when online, and written back for the next call.
 */
#include <limits>
#include <new>
#include <string>
#include <utility>

#include "mapsdk/catalog/Catalog.h"
#include "mapsdk/catalog/UpdateRepository.h"
#include "mapsdk/datastore/common/RequestTagScope.h"
#include "mapsdk/datastore/common/ToDataStoreError.h"
#include "platform/core/log/Log.h"
#include "platform/core/thread/OutOfMemory.h"

namespace tesk::quellan::datastore {
namespace {

namespace read = dataservice::read;

constexpr char kCatalogReadsLogTag[] = "Catalog";
// Sent with tile and data reads for which the caller gives no priority of its own.
constexpr std::uint32_t kDefaultPriority = 500;
constexpr std::int64_t kNanosecondsPerMillisecond = 1000000;

// Built once, on the first call, and shared by GetPartitions and StreamPartitions, so that both
// ask for the same extra fields.
const read::PartitionsRequest::AdditionalFields& AdditionalFields() {
  static const read::PartitionsRequest::AdditionalFields fields{"dataSize", "compressedDataSize", "crc",
                                                                "checksum"};
  return fields;
}

// Converts through nanoseconds: 1500 ms becomes 1,500,000,000 ns. The product has to fit in 64
// signed bits, which allows for about 9.2 trillion milliseconds either side of zero.
Catalog::TimePoint ToTimePoint(std::int64_t milliseconds) {
  return Catalog::TimePoint(std::chrono::nanoseconds(milliseconds * kNanosecondsPerMillisecond));
}

// Names the error in the data store's terms for the log, the same terms in which the synchronous
// reads report theirs.
std::string ErrorName(const client::ApiError& error) {
  return ErrorToString(ToDataStoreError(error.GetErrorCode()));
}

// A failed cache-only read in the data store's code, with the platform's
// words as its reason ("The task threw: out of memory (std::bad_alloc)"):
// the caller tells a shortage from a missing record by them. Should even
// their copy not fit in memory, the code goes alone.
template <typename Response>
Response FailedSyncRead(const client::ApiError& error) {
  // Worked out before the try block, so that the code is still at hand when copying the message
  // runs out of memory.
  const Error code = ToDataStoreError(error.GetErrorCode());
  try {
    return Response(code, std::string(error.GetMessage()));
  } catch (const std::bad_alloc&) {
    thread::NoteOutOfMemory();
    return Response(code);
  }
}

}  // namespace

void Catalog::GetLatestVersion(client::CancellationContext context,
                               Callback<read::CatalogVersionResponse> callback) {
  const client::FetchOptions fetch_option = ResolveFetchOption(client::OnlineOnly);
  read::CatalogVersionRequest request;
  // The start version -1 stands for no known version, the same default that GetLatestVersionSync
  // uses.
  request.WithStartVersion(-1).WithFetchOption(fetch_option);
  // The starter borrows the request by reference, so it has to run before this function returns;
  // the other reads here rely on the same order. The resolved option is given both to the request
  // and to Add, so that the registration matches what the read really does.
  pending_contexts_.Add(
      std::move(context),
      [this, &request](Callback<read::CatalogVersionResponse> completion) {
        return catalog_client_->GetLatestVersion(request, std::move(completion));
      },
      std::move(callback), fetch_option);
}

client::ApiResponse<std::int64_t, Error> Catalog::GetLatestVersionSync(bool cache_only,
                                                                      std::optional<std::int64_t> start_version) {
  client::TeskClientSettings settings = client_settings_;
  // Removed from this copy of the settings only, so the catalog's own clients keep their
  // scheduler. Without it the private client has no queue to wait for, which matters because this
  // thread blocks on the future below.
  settings.task_scheduler.reset();
  read::CatalogClient client(vkn_, std::move(settings));
  read::CatalogVersionRequest request;
  // cache_only takes precedence over the catalog's mode; otherwise the option is resolved as in
  // the asynchronous call. A missing start version becomes -1.
  request.WithStartVersion(start_version.value_or(-1))
      .WithFetchOption(cache_only ? client::CacheOnly : ResolveFetchOption(client::OnlineOnly));
  read::CatalogVersionResponse response = client.GetLatestVersion(request).GetFuture().get();
  if (response.IsSuccessful()) {
    return response.GetResult().GetVersion();
  }
  const Error error = ToDataStoreError(response.GetError().GetErrorCode());
  TESK_LOG_WARNING(kCatalogReadsLogTag, "Failed to get the latest catalog version, error=%s, message=%s",
                   ErrorToString(error).c_str(), response.GetError().GetMessage().c_str());
  return error;
}

// Tries three sources in order: the cache, then, only when online, the service, and otherwise the
// answer is kNotFound. A cache hit is answered on this thread before the function returns, so the
// callback must be ready for that.
void Catalog::GetVersionReleaseTimePoint(client::CancellationContext context, std::int64_t version,
                                         Callback<TimePointResponse> callback) {
  RequestTagScope tags(vkn_, version);
  // -1 marks a catalog without an assigned version, so there is nothing to look up. This is
  // refused first, before the cache or the service is asked.
  if (version == -1) {
    TESK_LOG_ERROR(kCatalogReadsLogTag, "Failed to get catalog version time point, invalid version requested.");
    callback(client::ApiError(client::ErrorCode::kPreconditionFailed, "No version assigned"));
    return;
  }
  // Held as a shared pointer and captured by the continuation, so that the cache is still there
  // when the service answers.
  const std::shared_ptr<cache::KeyValueCache> cache = client_settings_.cache;
  if (cache) {
    UpdateRepository<cache::KeyValueCache> repository(cache.get());
    if (const auto milliseconds = repository.GetReleaseTimestamp(vkn_.ToString(), version)) {
      TESK_LOG_DEBUG(kCatalogReadsLogTag, "Catalog version time point found in cache, version=%lld, value=%lld",
                     static_cast<long long>(version), static_cast<long long>(*milliseconds));
      callback(ToTimePoint(*milliseconds));
      return;
    }
  }
  if (!online_.load()) {
    TESK_LOG_WARNING(kCatalogReadsLogTag,
                     "Failed to get catalog version time point offline: value is not found in cache.");
    callback(client::ApiError(client::ErrorCode::kNotFound, "Resource not found"));
    return;
  }
  read::VersionsRequest request;
  // The start is meant to be exclusive: for version 7 the range is 6 to 7, which should list 7
  // alone.
  request.WithStartVersion(version - 1).WithEndVersion(version);
  std::string key = MakeReleaseTimestampKey(vkn_.ToString(), version);
  // Takes over the callback and the key, since both are needed after this function has returned.
  // The key is built now for the version asked for, whatever the service lists.
  auto continuation = [this, version, cache, key = std::move(key),
                       callback = std::move(callback)](read::VersionInfosResponse response) {
    OnVersionTimePointFetched(std::move(response), version, cache, key, callback);
  };
  pending_contexts_.Add(
      std::move(context),
      [this, &request](Callback<read::VersionInfosResponse> completion) {
        return catalog_client_->ListVersions(request, std::move(completion));
      },
      std::move(continuation), client::OnlineIfNotFound);
}

void Catalog::OnVersionTimePointFetched(read::VersionInfosResponse response, std::int64_t version,
                                        const std::shared_ptr<cache::KeyValueCache>& cache, const std::string& key,
                                        const Callback<TimePointResponse>& callback) const {
  const auto version_arg = static_cast<long long>(version);
  if (!response.IsSuccessful()) {
    TESK_LOG_WARNING(kCatalogReadsLogTag, "Failed to get catalog version time point, version=%lld error=%s, message=%s",
                     version_arg, ErrorName(response.GetError()).c_str(), response.GetError().GetMessage().c_str());
    callback(response.GetError());
    return;
  }
  // The list covers (version - 1, version]; a service that includes the
  // start lists another version's time first, so take the one asked for.
  const std::vector<read::model::VersionInfo>& versions = response.GetResult().GetVersions();
  // Stays null when the list is empty or does not contain the version; both cases are answered
  // with kNotFound and nothing is cached.
  const read::model::VersionInfo* match = nullptr;
  for (const auto& info : versions) {
    if (info.GetVersion() == version) {
      match = &info;
      break;
    }
  }
  if (match == nullptr) {
    TESK_LOG_WARNING(kCatalogReadsLogTag, "Not found time point for the version, version=%lld", version_arg);
    callback(client::ApiError(client::ErrorCode::kNotFound, "Resource not found"));
    return;
  }
  const std::int64_t milliseconds = match->GetTimestamp();
  if (cache) {
    // Stored as decimal text, so 1500 becomes the four bytes of "1500". GetReleaseTimestamp has to
    // be able to read this form back, so the two must change together.
    const std::string text = std::to_string(milliseconds);
    const auto written = cache->Write(key, std::make_shared<std::vector<std::uint8_t>>(text.begin(), text.end()),
                                      cache::KeyValueCache::kDefaultExpiry);
    // The time was fetched: a record that could not be stored only costs a
    // request next time.
    if (!written.IsSuccessful()) {
      TESK_LOG_WARNING(kCatalogReadsLogTag, "Failed to cache time point for the version, version=%lld", version_arg);
    }
  }
  // Reached whether or not the record was stored, and after the attempt, so that a new request
  // made from the callback can already find it in the cache.
  callback(ToTimePoint(milliseconds));
}

// Hands over the cache and leaves the other settings at their defaults, so the catalog's network
// and scheduler settings do not reach this client.
std::unique_ptr<Catalog::LayerClient> Catalog::MakeCacheOnlyClient(const std::string& layer) const {
  client::TeskClientSettings settings;
  settings.cache = client_settings_.cache;
  std::optional<std::int64_t> version;
  {
    // Held just long enough to copy the version. A later SetVersion does not affect a client
    // already made, so one synchronous read sees one version throughout. The version may be empty
    // and is passed on as such.
    std::shared_lock<std::shared_mutex> lock(state_lock_);
    version = version_;
  }
  return std::make_unique<LayerClient>(vkn_, layer, version, std::move(settings));
}

// Takes a partition id, a data handle or both, and passes them on as given. Blocks on the future;
// the client is a temporary that lives until the end of that statement and so outlasts the read.
client::ApiResponse<read::model::Data, Error> Catalog::GetDataSync(const std::string& layer,
                                                                  std::optional<std::string> partition_id,
                                                                  std::optional<std::string> data_handle) {
  read::DataRequest request;
  request.WithPartitionId(std::move(partition_id))
      .WithDataHandle(std::move(data_handle))
      .WithFetchOption(client::CacheOnly)
      .WithPriority(kDefaultPriority);
  read::DataResponse response = MakeCacheOnlyClient(layer)->GetData(request).GetFuture().get();
  if (!response.IsSuccessful()) {
    return FailedSyncRead<client::ApiResponse<read::model::Data, Error>>(response.GetError());
  }
  return response.MoveResult();
}

// Cache-only like GetDataSync, so this does not go to the network for missing metadata. Unlike the
// asynchronous GetPartitions it does not ask for the additional fields.
client::ApiResponse<read::model::Partitions, Error> Catalog::GetPartitionsSync(
    const std::string& layer, std::vector<std::string> partition_ids) {
  RequestTagScope tags(vkn_, GetVersion());
  tags.SetLayerGroup(layer);
  read::PartitionsRequest request;
  request.WithPartitionIds(std::move(partition_ids)).WithFetchOption(client::CacheOnly);
  read::PartitionsResponse response = MakeCacheOnlyClient(layer)->GetPartitions(request).GetFuture().get();
  if (!response.IsSuccessful()) {
    return FailedSyncRead<client::ApiResponse<read::model::Partitions, Error>>(response.GetError());
  }
  return response.MoveResult();
}

// Follows the same steps for a tile: cache only, default priority, and a failure returned with
// code and message through FailedSyncRead.
client::ApiResponse<read::AggregatedDataResult, Error> Catalog::GetAggregatedDataSync(const std::string& layer,
                                                                                     const geo::TileKey& tile) {
  read::TileRequest request;
  request.WithTileKey(tile).WithFetchOption(client::CacheOnly).WithPriority(kDefaultPriority);
  read::AggregatedDataResponse response = MakeCacheOnlyClient(layer)->GetAggregatedData(request).GetFuture().get();
  if (!response.IsSuccessful()) {
    return FailedSyncRead<client::ApiResponse<read::AggregatedDataResult, Error>>(response.GetError());
  }
  return response.MoveResult();
}

// In the reads below the layer client is held outside the start: should a
// concurrent SetVersion drop the catalog's reference, the client goes (and
// answers its requests) only after the request's context is free again.

void Catalog::GetData(const std::string& layer, std::optional<std::string> partition_id,
                      std::optional<std::string> data_handle, client::FetchOptions fetch_option,
                      std::optional<std::uint32_t> priority, client::CancellationContext context,
                      Callback<read::DataResponse> callback) {
  read::DataRequest request;
  request.WithPartitionId(std::move(partition_id))
      .WithDataHandle(std::move(data_handle))
      .WithPriority(priority.value_or(kDefaultPriority));
  StartDataRead(layer, std::move(request), fetch_option, std::move(context), std::move(callback));
}

// Reads by the data handle and size of metadata that the caller already has, so no partition id is
// needed. The metadata is used only while the request is built and need not outlive the call.
void Catalog::GetPartitionData(const std::string& layer, const read::model::Partition& metadata,
                               client::FetchOptions fetch_option, client::CancellationContext context,
                               Callback<read::DataResponse> callback) {
  read::DataRequest request;
  request.WithDataHandle(metadata.GetDataHandle())
      .WithDataSize(metadata.GetDataSize())
      .WithPriority(kDefaultPriority);
  StartDataRead(layer, std::move(request), fetch_option, std::move(context), std::move(callback));
}

// The common end of GetData and GetPartitionData. It owns the request, so the starter can borrow
// it until Add returns.
void Catalog::StartDataRead(const std::string& layer, read::DataRequest request, client::FetchOptions fetch_option,
                            client::CancellationContext context, Callback<read::DataResponse> callback) {
  RequestTagScope tags(vkn_, GetVersion());
  tags.SetLayerGroup(layer);
  const client::FetchOptions resolved = ResolveFetchOption(fetch_option);
  // Has to come before Add: the request must carry the resolved option by the time the starter
  // passes it to the client.
  request.WithFetchOption(resolved);
  // Filled by the starter but owned by this function, so the reference is dropped after Add has
  // returned.
  std::shared_ptr<LayerClient> client;
  pending_contexts_.Add(
      std::move(context),
      [this, &layer, &request, &client](Callback<read::DataResponse> completion) {
        client = GetLayerClient(layer);
        return client->GetData(request, std::move(completion));
      },
      std::move(callback), resolved);
}

void Catalog::GetPartitions(const std::string& layer, std::vector<std::string> partition_ids,
                            client::FetchOptions fetch_option, client::CancellationContext context,
                            Callback<read::PartitionsResponse> callback) {
  RequestTagScope tags(vkn_, GetVersion());
  tags.SetLayerGroup(layer);
  const client::FetchOptions resolved = ResolveFetchOption(fetch_option);
  read::PartitionsRequest request;
  request.WithPartitionIds(std::move(partition_ids)).WithAdditionalFields(AdditionalFields()).WithFetchOption(resolved);
  std::shared_ptr<LayerClient> client;
  pending_contexts_.Add(
      std::move(context),
      [this, &layer, &request, &client](Callback<read::PartitionsResponse> completion) {
        client = GetLayerClient(layer);
        // The request is moved, so the starter can serve a single run; a second one would send an
        // emptied request.
        return client->GetPartitions(std::move(request), std::move(completion));
      },
      std::move(callback), resolved);
}

void Catalog::StreamPartitions(const std::string& layer, PartitionCallback partition_callback,
                               Callback<NoResultResponse> callback, client::CancellationContext context) {
  // Streaming has no cache-only form, so being offline is answered at once with kOffline and
  // without registering a request.
  if (!online_.load()) {
    TESK_LOG_WARNING(kCatalogReadsLogTag, "StreamPartitions requires online mode, layer_group=%s", layer.c_str());
    callback(client::ApiError(client::ErrorCode::kOffline, "Offline"));
    return;
  }
  RequestTagScope tags(vkn_, GetVersion());
  read::PartitionsRequest request;
  request.WithAdditionalFields(AdditionalFields());
  std::shared_ptr<LayerClient> client;
  pending_contexts_.Add(
      std::move(context),
      [this, &layer, &request, &client, &partition_callback](Callback<NoResultResponse> completion) {
        client = GetLayerClient(layer);
        // The partition callback belongs to the stream from here on, while the completion reports
        // only the end result. Both the request and the callback are moved, so this too can run
        // once.
        return client->StreamLayerPartitions(std::move(request), std::move(partition_callback),
                                             std::move(completion));
      },
      std::move(callback), client::OnlineIfNotFound);
}

// The tile counterpart of StartDataRead: the option is resolved, set on the request and registered
// with Add, so that a read resolved to cache-only is also registered as one.
void Catalog::GetAggregatedData(const std::string& layer, const geo::TileKey& tile, client::FetchOptions fetch_option,
                                client::CancellationContext context,
                                Callback<read::AggregatedDataResponse> callback) {
  RequestTagScope tags(vkn_, GetVersion());
  tags.SetLayerGroup(layer);
  const client::FetchOptions resolved = ResolveFetchOption(fetch_option);
  read::TileRequest request;
  request.WithTileKey(tile).WithFetchOption(resolved).WithPriority(kDefaultPriority);
  std::shared_ptr<LayerClient> client;
  pending_contexts_.Add(
      std::move(context),
      [this, &layer, &request, &client](Callback<read::AggregatedDataResponse> completion) {
        client = GetLayerClient(layer);
        return client->GetAggregatedData(request, std::move(completion));
      },
      std::move(callback), resolved);
}

// Builds the same tile request as GetAggregatedData but answers with partition metadata, so the
// caller can pass an entry to GetPartitionData to fetch its content.
void Catalog::GetTileMetadata(const std::string& layer, const geo::TileKey& tile, client::FetchOptions fetch_option,
                              client::CancellationContext context, Callback<read::PartitionsResponse> callback) {
  const client::FetchOptions resolved = ResolveFetchOption(fetch_option);
  read::TileRequest request;
  request.WithTileKey(tile).WithFetchOption(resolved).WithPriority(kDefaultPriority);
  std::shared_ptr<LayerClient> client;
  pending_contexts_.Add(
      std::move(context),
      [this, &layer, &request, &client](Callback<read::PartitionsResponse> completion) {
        client = GetLayerClient(layer);
        return client->GetTileMetadata(request, std::move(completion));
      },
      std::move(callback), resolved);
}

void Catalog::PrefetchTiles(const PrefetchRequest& request, client::CancellationContext context,
                            Callback<read::PrefetchTilesResponse> callback,
                            Callback<read::PrefetchStatus> status_callback) {
  // Offline the callback gets kOffline and the status callback is not called. In
  // CatalogManager::Prefetch this check comes after the index read, so it also catches a switch to
  // offline made in between.
  if (!online_.load()) {
    TESK_LOG_WARNING(kCatalogReadsLogTag, "No prefetch is required in the cache-only mode, layer_group=%s",
                     request.layer_group.c_str());
    callback(client::ApiError(client::ErrorCode::kOffline, "Offline"));
    return;
  }
  RequestTagScope tags(vkn_, GetVersion());
  // Levels 32/32: the listed tiles alone, no level range.
  read::PrefetchTilesRequest prefetch;
  // The tile keys are copied, so the caller's request stays intact and is needed only until this
  // function returns.
  prefetch.WithTileKeys(request.tile_keys)
      .WithMinLevel(read::PrefetchTilesRequest::kNoLevel)
      .WithMaxLevel(read::PrefetchTilesRequest::kNoLevel)
      .WithBillingTag(request.billing_tag)
      .WithDataAggregation(true)
      .WithPriority(request.priority);
  std::shared_ptr<LayerClient> client;
  pending_contexts_.Add(
      std::move(context),
      [this, &request, &prefetch, &client, &status_callback](Callback<read::PrefetchTilesResponse> completion) {
        client = GetLayerClient(request.layer_group);
        // The status callback moves into the client's prefetch, and Add tracks the completion
        // alone. Registering with OnlineIfNotFound marks this as a request that may use the
        // network, unlike a cache-only read.
        return client->PrefetchTiles(std::move(prefetch), std::move(completion), std::move(status_callback));
      },
      std::move(callback), client::OnlineIfNotFound);
}

}  // namespace tesk::quellan::datastore
