/*
 * Brings bundles to the target version by applying a downloaded binary patch to the bundle the
 * source catalog holds, and falls back to a plain download where a step cannot be done. Single
 * tiles enter through GetAggregatedData; prefetches enter through PrefetchTilesWithPatching, which
 * sorts bundles by the patch index before their jobs start. Both meet in StartOrJoinPatchJob:
 * requests for one bundle root share a job in patch_jobs_, guarded by patching_mutex_, and only
 * the request that started it fetches data. FinishPatchJob, or AbandonUnstartedPatchJob after a
 * failed start, removes the job from the map before answering its waiters, so a retry cannot join
 * an ended job.
 */
#include <utility>

#include "mapsdk/catalog/DownloadedBlobCheck.h"
#include "mapsdk/catalog/UlvoCatalog.h"
#include "mapsdk/datastore/common/AggregatedResponseHelper.h"
#include "mapsdk/datastore/common/CancellationLinks.h"
#include "mapsdk/datastore/common/NetworkStatisticsRecorder.h"
#include "mapsdk/datastore/common/ToDataStoreError.h"
#include "platform/cache/KeyGenerator.h"
#include "platform/core/log/Log.h"
#include "platform/core/thread/TaskFailure.h"

namespace tesk::quellan::datastore {
namespace {

namespace read = dataservice::read;

constexpr char kUlvoCatalogPatchDownloadsLogTag[] = "UlvoCatalog";

// The log formats print tile keys with %lld, which needs an argument of exactly this type; a key
// with its top bit set would show as a negative number.
long long SignedQuadKey(const geo::TileKey& tile) { return static_cast<long long>(tile.ToQuadKey64()); }

// Reduces the full answer to what joined waiters share: the bundle data or the error. The tile and
// the network traffic are left behind, which is why FinishPatchJob hands the starter the full
// response instead.
UlvoCatalog::PatchJobResponse ToJobResponse(const read::AggregatedDataResponse& response) {
  if (response.IsSuccessful()) {
    return response.GetResult().GetData();
  }
  return response.GetError();
}

// A job that ended cancelled while this requester was not cancelled: the
// requester tries again instead of taking another request's cancellation.
bool CancelledForAnother(const read::AggregatedDataResponse& response, const client::CancellationContext& own) {
  // Both halves matter. Without the check of its own context, a requester that did cancel would
  // start the job again instead of ending.
  return !response.IsSuccessful() && response.GetError().GetErrorCode() == client::ErrorCode::kCancelled &&
         !own.IsCancelled();
}

std::string PrintError(const client::ApiError& error) {
  return ErrorToString(ToDataStoreError(error.GetErrorCode()));
}

}  // namespace

// Decides between the plain and the patched road for one tile. Every condition that rules patching
// out leads to GetAggregatedDataPlain with the caller's own context and callback, so the caller
// sees the same kind of answer on either road.
void UlvoCatalog::GetAggregatedData(const std::string& layer_group, const geo::TileKey& tile,
                                    client::FetchOptions fetch_option, client::CancellationContext context,
                                    Callback<read::AggregatedDataResponse> callback) {
  const PatchingState state = GetPatchingState();
  // The cache lookup stands last, so it is made only when the cheaper tests have not settled the
  // matter. A cache-only request must not reach the network, and a patch job would.
  const bool plain = state == PatchingState::kNotStarted || state == PatchingState::kFailed ||
                     ResolveFetchOption(fetch_option) == client::CacheOnly || IsTileCached(layer_group, tile);
  // This only explains the fallback in the log. The plain download itself is chosen below, because
  // the state is not kReady.
  if (!plain && state == PatchingState::kInitializing) {
    TESK_LOG_DEBUG(kUlvoCatalogPatchDownloadsLogTag,
                   "Patching is not initialized, fallback to plain download, vkn='%s', target_version=%lld, "
                   "layer_group=%s, tile_key=%lld",
                   GetVkn().ToString().c_str(), static_cast<long long>(GetVersion()), layer_group.c_str(),
                   SignedQuadKey(tile));
  }
  if (plain || state != PatchingState::kReady || !IsLayerGroupPatchable(layer_group)) {
    GetAggregatedDataPlain(layer_group, tile, fetch_option, std::move(context), std::move(callback));
    return;
  }
  // The prewarm gets a fresh context, so cancelling this load does not stop the set-up that later
  // loads profit from.
  if (!GetBundlePatcher(layer_group)) {
    // Loads never wait for the patcher: this one goes plain, later ones patch.
    PrewarmPatching(layer_group, client::CancellationContext(), [](const NoResultErrorResponse&) {});
    GetAggregatedDataPlain(layer_group, tile, fetch_option, std::move(context), std::move(callback));
    return;
  }
  // The source bundle is read before a job is asked for, so a tile that cannot be patched goes
  // plain without ever touching patch_jobs_.
  std::optional<BundlePatchSource> source = GetBundlePatchSource(layer_group, tile);
  if (!source) {
    GetAggregatedDataPlain(layer_group, tile, fetch_option, std::move(context), std::move(callback));
    return;
  }
  // The registry passes its own context and completion to the task, and those two, not the
  // caller's originals, travel on into the patch job.
  GetPendingContexts().Add(
      std::move(context),
      [this, layer_group, tile, fetch_option, source = std::move(*source)](
          client::CancellationContext request_context, Callback<read::AggregatedDataResponse> completion) {
        RunTilePatchJob(layer_group, tile, fetch_option, source, std::move(request_context), std::move(completion));
      },
      std::move(callback), fetch_option);
}

// Lookup and join happen under one lock, so two requests for the same root cannot both start a
// job. For an unknown root the index operator adds an empty entry that JoinOrStart fills in place.
// The caller must look at `started` in the result: if it is set, this caller owns the job and has
// to fetch the data and finish or abandon it, as the other waiters depend on that.
UlvoCatalog::JoinedPatchJob UlvoCatalog::StartOrJoinPatchJob(const geo::TileKey& bundle_root,
                                                             PatchJobWaiter waiter) {
  // A job whose requesters all left was cancelled: this one starts the
  // bundle's job again.
  std::lock_guard<std::mutex> lock(patching_mutex_);
  return JoinOrStart(patch_jobs_[bundle_root], std::move(waiter));
}

// Ties one requester's cancellation to its place in the job. A cancel answers that waiter alone
// with a cancelled error; since its own context is then cancelled, CancelledForAnother is false
// and the waiter passes the error on instead of trying again.
void UlvoCatalog::FollowPatchJob(const geo::TileKey& bundle_root, const JoinedPatchJob& joined,
                                 client::CancellationContext context) {
  joined.work->Follow(joined.id, std::move(context), [bundle_root](PatchJobWaiter& waiter) {
    AnswerPatchJobWaiter(bundle_root, waiter, PatchJobResponse(client::ApiError::Cancelled()));
  });
}

// Ends a job in two steps: take it out of the map, then answer everyone who waits. The order
// matters because a waiter may call StartOrJoinPatchJob from its callback. With the ended job
// still in the map, it could join work that delivers nothing more.
void UlvoCatalog::FinishPatchJob(const geo::TileKey& bundle_root, const JoinedPatchJob& owner,
                                 const read::AggregatedDataResponse& response) {
  {
    // The lock ends with this block, before any callback runs. A waiter that tries again takes
    // patching_mutex_ itself, and a std::mutex locked twice on one thread would deadlock.
    std::lock_guard<std::mutex> lock(patching_mutex_);
    const auto found = patch_jobs_.find(bundle_root);
    // The entry may belong to a newer job by now: if all requesters of this job left and another
    // one came, the root was given new work. Erasing without the comparison would hide that
    // running job, and the next request would start a second one beside it.
    if (found != patch_jobs_.end() && found->second == owner.work) {
      patch_jobs_.erase(found);
    }
  }
  const PatchJobResponse share = ToJobResponse(response);
  // The starter gets the full response with the job's traffic, the others get the shared form
  // without it. If A started a job that moved 40 KB and B and C joined, A reports 40 KB and the
  // others report nothing, so the sum stays 40 KB instead of 120 KB.
  owner.work->Deliver([&](PatchJob::Id id, PatchJobWaiter& waiter) {
    auto* callback = std::get_if<Callback<read::AggregatedDataResponse>>(&waiter);
    if (id == owner.id && callback && *callback) {
      (*callback)(response);
      return;
    }
    AnswerPatchJobWaiter(bundle_root, waiter, share);
  });
}

// Cleans up when the start of a job threw, since no completion can be relied on to call
// FinishPatchJob. The map entry goes first so that new requests start afresh, then the job is
// cancelled, then the waiters get an error. Being noexcept, it would end the program if an
// exception escaped, so the cancel and the delivery each run under their own guard, and a failure
// of the first does not keep the second from running.
void UlvoCatalog::AbandonUnstartedPatchJob(const geo::TileKey& bundle_root, const JoinedPatchJob& owner) noexcept {
  {
    std::lock_guard<std::mutex> lock(patching_mutex_);
    const auto found = patch_jobs_.find(bundle_root);
    if (found != patch_jobs_.end() && found->second == owner.work) {
      patch_jobs_.erase(found);
    }
  }
  const auto logged = [](const std::string& /*cause, logged*/) {};
  // Whatever part of the start ran answers nobody now. A cancel that throws
  // (out of memory) leaves that part running unheard: the waiters are
  // answered below all the same.
  thread::RunOrFail(
      kUlvoCatalogPatchDownloadsLogTag, "The cancel of a patch job that could not be started",
      [&] {
        client::CancellationContext job_context = owner.work->GetContext();
        job_context.CancelOperation();
      },
      logged);
  thread::RunOrFail(
      kUlvoCatalogPatchDownloadsLogTag, "The patch job that could not be started",
      [&] {
        // Short enough for the string's own buffer: made without memory.
        const PatchJobResponse failed(client::ApiError(client::ErrorCode::kUnknown, "out of memory"));
        // Here the owner gets the shared form like everyone else, as there is no full response to
        // hand over.
        owner.work->Deliver(
            [&](PatchJob::Id /*id*/, PatchJobWaiter& waiter) { AnswerPatchJobWaiter(bundle_root, waiter, failed); });
      },
      logged);
}

// Gets one tile through the patch job of its bundle. The waiter is registered first and tied to
// the request's cancellation second; only then, and only if this call started the job, is the
// download begun. A request that joined returns right after that and is answered when the
// starter's job ends.
void UlvoCatalog::RunTilePatchJob(const std::string& layer_group, const geo::TileKey& tile,
                                  client::FetchOptions fetch_option, const BundlePatchSource& source,
                                  client::CancellationContext context,
                                  Callback<read::AggregatedDataResponse> completion) {
  const geo::TileKey root = source.source_bundle_root;
  // The waiter keeps copies of all arguments because it may have to run the whole method again.
  // Example: A and B wait for one bundle, and the job ends cancelled though B never cancelled; B
  // then asks for the job anew, while a cancelled A passes the error to its completion.
  Callback<read::AggregatedDataResponse> waiter =
      [this, layer_group, tile, fetch_option, source, context, completion](read::AggregatedDataResponse response) {
        if (CancelledForAnother(response, context)) {
          RunTilePatchJob(layer_group, tile, fetch_option, source, context, completion);
          return;
        }
        completion(std::move(response));
      };
  const JoinedPatchJob joined = StartOrJoinPatchJob(root, std::move(waiter));
  FollowPatchJob(root, joined, context);
  if (!joined.started) {
    return;
  }
  // The job runs under its own context: the owner's cancel leaves it like
  // any other requester's.
  const client::CancellationContext& job_context = joined.work->GetContext();
  try {
    // The lambda stores a copy of the job context, although the name is a reference here, so it
    // does not depend on this stack frame. It also carries `joined` along, which FinishPatchJob
    // needs to recognise both the job and its owner.
    FetchBundlePatchData(
        layer_group, root, job_context,
        [this, layer_group, tile, fetch_option, source, job_context, joined](
            const geo::TileKey& bundle_root, read::PartitionsResponse metadata, read::DataResponse patch) {
          auto answer = [this, bundle_root, joined](read::AggregatedDataResponse response) {
            FinishPatchJob(bundle_root, joined, response);
          };
          OnTilePatchDataDownloaded(layer_group, tile, fetch_option, bundle_root, source.source_bundle, job_context,
                                    std::move(answer), std::move(patch), std::move(metadata));
        });
  } catch (...) {
    thread::LogCaughtException(kUlvoCatalogPatchDownloadsLogTag, "A bundle patch job",
                               "could not be started, so its requesters end with an error");
    // The waiters are answered before the exception goes on to the caller, because the ones that
    // joined from other requests would not learn of it otherwise.
    AbandonUnstartedPatchJob(root, joined);
    throw;
  }
}

// The prefetch counterpart of RunTilePatchJob: the waiter turns the job's outcome into one bundle
// result for the prefetch context. No source bundle is passed in; OnBundlePatchDataDownloaded
// reads it once the patch has arrived.
void UlvoCatalog::RunPrefetchPatchJob(std::shared_ptr<UlvoCatalogPrefetchContext> prefetch_context,
                                      const geo::TileKey& bundle_root, client::CancellationContext context) {
  Callback<read::AggregatedDataResponse> waiter = [this, prefetch_context, bundle_root,
                                                   context](read::AggregatedDataResponse response) {
    if (CancelledForAnother(response, context)) {
      // A retry makes sense only while the catalog takes requests. Otherwise the cancelled error
      // falls through to OnBundleResult, so the bundle is still counted and the prefetch can end.
      if (IsAcceptingRequests()) {
        RunPrefetchPatchJob(prefetch_context, bundle_root, context);
        return;
      }
    }
    // The owner's answer carries the job's traffic; a waiter's carries none.
    const client::NetworkStatistics statistics = response.GetPayload();
    prefetch_context->OnBundleResult(response.IsSuccessful()
                                         ? read::PrefetchTileResult(bundle_root, client::ApiNoResult{})
                                         : read::PrefetchTileResult(bundle_root, response.GetError()),
                                     statistics);
  };
  const JoinedPatchJob joined = StartOrJoinPatchJob(bundle_root, std::move(waiter));
  FollowPatchJob(bundle_root, joined, context);
  if (!joined.started) {
    return;
  }
  try {
    FetchBundlePatchData(prefetch_context->GetLayerGroup(), bundle_root, joined.work->GetContext(),
                         [this, prefetch_context, joined](const geo::TileKey& root, read::PartitionsResponse metadata,
                                                          read::DataResponse patch) {
                           OnBundlePatchDataDownloaded(prefetch_context, root, std::move(metadata), std::move(patch),
                                                       joined);
                         });
  } catch (...) {
    thread::LogCaughtException(kUlvoCatalogPatchDownloadsLogTag, "A bundle patch job",
                               "could not be started, so its requesters end with an error");
    AbandonUnstartedPatchJob(bundle_root, joined);
    // During the first start this reaches the handler in ParallelPrefetch, which fails the whole
    // prefetch, so the bundles after this one are not started.
    throw;
  }
}

// Probes the registry by adding a request that completes itself at once. `open` is captured by
// reference and read as soon as Add returns, so the answer is right only because the task runs
// inside Add or not at all.
bool UlvoCatalog::IsAcceptingRequests() {
  // A closed registry answers at once without starting anything.
  bool open = false;
  GetPendingContexts().Add(
      client::CancellationContext(),
      [&open](const Callback<NoResultResponse>& done) {
        open = true;
        done(client::ApiNoResult{});
        return client::CancellationToken();
      },
      [](const NoResultResponse&) {});
  return open;
}

// Finds the source bundle from which the tile's target bundle can be rebuilt. An empty result is
// not an error; it tells GetAggregatedData to download plainly. The checks run from cheap to
// costly, and the source data is read last.
std::optional<UlvoCatalog::BundlePatchSource> UlvoCatalog::GetBundlePatchSource(const std::string& layer_group,
                                                                                const geo::TileKey& tile) {
  const BundleRootResponse root = FindBundleRoot(layer_group, tile);
  if (!root.IsSuccessful()) {
    // The missing index is requested in the background with a context of its own. This load goes
    // plain without waiting, and later loads can find the bundle root once the index is there.
    if (root.GetError() == Error::kNotReady) {
      PrefetchIndexes({layer_group}, client::CancellationContext(), [](const PrefetchIndexesResponse&) {});
    }
    return std::nullopt;
  }
  const std::shared_ptr<BinaryPatchFetcher> fetcher = GetReadyPatchFetcher();
  const std::shared_ptr<UlvoCatalog> source = GetSourceCatalog();
  if (!fetcher || !source) {
    return std::nullopt;
  }
  const geo::TileKey& bundle_root = root.GetResult();
  // A bundle patched (or downloaded) before is read from the cache, even
  // while the quad tree of this tile is not cached yet.
  if (IsTileCached(layer_group, bundle_root)) {
    return std::nullopt;
  }
  // The index names the source bundles a target bundle is built from. For a target root R only the
  // list {R} can be used here.
  const std::vector<geo::TileKey> required = fetcher->GetRequiredSourceBundles(bundle_root, layer_group);
  const std::string vkn = GetVkn().ToString();
  if (!CheckRequiredSourceBundles(bundle_root, required)) {
    TESK_LOG_DEBUG(kUlvoCatalogPatchDownloadsLogTag,
                   "Patching not possible for tile, fallback to plain download, vkn='%s', target_version=%lld, "
                   "layer_group=%s, tile_key=%lld",
                   vkn.c_str(), static_cast<long long>(GetVersion()), layer_group.c_str(), SignedQuadKey(tile));
    return std::nullopt;
  }
  // The read is synchronous, so it holds up the calling thread until the source catalog has
  // answered.
  auto data = source->GetAggregatedDataSync(layer_group, tile);
  // The source version may hold the tile in another bundle; the patch
  // rebuilds only the bundle of the same root.
  if (!data.IsSuccessful() || !data.GetResult().GetData() || data.GetResult().GetTile() != bundle_root) {
    TESK_LOG_DEBUG(kUlvoCatalogPatchDownloadsLogTag,
                   "Patching not possible for tile, source bundle data missing, fallback to plain download, "
                   "vkn='%s', target_version=%lld, layer_group=%s, tile_key=%lld",
                   vkn.c_str(), static_cast<long long>(GetVersion()), layer_group.c_str(), SignedQuadKey(tile));
    return std::nullopt;
  }
  return BundlePatchSource{bundle_root, data.GetResult().GetData()};
}

// Accepts only a patch that rebuilds a bundle from the source bundle of the same root. For target
// 5, the lists {}, {5, 6} and {6} are refused and {5} passes. The size is tested before front() is
// called, which an empty vector does not allow.
bool UlvoCatalog::CheckRequiredSourceBundles(const geo::TileKey& target_bundle_root,
                                             const std::vector<geo::TileKey>& required_source_bundles) {
  if (required_source_bundles.empty()) {
    TESK_LOG_DEBUG(kUlvoCatalogPatchDownloadsLogTag,
                   "No patching can be performed, patch index missing or no patch, target_bundle_root=%lld",
                   SignedQuadKey(target_bundle_root));
    return false;
  }
  if (required_source_bundles.size() > 1) {
    TESK_LOG_DEBUG(kUlvoCatalogPatchDownloadsLogTag,
                   "No patching can be performed, rebundling is not supported, target_bundle_root=%lld, "
                   "required_source_bundles_size=%zu",
                   SignedQuadKey(target_bundle_root), required_source_bundles.size());
    return false;
  }
  if (required_source_bundles.front() != target_bundle_root) {
    TESK_LOG_DEBUG(kUlvoCatalogPatchDownloadsLogTag,
                   "No patching can be performed, rebundling is not supported, target_bundle_root=%lld, "
                   "source_bundle_root=%lld",
                   SignedQuadKey(target_bundle_root), SignedQuadKey(required_source_bundles.front()));
    return false;
  }
  return true;
}

// Requests the target bundle's metadata and its patch side by side and calls the completion with
// both answers. The helper is shared by both callbacks and takes each answer in its own slot: 0
// for the metadata, 1 for the patch. Errors are passed on as answers too, so the completion has to
// check both.
void UlvoCatalog::FetchBundlePatchData(const std::string& layer_group, const geo::TileKey& bundle_root,
                                       client::CancellationContext context, BundlePatchDataCallback completion) {
  using Helper = AggregatedResponseHelper<read::PartitionsResponse, read::DataResponse>;
  auto helper = std::make_shared<Helper>(
      [bundle_root, completion = std::move(completion)](read::PartitionsResponse metadata, read::DataResponse patch) {
        completion(bundle_root, std::move(metadata), std::move(patch));
      });
  // The context is split because each of the two requests needs a cancellable operation of its
  // own, while one cancel of the job has to stop both.
  auto [patch_context, metadata_context] = LinkCancellationContext(std::move(context));
  // The qualified name calls the base class method directly, without virtual dispatch to an
  // override.
  Catalog::GetTileMetadata(layer_group, bundle_root, client::OnlineIfNotFound, std::move(metadata_context),
                           [helper](read::PartitionsResponse response) { helper->Set<0>(std::move(response)); });
  GetBundlePatch(layer_group, bundle_root, std::move(patch_context),
                 [helper](read::DataResponse response) { helper->Set<1>(std::move(response)); });
}

// Patches the bundle if both downloads succeeded and otherwise loads the tile plainly. Failed
// downloads and a failed patch both end at the last line, so the job's callback is passed on
// exactly once on each path and the waiters are not left hanging.
void UlvoCatalog::OnTilePatchDataDownloaded(const std::string& layer_group, const geo::TileKey& tile,
                                            client::FetchOptions fetch_option, const geo::TileKey& source_bundle_root,
                                            const read::model::Data& source_bundle,
                                            client::CancellationContext context,
                                            Callback<read::AggregatedDataResponse> callback,
                                            read::DataResponse patch_response,
                                            read::PartitionsResponse metadata_response) {
  // A successful answer can still hold no partition, and front() must not be called on an empty
  // list.
  const bool has_metadata =
      metadata_response.IsSuccessful() && !metadata_response.GetResult().GetPartitions().empty();
  if (patch_response.IsSuccessful() && has_metadata) {
    read::model::Partition first = metadata_response.GetResult().GetPartitions().front();
    const PartitionRecord record(std::move(first));
    read::model::Data patched =
        PatchAndStoreBundle(layer_group, source_bundle_root, source_bundle, record, patch_response.GetResult());
    if (patched) {
      read::AggregatedDataResult result;
      // The answer names the bundle root, not the requested tile, because the data is the whole
      // bundle and the job may serve requests for several of its tiles.
      result.SetTile(source_bundle_root);
      result.SetData(std::move(patched));
      callback(read::AggregatedDataResponse(std::move(result),
                                            patch_response.GetPayload() + metadata_response.GetPayload()));
      return;
    }
  } else {
    const std::string metadata_error =
        metadata_response.IsSuccessful() ? std::string("None") : PrintError(metadata_response.GetError());
    const std::size_t partitions =
        metadata_response.IsSuccessful() ? metadata_response.GetResult().GetPartitions().size() : 0;
    const std::string patch_error =
        patch_response.IsSuccessful() ? std::string("None") : PrintError(patch_response.GetError());
    TESK_LOG_WARNING(kUlvoCatalogPatchDownloadsLogTag,
                     "Failed to get data required for patching, vkn='%s', version=%lld, layer_group=%s, "
                     "source_bundle_root=%llu, patch_data_response.GetError()=%s, "
                     "partitions_response.GetError()=%s, partitions.size()=%zu",
                     GetVkn().ToString().c_str(), static_cast<long long>(GetVersion()), layer_group.c_str(),
                     static_cast<unsigned long long>(source_bundle_root.ToQuadKey64()), patch_error.c_str(),
                     metadata_error.c_str(), partitions);
  }
  GetAggregatedDataPlain(layer_group, tile, fetch_option, std::move(context), std::move(callback));
}

// Applies the patch and puts the result into the cache. Null means that no patched bundle exists
// and the caller has to download it. A failed cache write is only logged: the bundle is still good
// for this request, and just later reads will not find it.
read::model::Data UlvoCatalog::PatchAndStoreBundle(const std::string& layer_group,
                                                   const geo::TileKey& source_bundle_root,
                                                   const read::model::Data& source_bundle,
                                                   const PartitionRecord& target_record,
                                                   const read::model::Data& patch) {
  const std::string vkn = GetVkn().ToString();
  const auto root = static_cast<unsigned long long>(source_bundle_root.ToQuadKey64());
  // The data handle is part of the cache key below, so without it the bundle could not be stored
  // where a plain download would put it.
  if (target_record.GetDataHandle().empty()) {
    TESK_LOG_WARNING(kUlvoCatalogPatchDownloadsLogTag,
                     "PatchAndStoreBundle issue, metadata is not valid, vkn='%s', layer_group=%s, "
                     "source_bundle_root=%llu",
                     vkn.c_str(), layer_group.c_str(), root);
    return nullptr;
  }
  const BundlePatcherPtr patcher = GetBundlePatcher(layer_group);
  if (!patcher) {
    TESK_LOG_WARNING(kUlvoCatalogPatchDownloadsLogTag,
                     "PatchAndStoreBundle can't be executed, bundle patcher is not initialized for layer group, "
                     "vkn='%s', layer_group=%s, source_bundle_root=%llu",
                     vkn.c_str(), layer_group.c_str(), root);
    return nullptr;
  }
  const read::model::Partition metadata = DownloadedBlobCheck::MetadataOf(target_record);
  std::shared_ptr<::quellan::decoder::BundlePatcher::Bytes> patched;
  // The order of the tests matters, since `patch` is dereferenced in the call and must be known to
  // be set by then. The output pointer is checked as well, so a patcher that reports success
  // without data counts as a failure.
  if (!source_bundle || !patch || !patcher->Patch(source_bundle_root, source_bundle, *patch, metadata, patched) ||
      !patched) {
    // Only a missing input or a failed patch run counts here. The earlier returns, for lack of a
    // data handle or a patcher, leave the statistics alone.
    RecordStatistic(NetworkStatisticsRecorder::kFailedPatch, 1);
    TESK_LOG_WARNING(kUlvoCatalogPatchDownloadsLogTag,
                     "Failed to patch, vkn='%s', version=%lld, layer_group=%s, source_bundle_root=%llu", vkn.c_str(),
                     static_cast<long long>(GetVersion()), layer_group.c_str(), root);
    return nullptr;
  }
  RecordStatistic(NetworkStatisticsRecorder::kPatchedBundle, 1);
  const client::TeskClientSettings& settings = GetClientSettings();
  // The key a plain download of the target bundle is stored under, so later
  // reads find the patched bundle like a downloaded one.
  const std::string key = cache::KeyGenerator::CreateDataHandleKey(vkn, layer_group, target_record.GetDataHandle());
  const auto expiry = static_cast<std::int64_t>(settings.default_cache_expiration.count());
  if (!settings.cache || !settings.cache->Put(key, patched, expiry)) {
    TESK_LOG_WARNING(kUlvoCatalogPatchDownloadsLogTag,
                     "PatchAndStoreBundle issue, failed to store the patched bundle, vkn='%s', layer_group=%s, "
                     "source_bundle_root=%llu",
                     vkn.c_str(), layer_group.c_str(), root);
  }
  return patched;
}

// Works through the outcomes of a prefetch patch job in one chain: missing downloads, missing
// source data, a source bundle of another root, and the actual patching. Only a stored patch
// result finishes the job here. Every other branch logs its reason and reaches
// DownloadBundleForPrefetch at the end.
void UlvoCatalog::OnBundlePatchDataDownloaded(std::shared_ptr<UlvoCatalogPrefetchContext> prefetch_context,
                                              const geo::TileKey& bundle_root,
                                              read::PartitionsResponse metadata_response,
                                              read::DataResponse patch_response, const JoinedPatchJob& owner) {
  // The traffic is summed up front because it was spent whether or not the patch works, and it
  // goes into the final answer on both roads.
  const client::NetworkStatistics statistics = metadata_response.GetPayload() + patch_response.GetPayload();
  const std::string& layer_group = prefetch_context->GetLayerGroup();
  const std::string vkn = GetVkn().ToString();
  const auto bundle = static_cast<unsigned long long>(bundle_root.ToQuadKey64());
  const bool has_metadata =
      metadata_response.IsSuccessful() && !metadata_response.GetResult().GetPartitions().empty();
  const std::shared_ptr<UlvoCatalog> source = GetSourceCatalog();
  // `data` is declared inside the condition of the second branch and stays in scope for the
  // branches after it, so the source bundle is read once, and only if both downloads succeeded. A
  // missing source catalog is turned into a kNotReady response to take the same path as a failed
  // read.
  if (!has_metadata || !patch_response.IsSuccessful()) {
    const std::string metadata_error =
        metadata_response.IsSuccessful() ? std::string("None") : PrintError(metadata_response.GetError());
    const std::string patch_error =
        patch_response.IsSuccessful() ? std::string("None") : PrintError(patch_response.GetError());
    TESK_LOG_WARNING(kUlvoCatalogPatchDownloadsLogTag,
                     "OnBundlePatchDataDownloaded issue, dependency failed, vkn='%s', layer_group=%s, "
                     "metadata_error=%s, patch_error=%s, bundle=%llu",
                     vkn.c_str(), layer_group.c_str(), metadata_error.c_str(), patch_error.c_str(), bundle);
  } else if (auto data = source ? source->GetAggregatedDataSync(layer_group, bundle_root)
                                : client::ApiResponse<read::AggregatedDataResult, Error>(Error::kNotReady);
             !data.IsSuccessful() || !data.GetResult().GetData()) {
    TESK_LOG_WARNING(kUlvoCatalogPatchDownloadsLogTag,
                     "OnBundlePatchDataDownloaded issue, no source data found, vkn='%s', layer_group=%s, "
                     "bundle=%llu",
                     vkn.c_str(), layer_group.c_str(), bundle);
  } else if (data.GetResult().GetTile() != bundle_root) {
    TESK_LOG_WARNING(kUlvoCatalogPatchDownloadsLogTag,
                     "OnBundlePatchDataDownloaded patching is not possible, rebundling is not supported, vkn='%s', "
                     "layer_group=%s, bundle=%llu, source_bundle_root=%llu",
                     vkn.c_str(), layer_group.c_str(), bundle,
                     static_cast<unsigned long long>(data.GetResult().GetTile().ToQuadKey64()));
  } else {
    read::model::Partition first = metadata_response.GetResult().GetPartitions().front();
    const PartitionRecord record(std::move(first));
    read::model::Data patched =
        PatchAndStoreBundle(layer_group, bundle_root, data.GetResult().GetData(), record, patch_response.GetResult());
    if (patched) {
      read::AggregatedDataResult result;
      result.SetTile(bundle_root);
      result.SetData(std::move(patched));
      FinishPatchJob(bundle_root, owner, read::AggregatedDataResponse(std::move(result), statistics));
      return;
    }
    TESK_LOG_WARNING(kUlvoCatalogPatchDownloadsLogTag,
                     "OnBundlePatchDataDownloaded issue, patching failed, vkn='%s', layer_group=%s, bundle=%llu",
                     vkn.c_str(), layer_group.c_str(), bundle);
    // Counts only bundles whose patch was really tried; missing downloads or missing source data
    // do not add to it.
    prefetch_context->IncrementFailedPatches();
  }
  DownloadBundleForPrefetch(std::move(prefetch_context), bundle_root, statistics, owner);
}

// Loads the whole bundle after patching fell through and finishes the same job, so everyone who
// joined it gets the downloaded bundle. It runs under the job's context, so a cancel of the job
// stops this download too.
void UlvoCatalog::DownloadBundleForPrefetch(std::shared_ptr<UlvoCatalogPrefetchContext> prefetch_context,
                                            const geo::TileKey& bundle_root, client::NetworkStatistics statistics,
                                            const JoinedPatchJob& owner) {
  const std::string layer_group = prefetch_context->GetLayerGroup();
  GetAggregatedDataPlain(layer_group, bundle_root, client::OnlineIfNotFound, owner.work->GetContext(),
                         [this, bundle_root, statistics, owner](read::AggregatedDataResponse response) {
                           // Adds the traffic of the patch attempt to that of the download, also
                           // on failure. With 2 KB of metadata, a 30 KB patch and a 400 KB bundle,
                           // the job reports 432 KB.
                           const client::NetworkStatistics traffic = statistics + response.GetPayload();
                           FinishPatchJob(bundle_root, owner,
                                          response.IsSuccessful()
                                              ? read::AggregatedDataResponse(response.MoveResult(), traffic)
                                              : read::AggregatedDataResponse(response.GetError(), traffic));
                         });
}

// Puts each bundle into exactly one of three lists, which the total in ParallelPrefetch relies on.
// For a bundle B: no required source or B already cached makes it non-patchable; a requirement of
// just {B} with B in the source cache makes it patchable; anything else, such as {A}, {A, B} or an
// uncached source, makes it a candidate.
UlvoCatalog::BundleClassification UlvoCatalog::ClassifyBundlesForPatching(const std::string& layer_group,
                                                                          const std::vector<geo::TileKey>& bundles,
                                                                          const PatchIndex& patch_index) {
  BundleClassification lists;
  // Any list may end up with all the bundles, so each reserves the full size to avoid growing in
  // the loop. The shrink requests at the end give the unused room back, as the lists live on in
  // the prefetch.
  lists.bundles_with_patches.reserve(bundles.size());
  lists.non_patchable_bundles.reserve(bundles.size());
  lists.patch_candidates.reserve(bundles.size());
  const std::shared_ptr<UlvoCatalog> source = GetSourceCatalog();
  for (const geo::TileKey& bundle : bundles) {
    const std::vector<geo::TileKey> required = patch_index.GetRequiredSourceBundles(bundle);
    if (required.empty() || IsTileCached(layer_group, bundle)) {
      lists.non_patchable_bundles.push_back(bundle);
    } else if (required.size() == 1 && required.front() == bundle && source &&
               source->IsTileCached(layer_group, bundle)) {
      lists.bundles_with_patches.push_back(bundle);
    } else {
      lists.patch_candidates.push_back(bundle);
    }
  }
  lists.bundles_with_patches.shrink_to_fit();
  lists.non_patchable_bundles.shrink_to_fit();
  lists.patch_candidates.shrink_to_fit();
  return lists;
}

// Registers the prefetch, fetches the layer group's patch index and lets FetchPatchIndex choose
// the road. The request and the callbacks are captured by value because the index may arrive after
// this method has returned.
void UlvoCatalog::PrefetchTilesWithPatching(const PrefetchRequest& request, client::CancellationContext context,
                                            Callback<read::PrefetchTilesResponse> callback,
                                            Callback<read::PrefetchStatus> status_callback) {
  GetPendingContexts().Add(
      std::move(context),
      [this, request, status_callback = std::move(status_callback)](
          client::CancellationContext request_context, Callback<read::PrefetchTilesResponse> completion) {
        // The fetcher is taken inside the task, not before it, so the decision rests on the
        // patching state at the time the task runs.
        const std::shared_ptr<BinaryPatchFetcher> fetcher = GetReadyPatchFetcher();
        if (!fetcher) {
          // Set-up was started again meanwhile: no patched road now.
          PrefetchTilesPlain(request, std::move(request_context), std::move(completion), status_callback);
          return;
        }
        fetcher->GetPatchIndex(
            request.layer_group, request_context,
            [this, request, request_context, completion, status_callback](PatchIndexResponse response) {
              FetchPatchIndex(std::move(response), request, completion, status_callback, request_context);
            });
      },
      std::move(callback), client::OnlineIfNotFound);
}

// Takes the arrived index and starts the patched prefetch if at least one bundle can be patched. A
// failed request, an unusable index and an empty patch list all fall back to the plain prefetch of
// the complete request, so the index can never make a prefetch fail.
void UlvoCatalog::FetchPatchIndex(PatchIndexResponse response, const PrefetchRequest& request,
                                  Callback<read::PrefetchTilesResponse> callback,
                                  Callback<read::PrefetchStatus> status_callback, client::CancellationContext context) {
  const std::string vkn = GetVkn().ToString();
  const std::string text = PrefetchRequestToString(request);
  if (!response.IsSuccessful()) {
    TESK_LOG_WARNING(kUlvoCatalogPatchDownloadsLogTag,
                     "FetchPatchIndex request failed, falling back to prefetch without patching, error=%s, "
                     "vkn='%s', request=%s",
                     PrintError(response.GetError()).c_str(), vkn.c_str(), text.c_str());
  } else if (!response.GetResult() || !response.GetResult()->IsValid()) {
    TESK_LOG_WARNING(kUlvoCatalogPatchDownloadsLogTag,
                     "FetchPatchIndex request failed, index not valid, falling back to prefetch without patching, "
                     "vkn='%s', request=%s",
                     vkn.c_str(), text.c_str());
  } else {
    BundleClassification lists =
        ClassifyBundlesForPatching(request.layer_group, request.tile_keys, *response.GetResult());
    // Patch candidates alone do not justify the patched road, as ParallelPrefetch downloads them
    // whole anyway.
    if (!lists.bundles_with_patches.empty()) {
      ParallelPrefetch(std::move(lists.bundles_with_patches), std::move(lists.non_patchable_bundles),
                       std::move(lists.patch_candidates), request.layer_group, request.priority,
                       std::move(callback), std::move(status_callback), std::move(context));
      return;
    }
    TESK_LOG_DEBUG(kUlvoCatalogPatchDownloadsLogTag,
                   "FetchPatchIndex slice result is empty, falling back to prefetch without patching, vkn='%s', "
                   "request=%s",
                   vkn.c_str(), text.c_str());
  }
  PrefetchTilesPlain(request, std::move(context), std::move(callback), std::move(status_callback));
}

}  // namespace tesk::quellan::datastore
