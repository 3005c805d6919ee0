/*
 * Brings one bundle of a layer group into the cache as a partition, by applying a binary patch to
 * the source catalog's copy where that is possible and by downloading it whole otherwise. The
 * bundle's metadata is written first, and the caller's callback is wrapped so that a failure can
 * undo that write. Control then moves through callbacks, from patch index to patch to patching,
 * and a step that cannot go on hands the callback and context to the whole download. Statistics of
 * a fetched patch travel along, so a late fallback still reports them.
 */
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mapsdk/catalog/DownloadedBlobCheck.h"
#include "mapsdk/catalog/UlvoCatalog.h"
#include "mapsdk/datastore/common/NetworkStatisticsRecorder.h"
#include "mapsdk/datastore/common/ToDataStoreError.h"
#include "platform/cache/KeyGenerator.h"
#include "platform/core/log/Log.h"

namespace tesk::quellan::datastore {
namespace {

namespace read = dataservice::read;

constexpr char kUlvoCatalogBundlePrefetchLogTag[] = "UlvoCatalog";

// Maps the client error code to the datastore error and gives that error's name, for the log lines
// below; the message of the client error is not part of it.
std::string ApiErrorName(const client::ApiError& error) {
  return ErrorToString(ToDataStoreError(error.GetErrorCode()));
}

// The partition metadata written before a bundle is fetched claims that the
// partition is in the cache. When the bundle does not arrive and its data is
// not in the cache from before, the claim is taken back, so that offline
// reads and cached-partition checks never find metadata without data.
Catalog::Callback<read::DataResponse> TakeBackMetadataOnFailure(std::shared_ptr<cache::KeyValueCache> cache,
                                                       std::string metadata_key, std::string data_key,
                                                       Catalog::Callback<read::DataResponse> callback) {
  // The returned callback owns the cache pointer and both keys, because the request may finish
  // after the prefetch call has returned.
  return [cache = std::move(cache), metadata_key = std::move(metadata_key), data_key = std::move(data_key),
          callback = std::move(callback)](read::DataResponse response) {
    // Data left in the cache by an earlier read keeps the metadata true even though this request
    // failed, so only the absence of the data leads to the delete. The delete comes before the
    // callback, so that the caller already finds the corrected cache.
    if (!response.IsSuccessful() && cache && !cache->Contains(data_key)) {
      cache->Delete(metadata_key);
    }
    callback(std::move(response));
  };
}

// A bundle downloaded whole is kept only when it matches the crc or checksum
// of its record; one that does not is removed from the cache again and fails
// the download.
read::DataResponse CheckedBundle(const DownloadedBlobCheck& check, const PartitionRecord& bundle,
                                 read::DataResponse response) {
  // A failed response has no bundle to compare and keeps its own error.
  if (!response.IsSuccessful()) {
    return response;
  }
  // An empty result means that the bundle matches. On a mismatch the payload is carried into the
  // failed response, so that the statistics of the rejected download are still reported.
  if (auto mismatch = check.Check(response.GetResult(), DownloadedBlobCheck::MetadataOf(bundle))) {
    return read::DataResponse(std::move(*mismatch), response.GetPayload());
  }
  return response;
}

}  // namespace

// The patched path needs a patch record, the state kReady, a bundle patcher for the layer group
// and a fetcher; if one of them is absent, the bundle is downloaded whole. For example, kReady
// with an empty patch leaves fetcher null, and the download runs with count_item true. Being
// offline and failing to write the metadata are answered before this method returns.
void UlvoCatalog::PrefetchBundleAsPartition(const std::string& layer_group, const PartitionRecord& bundle,
                                            std::optional<PartitionRecord> patch,
                                            client::CancellationContext context,
                                            Callback<read::DataResponse> callback) {
  if (!IsOnline()) {
    TESK_LOG_WARNING(kUlvoCatalogBundlePrefetchLogTag, "PrefetchBundleAsPartition not allowed in offline mode");
    callback(read::DataResponse(client::ApiError(client::ErrorCode::kOffline, "Offline"), client::NetworkStatistics{}));
    return;
  }
  const std::string vkn = GetVkn().ToString();
  std::shared_ptr<cache::KeyValueCache> cache = GetClientSettings().cache;
  // Without a cache there is no metadata to write or to take back, so the callback stays
  // unwrapped.
  if (cache) {
    // The metadata key includes the catalog version, while the data key below is built from the
    // data handle without a version.
    std::string metadata_key = cache::KeyGenerator::CreatePartitionKey(
        vkn, layer_group, bundle.GetPartition(), std::optional<std::int64_t>(GetVersion()));
    const auto written = cache->Write(metadata_key, bundle.ToJson(), cache::KeyValueCache::kDefaultExpiry);
    // A failed write ends the prefetch with the cache's error. The callback is not wrapped yet, so
    // nothing is deleted on this path.
    if (!written.IsSuccessful()) {
      callback(read::DataResponse(written.GetError(), client::NetworkStatistics{}));
      return;
    }
    std::string data_key = cache::KeyGenerator::CreateDataHandleKey(vkn, layer_group, bundle.GetDataHandle());
    // From here on both the patched and the downloaded path answer through the wrapped callback,
    // so neither has to undo the metadata itself.
    callback = TakeBackMetadataOnFailure(std::move(cache), std::move(metadata_key), std::move(data_key),
                                         std::move(callback));
  }

  // The patch fetcher exists only from kReady: while set-up runs the bundle
  // is downloaded, and counted as an item like every download of a catalog
  // that patches.
  const PatchingState state = GetPatchingState();
  std::shared_ptr<BinaryPatchFetcher> fetcher;
  if (state == PatchingState::kReady && patch && GetBundlePatcher(layer_group)) {
    fetcher = GetBinaryPatchFetcher();
  }
  if (fetcher) {
    // The task works with the request_context and completion it is handed, not with the caller's
    // own context and callback, which are moved into Add. The later steps therefore have to answer
    // through completion.
    GetPendingContexts().Add(
        std::move(context),
        [this, fetcher, layer_group, bundle, patch = *patch](client::CancellationContext request_context,
                                                              Callback<read::DataResponse> completion) {
          fetcher->GetPatchIndex(
              layer_group, request_context,
              [this, layer_group, bundle, patch, request_context,
               completion = std::move(completion)](PatchIndexResponse response) {
                PrefetchBundleAsPartition_OnIndexFetched(layer_group, bundle, patch, std::move(response), completion,
                                                         request_context);
              });
        },
        std::move(callback), client::OnlineIfNotFound);
    return;
  }
  // This uses the state read above instead of asking again, so that the choice of path and the
  // counting agree even if set-up finishes in between.
  const bool count_item = state != PatchingState::kNotStarted;
  DownloadedBlobCheck check(GetVkn(), layer_group, GetClientSettings().cache);
  GetPartitionData(layer_group, DownloadedBlobCheck::MetadataOf(bundle), client::OnlineIfNotFound,
                   std::move(context),
                   [count_item, check, bundle, callback = std::move(callback)](read::DataResponse answer) {
                     // The check runs before the counting, so a bundle that does not match its
                     // record is answered as a failure and is not counted as received.
                     read::DataResponse response = CheckedBundle(check, bundle, std::move(answer));
                     if (count_item && response.IsSuccessful()) {
                       RecordStatistic(NetworkStatisticsRecorder::kReceivedItem, 1);
                     }
                     callback(std::move(response));
                   });
}

// Decides whether the bundle can be patched, now that the patch index has been answered. The
// target must need exactly one source bundle, the one at its own tile, and the source catalog must
// have it cached. For a target T, the sources {T} lead to the patch request, while {T, U} lead to
// the whole download even when both are cached.
void UlvoCatalog::PrefetchBundleAsPartition_OnIndexFetched(const std::string& layer_group,
                                                           const PartitionRecord& bundle,
                                                           const PartitionRecord& patch,
                                                           PatchIndexResponse response,
                                                           Callback<read::DataResponse> callback,
                                                           client::CancellationContext context) {
  const std::string vkn = GetVkn().ToString();
  const auto version = static_cast<long long>(GetVersion());
  if (!response.IsSuccessful()) {
    TESK_LOG_DEBUG(kUlvoCatalogBundlePrefetchLogTag,
                   "PrefetchBundleAsPartition_OnIndexFetched issue, index request failed with error, fallback to "
                   "normal download, vkn='%s', target_version=%lld, layer_group='%s', error='%s'",
                   vkn.c_str(), version, layer_group.c_str(), ApiErrorName(response.GetError()).c_str());
    // No patch has been requested yet, so the download starts from empty statistics.
    DownloadBundleAsPartition(layer_group, bundle, std::move(callback), std::move(context), {});
    return;
  }
  const BinaryPatchFetcher::PatchIndexPtr& index = response.GetResult();
  // A successful response can still hold a null or invalid index; null is tested first because
  // IsValid needs an object.
  if (!index || !index->IsValid()) {
    TESK_LOG_DEBUG(kUlvoCatalogBundlePrefetchLogTag,
                   "PrefetchBundleAsPartition_OnIndexFetched issue, index is not valid, fallback to normal download, "
                   "vkn='%s', target_version=%lld, layer_group='%s'",
                   vkn.c_str(), version, layer_group.c_str());
    DownloadBundleAsPartition(layer_group, bundle, std::move(callback), std::move(context), {});
    return;
  }
  const geo::TileKey target = geo::TileKey::FromTileId(bundle.GetPartition());
  std::vector<geo::TileKey> sources = index->GetRequiredSourceBundles(target);
  const std::shared_ptr<UlvoCatalog> source_catalog = GetSourceCatalog();
  // Starts as true when there is a source catalog and turns false at the first source that is not
  // cached, which also ends the loop. An empty source list leaves it true; the size test below
  // turns that case away.
  bool cached = source_catalog != nullptr;
  for (const geo::TileKey& source : sources) {
    if (!cached) {
      break;
    }
    // A source counts as cached when it is found by partition id or by tile. The read after the
    // patch has arrived tries the same two ways, so the two places must stay in step.
    cached = source_catalog->IsPartitionCached(layer_group, source.ToTileId()) ||
             source_catalog->IsTileCached(layer_group, source);
  }
  std::shared_ptr<BinaryPatchFetcher> fetcher;
  // The size is tested before front(), which must not be called on an empty vector. The fetcher is
  // asked for again here and may be null, which leads to the same fallback as an unsuitable source
  // list.
  if (cached && sources.size() == 1 && sources.front() == target) {
    fetcher = GetBinaryPatchFetcher();
  }
  if (!fetcher) {
    TESK_LOG_DEBUG(kUlvoCatalogBundlePrefetchLogTag,
                   "PrefetchBundleAsPartition_OnIndexFetched issue, bundle could not be patched, fallback to normal "
                   "download, vkn='%s', target_version=%lld, layer_group='%s', dependencies_count=%llu, "
                   "target_bundle=%s",
                   vkn.c_str(), version, layer_group.c_str(), static_cast<unsigned long long>(sources.size()),
                   target.ToTileId().c_str());
    DownloadBundleAsPartition(layer_group, bundle, std::move(callback), std::move(context), {});
    return;
  }
  // The lambda is mutable so that the captured sources, callback and context can really be moved
  // on; in a const lambda these moves would turn into copies.
  fetcher->GetPatch(layer_group, patch.GetDataHandle(), context,
                    [this, layer_group, bundle, sources = std::move(sources), context,
                     callback = std::move(callback)](read::DataResponse patch_response) mutable {
                      PrefetchBundleAsPartition_OnPatchFetched(layer_group, bundle, std::move(sources),
                                                               std::move(patch_response), std::move(callback),
                                                               std::move(context));
                    });
}

// Reads the source bundle, applies the patch and answers with the result. A failed patch request,
// an unreadable source and failed patching all end in the whole download, so the caller sees an
// error only if that download fails too.
void UlvoCatalog::PrefetchBundleAsPartition_OnPatchFetched(const std::string& layer_group,
                                                           const PartitionRecord& bundle,
                                                           std::vector<geo::TileKey> required_sources,
                                                           read::DataResponse patch_response,
                                                           Callback<read::DataResponse> callback,
                                                           client::CancellationContext context) {
  const std::string vkn = GetVkn().ToString();
  const auto version = static_cast<long long>(GetVersion());
  // Taken before the response is examined, because the patch request's statistics count whether it
  // succeeded or not.
  const client::NetworkStatistics statistics = patch_response.GetPayload();
  if (!patch_response.IsSuccessful()) {
    TESK_LOG_DEBUG(kUlvoCatalogBundlePrefetchLogTag,
                   "PrefetchBundleAsPartition_OnPatchFetched issue, patch request failed with error, fallback to "
                   "normal download, vkn='%s', target_version=%lld, layer_group='%s', error='%s'",
                   vkn.c_str(), version, layer_group.c_str(), ApiErrorName(patch_response.GetError()).c_str());
    DownloadBundleAsPartition(layer_group, bundle, std::move(callback), std::move(context), statistics);
    return;
  }
  // The source catalog is offline: both reads look at the cache only.
  read::model::Data source;
  const std::shared_ptr<UlvoCatalog> source_catalog = GetSourceCatalog();
  // Only the first source is read, which is enough because the previous step lets through just a
  // single source equal to the target.
  if (source_catalog && !required_sources.empty()) {
    const geo::TileKey& first = required_sources.front();
    auto by_id = source_catalog->GetDataSync(layer_group, first.ToTileId(), std::nullopt);
    if (by_id.IsSuccessful()) {
      source = by_id.GetResult();
    } else {
      auto by_tile = source_catalog->GetAggregatedDataSync(layer_group, first);
      if (by_tile.IsSuccessful()) {
        source = by_tile.GetResult().GetData();
      }
    }
  }
  // The source was cached when the index was examined, but the patch request lies in between, so
  // its presence has to be tested again here.
  if (!source) {
    TESK_LOG_DEBUG(kUlvoCatalogBundlePrefetchLogTag,
                   "PrefetchBundleAsPartition_OnPatchFetched issue, source bundles are not found, fallback to normal "
                   "download, vkn='%s', target_version=%lld, layer_group='%s'",
                   vkn.c_str(), version, layer_group.c_str());
    DownloadBundleAsPartition(layer_group, bundle, std::move(callback), std::move(context), statistics);
    return;
  }
  const geo::TileKey target = geo::TileKey::FromTileId(bundle.GetPartition());
  // An empty result means that patching failed; the code then falls through to the warning and the
  // whole download.
  read::model::Data patched = PatchAndStoreBundle(layer_group, target, source, bundle, patch_response.GetResult());
  if (patched) {
    callback(read::DataResponse(std::move(patched), statistics));
    return;
  }
  TESK_LOG_WARNING(kUlvoCatalogBundlePrefetchLogTag,
                   "PrefetchBundleAsPartition_OnPatchFetched issue, patching failed, fallback to normal download, "
                   "vkn='%s', target_version=%lld, layer_group='%s', bundle='%s'",
                   vkn.c_str(), version, layer_group.c_str(), bundle.GetPartition().c_str());
  DownloadBundleAsPartition(layer_group, bundle, std::move(callback), std::move(context), statistics);
}

// The fallback shared by both patching steps. It counts a received item without asking for the
// patching state, since these steps are entered only after a patch fetcher was found.
void UlvoCatalog::DownloadBundleAsPartition(const std::string& layer_group, const PartitionRecord& bundle,
                                            Callback<read::DataResponse> callback,
                                            client::CancellationContext context,
                                            client::NetworkStatistics statistics) {
  DownloadedBlobCheck check(GetVkn(), layer_group, GetClientSettings().cache);
  GetPartitionData(layer_group, DownloadedBlobCheck::MetadataOf(bundle), client::OnlineIfNotFound,
                   std::move(context),
                   [statistics, check, bundle, callback = std::move(callback)](read::DataResponse answer) {
                     read::DataResponse response = CheckedBundle(check, bundle, std::move(answer));
                     // The sum is built before the result is moved out, and it goes into success
                     // and failure alike, so that a patch fetched in vain remains visible to the
                     // caller.
                     const client::NetworkStatistics sum = statistics + response.GetPayload();
                     if (response.IsSuccessful()) {
                       RecordStatistic(NetworkStatisticsRecorder::kReceivedItem, 1);
                       callback(read::DataResponse(response.MoveResult(), sum));
                     } else {
                       callback(read::DataResponse(response.GetError(), sum));
                     }
                   });
}

}  // namespace tesk::quellan::datastore
