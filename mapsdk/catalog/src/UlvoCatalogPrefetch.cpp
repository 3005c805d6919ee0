#include <memory>
#include <utility>
#include <vector>

#include "mapsdk/catalog/UlvoCatalog.h"
#include "mapsdk/datastore/common/NetworkStatisticsRecorder.h"
#include "platform/core/log/Log.h"

namespace tesk::quellan::datastore {
namespace {

namespace read = dataservice::read;

constexpr char kUlvoCatalogPrefetchLogTag[] = "UlvoCatalog";

bool IsValidRequest(const PrefetchRequest& request) {
  return !request.layer_group.empty() && !(request.tile_keys.empty() && request.area.empty());
}

}  // namespace

void UlvoCatalog::PrefetchTiles(const PrefetchRequest& request, client::CancellationContext context,
                                Callback<read::PrefetchTilesResponse> callback,
                                Callback<read::PrefetchStatus> status_callback) {
  if (!IsOnline()) {
    TESK_LOG_WARNING(kUlvoCatalogPrefetchLogTag, "Prefetch not allowed in offline mode, request=%s",
                     PrefetchRequestToString(request).c_str());
    callback(client::ApiError(client::ErrorCode::kOffline, "Offline"));
    return;
  }
  if (!IsValidRequest(request)) {
    TESK_LOG_WARNING(kUlvoCatalogPrefetchLogTag, "Prefetch request is not valid, request=%s",
                     PrefetchRequestToString(request).c_str());
    callback(client::ApiError(client::ErrorCode::kInvalidArgument, "Request not valid"));
    return;
  }
  const PatchingState state = GetPatchingState();
  const bool may_patch = state == PatchingState::kInitializing || state == PatchingState::kReady;
  if (!may_patch || !IsLayerGroupPatchable(request.layer_group)) {
    PrefetchTilesPlain(request, std::move(context), std::move(callback), std::move(status_callback));
    return;
  }
  // The patcher is prepared beside the wait; its answer does not matter,
  // since a prefetch without one downloads the bundles plainly.
  PrewarmPatching(request.layer_group, client::CancellationContext(), [](const NoResultErrorResponse&) {});
  WaitForPatchingReady([this, request, context = std::move(context), callback = std::move(callback),
                        status_callback = std::move(status_callback)](bool ready) mutable {
    if (ready) {
      PrefetchTilesWithPatching(request, std::move(context), std::move(callback), std::move(status_callback));
    } else {
      PrefetchTilesPlain(request, std::move(context), std::move(callback), std::move(status_callback));
    }
  });
}

void UlvoCatalog::PrefetchBundlesWithoutPatching(std::shared_ptr<UlvoCatalogPrefetchContext> prefetch_context,
                                                 std::vector<geo::TileKey> bundle_roots,
                                                 client::CancellationContext context) {
  const int id = prefetch_context->RegisterSubPrefetch(bundle_roots.size());
  PrefetchRequest request;
  request.tile_keys = std::move(bundle_roots);
  request.layer_group = prefetch_context->GetLayerGroup();
  request.priority = prefetch_context->GetPriority();
  PrefetchTilesPlain(
      request, std::move(context),
      [prefetch_context, id](read::PrefetchTilesResponse response) {
        prefetch_context->OnSubPrefetchResult(id, std::move(response));
      },
      [prefetch_context, id](read::PrefetchStatus status) {
        RecordStatistic(NetworkStatisticsRecorder::kReceivedItem, 1);
        prefetch_context->UpdateSubPrefetchStatus(id, status);
      });
}

}  // namespace tesk::quellan::datastore
