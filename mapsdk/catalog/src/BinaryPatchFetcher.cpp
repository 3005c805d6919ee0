/*
 * Downloads patch indexes, one per layer group, and uses them to decide which patch data to
 * request from the patch catalog. A downloaded index is parsed and kept in a map behind a
 * reader-writer lock, where later requests for the group find it. Bundle, partition and stream
 * requests load a missing index themselves and go on when it arrives; GetPatch and the two
 * synchronous queries use only what is already stored. Answers arrive through callbacks that refer
 * back to this object, so destruction has to wait for outstanding work.
 */
#include "mapsdk/catalog/BinaryPatchFetcher.h"

#include <optional>
#include <utility>

#include "mapsdk/catalog/LayerGroupsCollector.h"
#include "mapsdk/datastore/common/CancellationLinks.h"
#include "platform/core/log/Log.h"
#include "platform/core/thread/Atomic.h"

namespace tesk::quellan::datastore {
namespace {

namespace read = dataservice::read;
using PatchCollector = LayerGroupsCollector<BinaryPatchFetcher::PatchIndexPtr, client::ApiError>;

constexpr const char* kFetcherLogTag = "BinaryPatchFetcher";

client::ApiError PreconditionFailed(const char* message) {
  return client::ApiError(client::ErrorCode::kPreconditionFailed, message);
}

unsigned long long QuadKey(const geo::TileKey& tile) {
  return static_cast<unsigned long long>(tile.ToQuadKey64());
}

}  // namespace

BinaryPatchFetcher::BinaryPatchFetcher(client::TeskClientSettings client_settings, const std::string& patch_vkn,
                                       std::int64_t patch_version, std::int32_t version_difference)
    : patch_catalog_(std::make_unique<PatchCatalog>(patch_vkn, patch_version,
                                                    static_cast<std::uint32_t>(version_difference),
                                                    std::move(client_settings))) {}

// The registered operations end first: their completions may still use the index map and, for
// background loads, the set of running loads with its mutex.
BinaryPatchFetcher::~BinaryPatchFetcher() {
  pending_contexts_.CancelAllAndWait();
  // Reads the owner started without registering here answer into this
  // object: let them end while the index store and the merger still exist.
  patch_catalog_->CancelPendingRequestsAndWait();
}

// Returns a shared pointer copied under the lock, so the caller can go on using the index after
// the lock is released. A null answer means that nothing is stored for the group; a stored index
// may still be invalid.
BinaryPatchFetcher::PatchIndexPtr BinaryPatchFetcher::FindIndex(const std::string& layer_group) const {
  std::shared_lock<std::shared_mutex> lock(indexes_lock_);
  const auto it = indexes_.find(layer_group);
  return it == indexes_.end() ? nullptr : it->second;
}

// A stored index is answered at once on the calling thread, with empty statistics and without
// using the context. The call does not register itself with the pending contexts; WithValidIndex
// and LoadIndexInBackground do that around it.
void BinaryPatchFetcher::GetPatchIndex(const std::string& layer_group, client::CancellationContext context,
                                       Callback<PatchIndexResponse> callback) {
  if (auto index = FindIndex(layer_group)) {
    callback(PatchIndexResponse(std::move(index), client::NetworkStatistics()));
    return;
  }
  patch_catalog_->GetPatchIndex(layer_group, std::move(context),
                                [this, layer_group, callback = std::move(callback)](DataResponse response) {
                                  OnIndexDownloaded(std::move(response), layer_group, callback);
                                });
}

// Turns the raw download into a stored index and answers the caller. A failed or empty response
// stores nothing, so a later request for the group downloads again.
void BinaryPatchFetcher::OnIndexDownloaded(DataResponse response, const std::string& layer_group,
                                           const Callback<PatchIndexResponse>& callback) {
  const std::string catalog = patch_catalog_->GetVkn().ToString();
  const long long version = patch_catalog_->GetVersion();
  if (!response.IsSuccessful()) {
    TESK_LOG_WARNING(kFetcherLogTag,
                     "OnIndexDownloaded issue, the request failed, error='%s', catalog='%s', version=%lld, "
                     "layer_group='%s'",
                     client::ErrorLogText(response.GetError()).c_str(), catalog.c_str(), version, layer_group.c_str());
    // The response's payload holds the network statistics; they are passed on with errors too, so
    // that traffic spent on a failed request is still reported.
    callback(PatchIndexResponse(response.GetError(), response.GetPayload()));
    return;
  }
  const auto& data = response.GetResult();
  if (!data || data->empty()) {
    TESK_LOG_WARNING(kFetcherLogTag, "OnIndexDownloaded issue, the result is empty, catalog='%s', version=%lld, "
                     "layer_group='%s'",
                     catalog.c_str(), version, layer_group.c_str());
    callback(PatchIndexResponse(PreconditionFailed("Precondition failed"), response.GetPayload()));
    return;
  }
  auto merged = index_merger_.Run(layer_group, [&]() -> std::pair<PatchIndexPtr, Error> {
    // Another download of the group may have been parsed meanwhile: every
    // caller then shares that one index.
    if (auto stored = FindIndex(layer_group)) {
      return {std::move(stored), Error::kNone};
    }
    auto index = std::make_shared<const PatchIndex>(data);
    // An index that does not parse is logged, yet stored and answered as a success. The group is
    // then not downloaded again, and whoever receives the index has to check IsValid before
    // relying on it.
    if (!index->IsValid()) {
      TESK_LOG_ERROR(kFetcherLogTag,
                     "OnIndexDownloaded issue, failed to parse the index response, catalog='%s', version=%lld, "
                     "layer_group='%s'",
                     catalog.c_str(), version, layer_group.c_str());
    }
    // Taken only after parsing, so that readers of other groups are not held up by the parse.
    // FindIndex above has already released its shared lock; taking this one while still holding
    // that one would deadlock.
    std::unique_lock<std::shared_mutex> lock(indexes_lock_);
    indexes_[layer_group] = index;
    return {std::move(index), Error::kNone};
  });
  callback(PatchIndexResponse(std::move(merged.first), response.GetPayload()));
}

// Fetches one patch by its data handle. Unlike GetBundlePatch it does not download a missing
// index: the group's index must have been loaded before, otherwise the answer is
// kPreconditionFailed.
void BinaryPatchFetcher::GetPatch(const std::string& layer_group, const std::string& data_handle,
                                  client::CancellationContext context, Callback<DataResponse> callback) {
  const auto index = FindIndex(layer_group);
  if (!index) {
    TESK_LOG_WARNING(kFetcherLogTag,
                     "GetPatch issue, failed to find patch index, catalog='%s', version=%lld, layer_group='%s'",
                     patch_catalog_->GetVkn().ToString().c_str(), static_cast<long long>(patch_catalog_->GetVersion()),
                     layer_group.c_str());
    callback(DataResponse(PreconditionFailed("Patch index not found in cache"), client::NetworkStatistics()));
    return;
  }
  if (!index->IsValid()) {
    callback(DataResponse(PreconditionFailed("Invalid patch index"), client::NetworkStatistics()));
    return;
  }
  // The layer id is copied out of the index here, so the request does not need the index to stay
  // alive.
  pending_contexts_.Add(
      std::move(context),
      [this, layer = index->GetPatchLayerId(), data_handle](client::CancellationContext request,
                                                             Callback<DataResponse> completion) {
        patch_catalog_->GetPatchData(layer, data_handle, std::move(request), std::move(completion));
      },
      std::move(callback));
}

// Common path of the requests that need a usable index: registers the operation, gets the index
// from the map or the network, and runs `work` only when the index is valid. Otherwise
// `completion` receives the load's error or kPreconditionFailed, and `work` is not called. Once
// called, `work` takes over the duty to answer `completion`.
template <typename Response, typename Work>
void BinaryPatchFetcher::WithValidIndex(const std::string& layer_group, client::CancellationContext context,
                                        Callback<Response> callback, Work work) {
  pending_contexts_.Add(
      std::move(context),
      [this, layer_group, work = std::move(work)](client::CancellationContext request,
                                                  Callback<Response> completion) mutable {
        // The same request context serves the index load and then the work, so that a cancellation
        // can reach the operation in either step. It is copied here because the callback still
        // needs it afterwards.
        GetPatchIndex(layer_group, request,
                      [request, completion, work = std::move(work)](PatchIndexResponse answer) mutable {
                        if (!answer.IsSuccessful()) {
                          completion(Response(answer.GetError(), answer.GetPayload()));
                        } else if (!answer.GetResult()->IsValid()) {
                          completion(Response(PreconditionFailed("Invalid patch index"), answer.GetPayload()));
                        } else {
                          work(answer.GetResult(), std::move(request), std::move(completion));
                        }
                      });
      },
      std::move(callback));
}

// `work` here is FetchPatch, so a bundle is looked up only in an index that has passed the
// validity check.
void BinaryPatchFetcher::GetBundlePatch(const std::string& layer_group, const geo::TileKey& bundle,
                                        client::CancellationContext context, Callback<DataResponse> callback) {
  WithValidIndex<DataResponse>(
      layer_group, std::move(context), std::move(callback),
      [this, bundle](const PatchIndexPtr& index, client::CancellationContext request,
                     Callback<DataResponse> completion) {
        FetchPatch(bundle, index, std::move(request), std::move(completion));
      });
}

// Expects a valid index. Here kNotFound means that there is no patch for this very bundle, while
// kPreconditionFailed means that a download succeeded but brought no data.
void BinaryPatchFetcher::FetchPatch(const geo::TileKey& bundle, const PatchIndexPtr& index,
                                    client::CancellationContext context, Callback<DataResponse> callback) {
  const std::string layer = index->GetPatchLayerId();
  const std::string catalog = patch_catalog_->GetVkn().ToString();
  const long long version = patch_catalog_->GetVersion();
  // Asking the index first saves a request for a bundle that has no patch; the statistics are
  // empty because nothing was sent.
  if (!index->ContainsPatch(bundle)) {
    TESK_LOG_WARNING(kFetcherLogTag,
                     "FetchPatch issue, failed to find a bundle patch for a bundle, catalog='%s', version=%lld, "
                     "patch_layer_id='%s', bundle=%llu",
                     catalog.c_str(), version, layer.c_str(), QuadKey(bundle));
    callback(DataResponse(client::ApiError(client::ErrorCode::kNotFound, "Resource not found"),
                          client::NetworkStatistics()));
    return;
  }
  // The callback captures copies of the names and the bundle instead of `this`, so it can log and
  // answer without touching the fetcher.
  patch_catalog_->GetAggregatedPatchData(
      layer, bundle, std::move(context),
      [bundle, layer, catalog, version, callback = std::move(callback)](read::AggregatedDataResponse response) {
        // OnPatchDownloaded.
        if (!response.IsSuccessful()) {
          TESK_LOG_WARNING(kFetcherLogTag,
                           "OnPatchDownloaded issue, the request failed, error='%s', catalog='%s', version=%lld, "
                           "patch_layer_id='%s', bundle=%llu",
                           client::ErrorLogText(response.GetError()).c_str(), catalog.c_str(), version, layer.c_str(),
                           QuadKey(bundle));
          callback(DataResponse(response.GetError(), response.GetPayload()));
          return;
        }
        const auto& data = response.GetResult().GetData();
        if (!data || data->empty()) {
          TESK_LOG_WARNING(kFetcherLogTag,
                           "OnPatchDownloaded issue, the result is empty, catalog='%s', version=%lld, "
                           "patch_layer_id='%s', bundle=%llu",
                           catalog.c_str(), version, layer.c_str(), QuadKey(bundle));
          callback(DataResponse(PreconditionFailed("Precondition failed"), response.GetPayload()));
          return;
        }
        // Aggregated data may be an ancestor's: that is another bundle's
        // patch, never this one's.
        if (response.GetResult().GetTile() != bundle) {
          TESK_LOG_WARNING(kFetcherLogTag,
                           "OnPatchDownloaded issue, the patch belongs to another tile, catalog='%s', version=%lld, "
                           "patch_layer_id='%s', bundle=%llu, tile=%llu",
                           catalog.c_str(), version, layer.c_str(), QuadKey(bundle),
                           QuadKey(response.GetResult().GetTile()));
          // Same error as for a bundle missing from the index, so callers handle both alike, but
          // with the statistics of the download that did take place.
          callback(DataResponse(client::ApiError(client::ErrorCode::kNotFound, "Resource not found"),
                                response.GetPayload()));
          return;
        }
        callback(DataResponse(data, response.GetPayload()));
      });
}

// The ids are moved into the work and wait there until the index has arrived; the index supplies
// the layer to query.
void BinaryPatchFetcher::GetPatchPartitions(const std::string& layer_group, std::vector<std::string> partition_ids,
                                            client::CancellationContext context,
                                            Callback<PartitionsResponse> callback) {
  WithValidIndex<PartitionsResponse>(
      layer_group, std::move(context), std::move(callback),
      [this, ids = std::move(partition_ids)](const PatchIndexPtr& index, client::CancellationContext request,
                                             Callback<PartitionsResponse> completion) {
        patch_catalog_->GetPatchPartitions(index->GetPatchLayerId(), ids, std::move(request), std::move(completion));
      });
}

// Partitions go to `partition_callback`, while `callback` receives only the final outcome. If the
// index cannot be used, no stream is started and `callback` gets the error.
void BinaryPatchFetcher::StreamPatchPartitions(const std::string& layer_group, PartitionCallback partition_callback,
                                               Callback<StreamResponse> callback,
                                               client::CancellationContext context) {
  WithValidIndex<StreamResponse>(
      layer_group, std::move(context), std::move(callback),
      [this, partition_callback = std::move(partition_callback)](const PatchIndexPtr& index,
                                                                 client::CancellationContext request,
                                                                 Callback<StreamResponse> completion) {
        // The catalog's answer is rewrapped into the response type used here, which needs
        // statistics; default ones are filled in.
        patch_catalog_->StreamPartitions(
            index->GetPatchLayerId(), partition_callback,
            [completion](Catalog::NoResultResponse answer) {
              if (answer.IsSuccessful()) {
                completion(StreamResponse(client::ApiNoResult(), client::NetworkStatistics()));
              } else {
                completion(StreamResponse(answer.GetError(), client::NetworkStatistics()));
              }
            },
            std::move(request));
      });
}

// Starts at most one background load per layer group at a time; a call for a group that is already
// loading returns without doing anything.
void BinaryPatchFetcher::LoadIndexInBackground(const std::string& layer_group) {
  {
    // The lock is released before the load is registered: the completion below locks the same
    // non-recursive mutex, and an index answered on this thread would deadlock if it were still
    // held.
    std::lock_guard<std::mutex> lock(background_mutex_);
    if (!background_loads_.insert(layer_group).second) {
      return;
    }
  }
  // Registered, so that the destructor cancels and waits for it.
  pending_contexts_.Add(
      client::CancellationContext(),
      [this, layer_group](client::CancellationContext request, Callback<PatchIndexResponse> completion) {
        GetPatchIndex(layer_group, std::move(request), std::move(completion));
      },
      [this, layer_group](PatchIndexResponse) {
        // The response itself is not needed, since a successful download has stored its index
        // before this runs. Erasing the name on failure as well lets the next query try again.
        std::lock_guard<std::mutex> lock(background_mutex_);
        background_loads_.erase(layer_group);
      });
}

// Answers without waiting. False means either that the index has no patch for the bundle or that
// the index is not stored yet; in the second case a load starts, and a later call may answer true.
bool BinaryPatchFetcher::ContainsPatch(const geo::TileKey& bundle, const std::string& layer_group) {
  if (const auto index = FindIndex(layer_group)) {
    return index->ContainsPatch(bundle);
  }
  LoadIndexInBackground(layer_group);
  return false;
}

// As with ContainsPatch, an empty list may only mean that the index is still being loaded, so it
// is no proof that the bundle needs no sources.
std::vector<geo::TileKey> BinaryPatchFetcher::GetRequiredSourceBundles(const geo::TileKey& bundle,
                                                                       const std::string& layer_group) {
  if (const auto index = FindIndex(layer_group)) {
    return index->GetRequiredSourceBundles(bundle);
  }
  LoadIndexInBackground(layer_group);
  return {};
}

// Loads several indexes in parallel and gathers the outcomes, one per distinct name, into a single
// answer. An empty list is refused up front, as no load would ever report to the collector.
void BinaryPatchFetcher::GetPatchIndexes(const std::vector<std::string>& layer_groups,
                                         client::CancellationContext context,
                                         Callback<PatchIndexesResponse> callback) {
  if (layer_groups.empty()) {
    TESK_LOG_WARNING(kFetcherLogTag, "GetPatchIndexes, layer groups list is empty, catalog='%s', version=%lld",
                     patch_catalog_->GetVkn().ToString().c_str(), static_cast<long long>(patch_catalog_->GetVersion()));
    callback(PatchIndexesResponse(PreconditionFailed("Precondition failed")));
    return;
  }
  // Each name once: the collector completes on distinct names.
  std::vector<std::string> names;
  // For "a", "b", "a" the names become "a", "b" and the collector expects 2 answers. Expecting 3
  // would leave it waiting for a third name that never comes.
  std::set<std::string> seen;
  for (const auto& name : layer_groups) {
    if (seen.insert(name).second) {
      names.push_back(name);
    }
  }
  // Shared by the callbacks, which keep it alive after this method returns. The Atomic wrapper
  // serialises their access, since downloads may answer on different threads.
  auto collector = std::make_shared<thread::Atomic<PatchCollector>>(PatchCollector::Results(), names.size(),
                                                                    std::move(callback));
  // Each name gets its own child context made from the caller's. `name = name` makes a copy for
  // the callback, because C++17 lambdas cannot capture a structured binding directly.
  for (auto& [name, child] : MakeChildCancellationContexts(std::move(context), names)) {
    GetPatchIndex(name, std::move(child), [collector, name = name](PatchIndexResponse answer) {
      collector->Locked([&](PatchCollector& c) {
        if (answer.IsSuccessful()) {
          c.Add(name, answer.GetResult(), std::nullopt);
        } else {
          // A failed group is added too, with a null index and its error, so that it counts
          // towards the expected number of names.
          c.Add(name, nullptr, answer.GetError());
        }
      });
    });
  }
}

}  // namespace tesk::quellan::datastore
