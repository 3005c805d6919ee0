// The prefetch operations of the versioned layer client.
#include <chrono>
#include <future>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/log/Log.h"
#include "platform/dataservice/read/VersionedLayerClientImpl.h"
#include "platform/dataservice/read/jobs/PrefetchJob.h"
#include "platform/dataservice/read/jobs/PrefetchPartitionsJob.h"
#include "platform/dataservice/read/repositories/DataCacheRepository.h"
#include "platform/dataservice/read/repositories/DataRepository.h"
#include "platform/dataservice/read/repositories/PartitionsRepository.h"
#include "platform/dataservice/read/repositories/PrefetchTilesRepository.h"

namespace tesk::dataservice::read {
namespace {

constexpr char kVersionedLayerClientPrefetchLogTag[] = "VersionedLayerClientImpl";
// Priority given to each blob download. It is separate from the request's own priority, which goes
// to the task sink for the task and its jobs.
constexpr std::uint32_t kDataPriority = 500;

using TilesQueryJob = QueryMetadataJob<geo::TileKey, geo::TileKey, PrefetchTilesResult, SubQuadsResponse, PrefetchStatus>;

// Both operations answer with this before any lookup is made. A prefetch hands no data back to the
// caller, so without a cache there would be nowhere to leave what it fetched.
client::ApiError NoCache() {
  return client::ApiError(client::ErrorCode::kPreconditionFailed, "Unable to prefetch without a cache");
}

// Builds a short label for the log lines. Layer "L", levels 10 to 12, three tiles and billing tag
// "b" give "L[10/12](3)$b". Just the number of tiles goes in, so different requests can share a
// label and it can't serve as an identity.
std::string TilesKey(const std::string& layer_id, const PrefetchTilesRequest& request) {
  std::string key = layer_id + "[" + std::to_string(request.GetMinLevel()) + "/" +
                    std::to_string(request.GetMaxLevel()) + "](" + std::to_string(request.GetTileKeys().size()) + ")";
  if (request.GetBillingTag()) {
    key += "$" + *request.GetBillingTag();
  }
  return key;
}

// Builds the label for the log lines, with just the first id spelled out. Ids "a" and "b" in layer
// "L" with billing tag "b" and priority 500 give "L^2[a, ...]$b*500"; an empty list gives
// "L^0$b*500".
std::string PartitionsKey(const std::string& layer_id, const PrefetchPartitionsRequest& request) {
  const auto& ids = request.GetPartitionIds();
  std::string key = layer_id + "^" + std::to_string(ids.size());
  // front() is undefined on an empty vector, and the label is built before the request is checked
  // for ids.
  if (!ids.empty()) {
    key += "[" + ids.front() + ", ...]";
  }
  if (request.GetBillingTag()) {
    key += "$" + *request.GetBillingTag();
  }
  return key + "*" + std::to_string(request.GetPriority());
}

// Adds one entry per finished tile, failures included, so the caller can tell which tiles are
// missing and why. The data in the response is dropped, since a prefetch reports the outcome
// alone.
void AppendTile(DataResponse response, const geo::TileKey& tile, PrefetchTilesResult& result) {
  if (response.IsSuccessful()) {
    result.push_back(std::make_shared<PrefetchTileResult>(tile, client::ApiNoResult()));
  } else {
    result.push_back(std::make_shared<PrefetchTileResult>(tile, response.GetError()));
  }
}

// Unlike in AppendTile, a failed download leaves no entry. With ids a, b and c and a failure for
// b, the list holds a and c and the error is not kept.
void AppendPartition(DataResponse response, const std::string& partition_id, PrefetchPartitionsResult& result) {
  if (response.IsSuccessful()) {
    result.partition_ids.push_back(partition_id);
  }
}

// Pairs a promise with a callback that fulfils it. The promise sits in a shared_ptr because
// std::function needs a copyable callable and std::promise can only be moved. The callback must
// run at most once, since a second set_value throws std::future_error. A failure also arrives as a
// Response value, not as an exception from the future.
template <typename Response>
std::pair<std::shared_ptr<std::promise<Response>>, std::function<void(Response)>> Promised() {
  auto promise = std::make_shared<std::promise<Response>>();
  return {promise, [promise](Response response) { promise->set_value(std::move(response)); }};
}

}  // namespace

// The work runs as a task in the sink. `operation` spans that task and the jobs it starts, so the
// returned token still has something to cancel after the task itself has finished.
client::CancellationToken VersionedLayerClientImpl::PrefetchTiles(PrefetchTilesRequest request,
                                                                  Callback<PrefetchTilesResponse> callback,
                                                                  Callback<PrefetchStatus> status_callback) {
  client::CancellationContext operation;
  // The lambda borrows the locals by reference and moves out of them, so it relies on being run
  // within this call and at most once.
  operation.ExecuteOrCancelled([&] {
    // Read before the move: the order in which the AddTask arguments are evaluated is unspecified,
    // so request could already be moved from by then.
    const std::uint32_t priority = request.GetPriority();
    return task_sink_.AddTask(
        [this, request = std::move(request), callback = std::move(callback),
         status_callback = std::move(status_callback), operation](client::CancellationContext context) mutable {
          RunPrefetchTiles(std::move(request), callback, std::move(status_callback), operation, context);
        },
        priority, client::CancellationContext());
  });
  return client::CancellationToken([operation]() mutable { operation.CancelOperation(); });
}

// Passing three arguments picks the callback overload, so this does not call itself. The promise
// travels with the token, which lets the caller either wait for the response or cancel the work.
FutureWithToken<PrefetchTilesResponse> VersionedLayerClientImpl::PrefetchTiles(
    PrefetchTilesRequest request, Callback<PrefetchStatus> status_callback) {
  auto [promise, callback] = Promised<PrefetchTilesResponse>();
  auto token = PrefetchTiles(std::move(request), std::move(callback), std::move(status_callback));
  return FutureWithToken<PrefetchTilesResponse>(std::move(token), std::move(promise));
}

// Body of the tiles task: check the request, fix the catalog version, split the tiles into quad
// tree roots, then start the jobs that query and download. Each early return answers the callback
// first; once the download job exists, answering is its business. `context` belongs to this task,
// while `operation` is passed on to the jobs.
void VersionedLayerClientImpl::RunPrefetchTiles(PrefetchTilesRequest request,
                                                const Callback<PrefetchTilesResponse>& callback,
                                                Callback<PrefetchStatus> status_callback,
                                                client::CancellationContext operation,
                                                const client::CancellationContext& context) {
  if (context.IsCancelled()) {
    callback(client::ApiError::Cancelled());
    return;
  }
  // Built before the levels are replaced below, so the log shows them as the request carried them.
  const std::string key = TilesKey(layer_id_, request);
  if (!settings_.cache) {
    callback(NoCache());
    return;
  }
  const std::string catalog = catalog_.ToString();
  // Checked ahead of GetVersion, which may go to the network.
  if (request.GetTileKeys().empty()) {
    TESK_LOG_WARNING(kVersionedLayerClientPrefetchLogTag, "PrefetchTiles: invalid request, catalog=%s, key=%s",
                     catalog.c_str(), key.c_str());
    callback(client::ApiError(client::ErrorCode::kInvalidArgument, "Empty tile key list"));
    return;
  }
  const auto version_response = GetVersion(request.GetBillingTag(), client::OnlineIfNotFound, context);
  if (!version_response.IsSuccessful()) {
    TESK_LOG_WARNING(kVersionedLayerClientPrefetchLogTag,
                     "PrefetchTiles: getting catalog version failed, catalog=%s, key=%s", catalog.c_str(), key.c_str());
    callback(version_response.GetError());
    return;
  }
  // One version is fixed here and used for the queries and the downloads alike, so a catalog
  // update during the prefetch can't mix versions.
  const std::int64_t version = version_response.GetResult().GetVersion();
  TESK_LOG_DEBUG(kVersionedLayerClientPrefetchLogTag, "PrefetchTiles: using key=%s", key.c_str());

  // Chooses between two modes: just the tiles asked for, or tiles within a level range. Both query
  // and filter capture the flag, because they have to agree on the mode.
  const bool tile_keys_only = !request.HasLevelRange();
  if (tile_keys_only) {
    request.WithMinLevel(PrefetchTilesRequest::kNoLevel).WithMaxLevel(PrefetchTilesRequest::kNoLevel);
  }
  // Shared because the query lambda keeps using it after this method has returned.
  auto repository = std::make_shared<repository::PrefetchTilesRepository>(
      catalog_, layer_id_, settings_, lookup_client_, request.GetBillingTag(), mutex_storage_);
  auto sliced = repository::PrefetchTilesRepository::GetSlicedTiles(request.GetTileKeys(), request.GetMinLevel(),
                                                                    request.GetMaxLevel());
  if (!sliced.IsSuccessful()) {
    TESK_LOG_WARNING(kVersionedLayerClientPrefetchLogTag, "PrefetchTiles: invalid request, catalog=%s, key=%s",
                     catalog.c_str(), key.c_str());
    callback(sliced.GetError());
    return;
  }
  // The keys of the sliced tiles are the roots; the values are not needed here. query takes one
  // root at a time.
  std::vector<geo::TileKey> roots;
  roots.reserve(sliced.GetResult().size());
  for (const auto& entry : sliced.GetResult()) {
    roots.push_back(entry.first);
  }
  TESK_LOG(logging::Level::kTrace, kVersionedLayerClientPrefetchLogTag, "PrefetchTiles: subquads=%zu, key=%s",
           roots.size(), key.c_str());

  // From here on request is moved from, so the code below reads shared_request. It is const
  // because the lambdas share this one object.
  auto shared_request = std::make_shared<const PrefetchTilesRequest>(std::move(request));
  // Fetches the quad tree below one root. A failure, or a request without data aggregation, passes
  // through unchanged.
  auto query = [repository, shared_request, tile_keys_only, version](geo::TileKey root,
                                                                      client::CancellationContext query_context) {
    // A depth of 4 reaches four levels below the root, for example from level 2 down to level 6.
    constexpr std::uint32_t kDepth = 4;
    auto response = repository->GetSubQuads(root, kDepth, version, query_context);
    if (!response.IsSuccessful() || !shared_request->GetDataAggregation()) {
      return response;
    }
    const auto tiles =
        tile_keys_only
            ? repository::PrefetchTilesRepository::ListAggregatedTiles(*shared_request, response.GetResult())
            : repository::PrefetchTilesRepository::ListKeptTiles(*shared_request, response.GetResult());
    // With aggregation, a tile's data may belong to an ancestor above this root, so the parent
    // trees are fetched as well. Just their statistics come back, so the outcome for the root
    // stays that of GetSubQuads.
    const auto parents = repository->PrefetchParentQuadTrees(root, tiles, version, query_context);
    const auto statistics = response.GetPayload() + parents;
    return SubQuadsResponse(response.MoveResult(), statistics);
  };
  // Edits the query's result in place, using the same mode as the listing in query.
  auto filter = [shared_request, tile_keys_only](SubQuadsResult& result) {
    if (tile_keys_only) {
      repository::PrefetchTilesRepository::FilterTileKeys(*shared_request, result);
    } else {
      repository::PrefetchTilesRepository::FilterSkippedTiles(*shared_request, result);
    }
  };
  // The billing tag and version are captured by value, but the client just through `this`, so it
  // has to outlive the downloads.
  auto download_job = std::make_shared<TilesQueryJob::DownloadJob>(
      [this, billing_tag = shared_request->GetBillingTag(), version](const std::string& handle,
                                                                     client::CancellationContext download_context) {
        return DownloadPrefetchData(handle, billing_tag, version, std::move(download_context));
      },
      AppendTile, callback, std::move(status_callback));
  // The request's priority applies to the jobs as it did to the task that starts them.
  StartPrefetchJob<TilesQueryJob>(std::move(download_job), std::move(roots), std::move(query), std::move(filter),
                                  task_sink_, shared_request->GetPriority(), std::move(operation));
}

// Brings one blob into the cache for either operation. The append helpers look at success alone,
// so the data in the response may be empty.
DataResponse VersionedLayerClientImpl::DownloadPrefetchData(const std::string& data_handle,
                                                            const std::optional<std::string>& billing_tag,
                                                            std::int64_t version,
                                                            client::CancellationContext context) {
  // An empty handle can't name a blob. It ends as an error entry for a tile and as an absent id
  // for a partition.
  if (data_handle.empty()) {
    return DataResponse(client::ApiError(client::ErrorCode::kNotFound, "Not found"), client::NetworkStatistics());
  }
  // Serves to look up and promote; nothing is stored through it here, so the expiry is not applied
  // to a new entry.
  repository::DataCacheRepository cached(catalog_, settings_.cache, std::chrono::seconds::max());
  if (cached.IsCached(layer_id_, data_handle)) {
    // A blob that is already cached is promoted and reported as a success, without a download.
    cached.Promote(layer_id_, data_handle);
    return DataResponse(model::Data(), client::NetworkStatistics());
  }
  repository::DataRepository repository(catalog_, settings_, lookup_client_, mutex_storage_);
  return repository.GetVersionedData(layer_id_,
                                     DataRequest()
                                         .WithDataHandle(data_handle)
                                         .WithBillingTag(billing_tag)
                                         .WithFetchOption(client::OnlineIfNotFound)
                                         .WithPriority(kDataPriority),
                                     version, std::move(context), true);
}

// Unlike PrefetchTiles, this needs no context of its own: the task's context is passed through to
// the jobs, so the task's token covers them as well.
client::CancellationToken VersionedLayerClientImpl::PrefetchPartitions(
    PrefetchPartitionsRequest request, Callback<PrefetchPartitionsResponse> callback,
    Callback<PrefetchPartitionsStatus> status_callback) {
  // Taken before request is moved into the task, for the same reason as in PrefetchTiles.
  const std::uint32_t priority = request.GetPriority();
  return task_sink_.AddTask(
      [this, request = std::move(request), callback = std::move(callback),
       status_callback = std::move(status_callback)](client::CancellationContext context) mutable {
        RunPrefetchPartitions(std::move(request), callback, std::move(status_callback), std::move(context));
      },
      priority, client::CancellationContext());
}

// Future form of the callback overload above, built on Promised in the same way as for tiles.
FutureWithToken<PrefetchPartitionsResponse> VersionedLayerClientImpl::PrefetchPartitions(
    PrefetchPartitionsRequest request, Callback<PrefetchPartitionsStatus> status_callback) {
  auto [promise, callback] = Promised<PrefetchPartitionsResponse>();
  auto token = PrefetchPartitions(std::move(request), std::move(callback), std::move(status_callback));
  return FutureWithToken<PrefetchPartitionsResponse>(std::move(token), std::move(promise));
}

// Body of the partitions task, with its checks in the same order as RunPrefetchTiles:
// cancellation, cache, empty list, version. After that, ids are resolved to data handles in
// batches, and each handle goes through DownloadPrefetchData.
void VersionedLayerClientImpl::RunPrefetchPartitions(PrefetchPartitionsRequest request,
                                                     const Callback<PrefetchPartitionsResponse>& callback,
                                                     Callback<PrefetchPartitionsStatus> status_callback,
                                                     client::CancellationContext context) {
  if (context.IsCancelled()) {
    callback(client::ApiError::Cancelled());
    return;
  }
  const std::string key = PartitionsKey(layer_id_, request);
  const std::string catalog = catalog_.ToCatalogVKNString();
  if (!settings_.cache) {
    TESK_LOG_ERROR(kVersionedLayerClientPrefetchLogTag,
                   "PrefetchPartitions: cache is missing, aborting, vkn=%s, key=%s", catalog.c_str(), key.c_str());
    callback(NoCache());
    return;
  }
  if (request.GetPartitionIds().empty()) {
    TESK_LOG_WARNING(kVersionedLayerClientPrefetchLogTag, "PrefetchPartitions: invalid request, catalog=%s, key=%s",
                     catalog.c_str(), key.c_str());
    callback(client::ApiError(client::ErrorCode::kInvalidArgument, "Empty partitions list"));
    return;
  }
  const auto version_response = GetVersion(request.GetBillingTag(), client::OnlineIfNotFound, context);
  if (!version_response.IsSuccessful()) {
    TESK_LOG_WARNING(kVersionedLayerClientPrefetchLogTag,
                     "PrefetchPartitions: getting catalog version failed, catalog=%s, key=%s", catalog.c_str(),
                     key.c_str());
    callback(version_response.GetError());
    return;
  }
  // Resolving each batch against this one version keeps handles of different versions out of one
  // prefetch.
  const std::int64_t version = version_response.GetResult().GetVersion();
  TESK_LOG_INFO(kVersionedLayerClientPrefetchLogTag, "PrefetchPartitions: catalog=%s, using key=%s", catalog.c_str(),
                key.c_str());

  auto repository = std::make_shared<repository::PartitionsRepository>(catalog_, layer_id_, settings_,
                                                                       lookup_client_, mutex_storage_);
  // A reference into request, which is gone when this method returns. The lambdas capture it by
  // value and so hold their own copies.
  const auto& billing_tag = request.GetBillingTag();
  // Turns a batch of partition ids into pairs of id and data handle, the form the download job
  // works on.
  auto query = [repository, billing_tag, version, catalog, key](std::vector<std::string> batch,
                                                               client::CancellationContext query_context) {
    const auto batch_request = PartitionsRequest()
                                   .WithPartitionIds(std::move(batch))
                                   .WithBillingTag(billing_tag)
                                   .WithFetchOption(client::OnlineIfNotFound);
    auto response = repository->GetPartitions(batch_request, version, std::move(query_context), true);
    if (!response.IsSuccessful()) {
      TESK_LOG_WARNING(kVersionedLayerClientPrefetchLogTag,
                       "PrefetchPartitions: getting versioned partitions failed, catalog=%s, key=%s", catalog.c_str(),
                       key.c_str());
      // The payload goes along with the error, so the traffic of a failed query is not lost.
      return PartitionHandlesResponse(response.GetError(), response.GetPayload());
    }
    PartitionHandles handles;
    auto partitions = response.MoveResult();
    for (auto& partition : partitions.GetMutablePartitions()) {
      handles.emplace_back(partition.GetPartition(), partition.GetDataHandle());
    }
    return PartitionHandlesResponse(std::move(handles), response.GetPayload());
  };
  auto download_job = std::make_shared<QueryPartitionsJob::DownloadJob>(
      [this, billing_tag, version](const std::string& handle, client::CancellationContext download_context) {
        return DownloadPrefetchData(handle, billing_tag, version, std::move(download_context));
      },
      AppendPartition,
      [callback](PrefetchPartitionsResponse response) {
        // AppendPartition skips failures, so a job can succeed with nothing to show. If three
        // downloads all fail, the list is empty and the caller gets kUnknown; if one works, the
        // caller gets a success with that single id. Errors from the job pass through unchanged.
        if (response.IsSuccessful() && response.GetResult().partition_ids.empty()) {
          callback(client::ApiError(client::ErrorCode::kUnknown, "No partitions were prefetched."));
          return;
        }
        callback(std::move(response));
      },
      std::move(status_callback));
  // The ids are moved out of request here, so the label and the empty check have to come earlier.
  StartPrefetchPartitionsJob(std::move(download_job), std::move(request.GetMutablePartitionIds()), std::move(query),
                             task_sink_, request.GetPriority(), std::move(context));
}

}  // namespace tesk::dataservice::read
