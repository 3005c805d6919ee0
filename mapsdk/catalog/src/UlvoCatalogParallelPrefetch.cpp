/*
 * Spreads the bundles of one prefetch over two roads, plain downloads and patch jobs, and lets
 * them all report into one shared prefetch context. ParallelPrefetch sets up that context with the
 * number of bundles to wait for and hands it the caller's callback; StartParallelPrefetch then
 * starts the work. The bundles of either road answer to the same cancellation context, which is
 * split in two so that each road can hold an operation of its own. An exception during the start
 * ends the whole prefetch with an error instead of leaving it waiting for bundles that were never
 * started.
 */
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "mapsdk/catalog/CatalogCallbackAdapters.h"
#include "mapsdk/catalog/UlvoCatalog.h"
#include "mapsdk/datastore/common/CancellationLinks.h"
#include "platform/core/log/Log.h"
#include "platform/core/thread/TaskFailure.h"

namespace tesk::quellan::datastore {
namespace {

namespace read = dataservice::read;

constexpr char kUlvoCatalogParallelPrefetchLogTag[] = "UlvoCatalog";

}  // namespace

void UlvoCatalog::ParallelPrefetch(std::vector<geo::TileKey> bundles_with_patches,
                                   std::vector<geo::TileKey> non_patchable_bundles,
                                   std::vector<geo::TileKey> patch_candidates, const std::string& layer_group,
                                   std::uint32_t priority, Callback<read::PrefetchTilesResponse> callback,
                                   Callback<read::PrefetchStatus> status_callback,
                                   client::CancellationContext context) {
  TESK_LOG_DEBUG(kUlvoCatalogParallelPrefetchLogTag,
                 "ParallelPrefetch starting prefetching, vkn='%s', layer_group=%s, bundles_with_patches=%zu, "
                 "non_patchable_bundles=%zu, patch_candidates=%zu",
                 GetVkn().ToString().c_str(), layer_group.c_str(), bundles_with_patches.size(),
                 non_patchable_bundles.size(), patch_candidates.size());
  // The context is told how many bundle results to expect, so each bundle has to be in exactly one
  // of the three lists. With 3 patched bundles, 2 non-patchable ones and 1 candidate it gets a
  // total of 6 and a patch count of 3.
  const std::size_t total = bundles_with_patches.size() + non_patchable_bundles.size() + patch_candidates.size();
  if (total == 0) {
    // Nothing would ever report into the context.
    callback(read::PrefetchTilesResult{});
    return;
  }
  auto prefetch_context = std::make_shared<UlvoCatalogPrefetchContext>(
      layer_group, total, bundles_with_patches.size(), std::move(callback), std::move(status_callback), priority);
  // The callback is the context's now: a start that breaks off (out of
  // memory) ends the prefetch with an error through it, as the bundles not
  // started would never be counted done; the ones started finish into an
  // ended context.
  try {
    StartParallelPrefetch(prefetch_context, std::move(bundles_with_patches), std::move(non_patchable_bundles),
                          std::move(patch_candidates), layer_group, std::move(context));
  } catch (...) {
    const std::string cause = thread::LogCaughtException(kUlvoCatalogParallelPrefetchLogTag, "A parallel prefetch",
                                                         "could not start every bundle, so it ends with an error");
    thread::RunOrFail(
        kUlvoCatalogParallelPrefetchLogTag, "A parallel prefetch's failure",
        [&] {
          prefetch_context->Fail(client::ApiError(client::ErrorCode::kUnknown,
                                                  "The prefetch could not be started: " + cause));
        },
        [&prefetch_context](const std::string& /*cause, logged*/) {
          // Short enough for the string's own buffer: made without memory.
          prefetch_context->Fail(client::ApiError(client::ErrorCode::kUnknown, "out of memory"));
        });
  }
}

void UlvoCatalog::StartParallelPrefetch(const std::shared_ptr<UlvoCatalogPrefetchContext>& prefetch_context,
                                        std::vector<geo::TileKey> bundles_with_patches,
                                        std::vector<geo::TileKey> non_patchable_bundles,
                                        std::vector<geo::TileKey> patch_candidates, const std::string& layer_group,
                                        client::CancellationContext context) {
  // Patch candidates have a patch that cannot be applied here, so they are downloaded whole
  // together with the non-patchable bundles.
  std::vector<geo::TileKey> plain = std::move(non_patchable_bundles);
  plain.insert(plain.end(), patch_candidates.begin(), patch_candidates.end());
  auto [patch_road, plain_road] = LinkCancellationContext(std::move(context));
  if (!plain.empty()) {
    PrefetchBundlesWithoutPatching(prefetch_context, std::move(plain), plain_road);
  }
  if (bundles_with_patches.empty()) {
    return;
  }
  // Without a patcher the bundles still go through the patch road's context, so they stay
  // cancellable and still report into the shared total.
  if (!GetBundlePatcher(layer_group)) {
    TESK_LOG_WARNING(kUlvoCatalogParallelPrefetchLogTag,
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
  // The token has to be made before the loop below moves the contexts out of the vector. If the
  // prefetch is cancelled already, the second function cancels each bundle's context instead. The
  // loop runs in either case, so every bundle gets a job request that can report back and the
  // total is still reached.
  patch_road.ExecuteOrCancelled([&bundle_contexts] { return MakeContextGroupToken(bundle_contexts); },
                                [&bundle_contexts] {
                                  for (auto& bundle_context : bundle_contexts) {
                                    bundle_context.CancelOperation();
                                  }
                                });
  for (std::size_t i = 0; i < bundles_with_patches.size(); ++i) {
    RunPrefetchPatchJob(prefetch_context, bundles_with_patches[i], std::move(bundle_contexts[i]));
  }
}

}  // namespace tesk::quellan::datastore
