/*
 * Fetches the blob of a partition from the cache or the blob service, as the fetch option of the
 * request demands. GetVersionedData and GetVersionedDataTile first turn a partition id or tile
 * into a partition with a data handle, pass it to GetBlobData, and add the network statistics of
 * that first step to its response. In GetBlobData a mutex named after catalog, layer and data
 * handle makes concurrent requests that use both cache and network take turns, so that later ones
 * can use the stored blob or the error of an earlier one.
 */
#include "platform/dataservice/read/repositories/DataRepository.h"

#include <mutex>
#include <utility>

#include "platform/core/log/Log.h"
#include "platform/dataservice/read/BlobApi.h"
#include "platform/dataservice/read/repositories/DataCacheRepository.h"
#include "platform/dataservice/read/repositories/NamedMutex.h"
#include "platform/dataservice/read/repositories/PartitionsRepository.h"
#include "platform/dataservice/read/repositories/src/RepositoryCommon.h"

namespace tesk::dataservice::read::repository {
namespace {

constexpr char kDataRepositoryLogTag[] = "DataRepository";
constexpr char kBlobService[] = "blob";

// Waiters on the same name take this error instead of downloading. A
// cancellation belongs to the request that was cancelled alone: a waiter
// that nobody cancelled tries for itself.
void ShareError(NamedMutex& mutex, const client::ApiError& error) {
  if (error.GetErrorCode() != client::ErrorCode::kCancelled) {
    mutex.SetError(error);
  }
}

// Rebuilds the response with the statistics of the earlier lookup added to its own, for success
// and failure alike. The sum is taken before the result is moved out.
DataResponse WithStatistics(DataResponse response, const client::NetworkStatistics& before) {
  const client::NetworkStatistics total = before + response.GetPayload();
  if (response.IsSuccessful()) {
    return DataResponse(response.MoveResult(), total);
  }
  return DataResponse(response.GetError(), total);
}

}  // namespace

DataRepository::DataRepository(client::VKN catalog, client::TeskClientSettings settings,
                               std::shared_ptr<client::ApiLookupClient> lookup_client,
                               NamedMutexStorage mutex_storage)
    : catalog_(std::move(catalog)),
      settings_(std::move(settings)),
      lookup_client_(std::move(lookup_client)),
      mutex_storage_(std::move(mutex_storage)) {}

DataResponse DataRepository::GetBlobData(const std::string& layer_id, const std::string& service,
                                         const model::Partition& partition, client::FetchOptions fetch_option,
                                         const std::optional<std::string>& billing_tag,
                                         client::CancellationContext context, bool fail_on_cache_write_error) {
  const std::string& data_handle = partition.GetDataHandle();
  if (data_handle.empty()) {
    return client::ApiError(client::ErrorCode::kPreconditionFailed, "Data handle is missing");
  }
  const std::string vkn = catalog_.ToCatalogVKNString();
  // The mutex is declared before the lock, and destruction runs in reverse: the lock is released
  // first, and only then does the mutex give up its storage entry, which may destroy the
  // underlying std::mutex.
  NamedMutex mutex(mutex_storage_, catalog_.ToString() + layer_id + data_handle, context);
  std::unique_lock<NamedMutex> lock(mutex, std::defer_lock);
  // CacheOnly and OnlineOnly do not wait for their turn. If the context is cancelled, lock()
  // returns without the mutex, and the later unlock does nothing.
  if (fetch_option == client::OnlineIfNotFound || fetch_option == client::CacheWithUpdate) {
    lock.lock();
  }
  DataCacheRepository cache(catalog_, settings_.cache, settings_.default_cache_expiration);
  // For OnlineIfNotFound the cache is read after the lock is taken: of two such requests for one
  // blob, the second waits, then finds here what the first has stored and skips the download.
  // CacheWithUpdate passes by and goes on to the network.
  if (fetch_option == client::OnlineIfNotFound || fetch_option == client::CacheOnly) {
    if (auto cached = cache.Get(layer_id, data_handle)) {
      TESK_LOG(logging::Level::kTrace, kDataRepositoryLogTag, "GetBlobData found in cache, vkn='%s', key='%s'",
               vkn.c_str(), data_handle.c_str());
      return std::move(*cached);
    }
    if (fetch_option == client::CacheOnly) {
      TESK_LOG_INFO(kDataRepositoryLogTag, "GetBlobData not found in cache, vkn='%s', key='%s'", vkn.c_str(),
                    data_handle.c_str());
      return client::ApiError(client::ErrorCode::kNotFound, "CacheOnly: resource not found in cache");
    }
  }
  // Left by another user of this name whose request failed. The check comes after the cache
  // lookup, so a cached blob wins over a shared error.
  if (auto error = mutex.GetError()) {
    TESK_LOG_DEBUG(kDataRepositoryLogTag, "Found error in NamedMutex, aborting, vkn='%s', key='%s', error='%s'",
                   vkn.c_str(), data_handle.c_str(), error->GetMessage().c_str());
    return *error;
  }
  auto lookup = lookup_client_->LookupApi(service, "v1", fetch_option, context);
  if (!lookup.IsSuccessful()) {
    ShareError(mutex, lookup.GetError());
    return lookup.GetError();
  }
  auto response = BlobApi::GetBlob(lookup.GetResult(), layer_id, partition, billing_tag, std::nullopt, context);
  if (response.IsSuccessful()) {
    // OnlineOnly does not store the blob, just as it did not look for it in the cache.
    if (fetch_option != client::OnlineOnly) {
      const auto stored = cache.Put(response.GetResult(), layer_id, data_handle);
      // A failed write costs the caller the downloaded data only if the flag asks for that;
      // otherwise the response is returned as if it had been stored.
      if (!stored.IsSuccessful() && fail_on_cache_write_error) {
        TESK_LOG_ERROR(kDataRepositoryLogTag, "Failed to write data to cache, vkn='%s', layer='%s', data_handle='%s'",
                       vkn.c_str(), layer_id.c_str(), data_handle.c_str());
        return stored.GetError();
      }
    }
    return response;
  }
  // A refusal also withdraws the local copy, so that a later cache read does not serve it.
  // CacheWithUpdate and OnlineOnly get here without having looked whether such a copy exists.
  if (response.GetError().GetHttpStatus() == kForbidden) {
    TESK_LOG_WARNING(kDataRepositoryLogTag, "GetBlobData 403 received, remove from cache, vkn='%s', key='%s'",
                     vkn.c_str(), data_handle.c_str());
    cache.Clear(layer_id, data_handle);
  }
  ShareError(mutex, response.GetError());
  return response;
}

DataResponse DataRepository::GetVersionedData(const std::string& layer_id, const DataRequest& request,
                                              std::int64_t version, client::CancellationContext context,
                                              bool fail_on_cache_write_error) {
  if (request.GetPartitionId() && request.GetDataHandle()) {
    return client::ApiError(client::ErrorCode::kPreconditionFailed, "Both data handle and partition id specified");
  }
  model::Partition partition;
  client::NetworkStatistics lookup_statistics;
  // A given data handle needs no metadata lookup, so the lookup statistics keep their initial
  // value and the partition carries just the handle and the size.
  if (request.GetDataHandle()) {
    partition.SetDataHandle(*request.GetDataHandle());
    partition.SetDataSize(request.GetDataSize());
  } else {
    PartitionsRepository repository(catalog_, layer_id, settings_, lookup_client_, mutex_storage_);
    auto found = repository.GetPartitionById(request, version, context);
    lookup_statistics = found.GetPayload();
    if (!found.IsSuccessful()) {
      return DataResponse(found.GetError(), lookup_statistics);
    }
    // A successful lookup can still be empty. That becomes kNotFound, with the lookup statistics
    // kept, since front() on an empty list is undefined.
    if (found.GetResult().GetPartitions().empty()) {
      const std::string partition_id = request.GetPartitionId().value_or("");
      const std::string key = layer_id + "[" + partition_id + "]@" + std::to_string(version) +
                              FetchSuffix(request.GetBillingTag(), request.GetFetchOption());
      TESK_LOG_INFO(kDataRepositoryLogTag, "GetVersionedData partition %s not found, vkn='%s', key='%s'",
                    partition_id.c_str(), catalog_.ToCatalogVKNString().c_str(), key.c_str());
      return DataResponse(client::ApiError(client::ErrorCode::kNotFound, "Partition not found"), lookup_statistics);
    }
    partition = found.GetResult().GetPartitions().front();
  }
  return WithStatistics(GetBlobData(layer_id, kBlobService, partition, request.GetFetchOption(),
                                    request.GetBillingTag(), context, fail_on_cache_write_error),
                        lookup_statistics);
}

DataResponse DataRepository::GetVersionedDataTile(const std::string& layer_id, const TileRequest& request,
                                                  std::int64_t version, client::CancellationContext context) {
  PartitionsRepository repository(catalog_, layer_id, settings_, lookup_client_, mutex_storage_);
  auto found = repository.GetTile(request, version, context, {});
  if (!found.IsSuccessful()) {
    const std::string key = layer_id + "[" + request.GetTileKey().ToTileId() + "]" +
                            FetchSuffix(request.GetBillingTag(), request.GetFetchOption());
    TESK_LOG_WARNING(kDataRepositoryLogTag, "GetVersionedDataTile partition request failed, vkn='%s', key='%s'",
                     catalog_.ToCatalogVKNString().c_str(), key.c_str());
    return DataResponse(found.GetError(), found.GetPayload());
  }
  // Here the flag for cache write errors comes from the settings, whereas GetVersionedData takes
  // it from its caller.
  return WithStatistics(GetBlobData(layer_id, kBlobService, found.GetResult(), request.GetFetchOption(),
                                    request.GetBillingTag(), context, settings_.fail_on_cache_write_error),
                        found.GetPayload());
}

}  // namespace tesk::dataservice::read::repository
