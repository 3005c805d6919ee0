#include <memory>
#include <utility>
#include <vector>

#include "mapsdk/catalog/CatalogCallbackAdapters.h"
#include "mapsdk/catalog/UlvoCatalog.h"
#include "mapsdk/datastore/common/CancellationLinks.h"
#include "platform/core/log/Log.h"

namespace tesk::quellan::datastore {
namespace {

namespace read = dataservice::read;

constexpr char kLogTag[] = "UlvoCatalog";

// The patch step of one bundle of a parallel prefetch. A job in flight for
// the root answers this bundle too, with zero traffic; otherwise this step
// runs the job, whose end reports the bundle and answers the job's waiters.
void PatchBundleForPrefetch(UlvoCatalog& catalog, const std::shared_ptr<UlvoCatalogPrefetchContext>& prefetch_context,
                            const geo::TileKey& bundle_root, client::CancellationContext context) {
  if (!catalog.StartOrJoinPatchJob(bundle_root, prefetch_context)) {
    return;
  }
  catalog.FetchBundlePatchData(
      prefetch_context->GetLayerGroup(), bundle_root, context,
      [&catalog, prefetch_context, context](const geo::TileKey& root, read::PartitionsResponse metadata_response,
                                            read::DataResponse patch_response) {
        catalog.OnBundlePatchDataDownloaded(prefetch_context, root, std::move(metadata_response),
                                            std::move(patch_response), context);
      });
}

}  // namespace

void UlvoCatalog::ParallelPrefetch(std::vector<geo::TileKey> bundles_with_patches,
                                   std::vector<geo::TileKey> non_patchable_bundles,
                                   std::vector<geo::TileKey> patch_candidates, const std::string& layer_group,
                                   std::uint32_t priority, Callback<read::PrefetchTilesResponse> callback,
                                   Callback<read::PrefetchStatus> status_callback,
                                   client::CancellationContext context) {
  TESK_LOG_DEBUG(kLogTag,
                 "ParallelPrefetch starting prefetching, vkn='%s', layer_group=%s, bundles_with_patches=%zu, "
                 "non_patchable_bundles=%zu, patch_candidates=%zu",
                 GetVkn().ToString().c_str(), layer_group.c_str(), bundles_with_patches.size(),
                 non_patchable_bundles.size(), patch_candidates.size());
  const std::size_t total = bundles_with_patches.size() + non_patchable_bundles.size() + patch_candidates.size();
  if (total == 0) {
    // Nothing would ever report into the context.
    callback(read::PrefetchTilesResult{});
    return;
  }
  auto prefetch_context = std::make_shared<UlvoCatalogPrefetchContext>(
      layer_group, total, bundles_with_patches.size(), std::move(callback), std::move(status_callback), priority);
  std::vector<geo::TileKey> plain = std::move(non_patchable_bundles);
  plain.insert(plain.end(), patch_candidates.begin(), patch_candidates.end());
  auto [patch_road, plain_road] = LinkCancellationContext(std::move(context));
  if (!plain.empty()) {
    PrefetchBundlesWithoutPatching(prefetch_context, std::move(plain), plain_road);
  }
  if (bundles_with_patches.empty()) {
    return;
  }
  if (!GetBundlePatcher(layer_group)) {
    TESK_LOG_WARNING(kLogTag,
                     "ParallelPrefetch, no bundle patcher for layer group, fallback to normal download, vkn='%s', "
                     "layer_group=%s",
                     GetVkn().ToString().c_str(), layer_group.c_str());
    PrefetchBundlesWithoutPatching(prefetch_context, std::move(bundles_with_patches), patch_road);
    return;
  }
  // One token over all bundle contexts becomes the patch road's operation:
  // a link per bundle would replace the one before, leaving only the last
  // bundle cancellable.
  std::vector<client::CancellationContext> bundle_contexts(bundles_with_patches.size());
  patch_road.ExecuteOrCancelled([&bundle_contexts] { return MakeContextGroupToken(bundle_contexts); },
                                [&bundle_contexts] {
                                  for (auto& bundle_context : bundle_contexts) {
                                    bundle_context.CancelOperation();
                                  }
                                });
  for (std::size_t i = 0; i < bundles_with_patches.size(); ++i) {
    PatchBundleForPrefetch(*this, prefetch_context, bundles_with_patches[i], std::move(bundle_contexts[i]));
  }
}

bool UlvoCatalog::StartOrJoinPatchJob(const geo::TileKey& bundle_root, PatchJobWaiter waiter) {
  std::lock_guard<std::mutex> lock(patching_mutex_);
  const auto found = patch_jobs_.find(bundle_root);
  if (found != patch_jobs_.end()) {
    found->second.push_back(std::move(waiter));
    return false;
  }
  patch_jobs_.emplace(bundle_root, std::vector<PatchJobWaiter>());
  return true;
}

}  // namespace tesk::quellan::datastore
