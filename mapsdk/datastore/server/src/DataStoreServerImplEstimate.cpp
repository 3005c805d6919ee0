// The download-size estimate of an area: the catalog's configuration and
// the requested layer groups' bundle indexes are read in parallel, and once
// both have answered a task on the server's pool sizes the bundles that the
// area needs.
#include <cstddef>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "mapsdk/catalog/CatalogManager.h"
#include "mapsdk/catalog/UlvoCatalog.h"
#include "mapsdk/datastore/common/AggregatedResponseHelper.h"
#include "mapsdk/datastore/common/CancellationLinks.h"
#include "mapsdk/datastore/common/CancelledResponse.h"
#include "mapsdk/datastore/common/MakeCancellationToken.h"
#include "mapsdk/datastore/common/OwedAnswer.h"
#include "mapsdk/datastore/common/RequestTagScope.h"
#include "mapsdk/datastore/common/ScheduleTask.h"
#include "mapsdk/datastore/server/DataStoreServerImpl.h"
#include "mapsdk/datastore/server/src/OutOfMemoryReason.h"
#include "mapsdk/offline/common/ResolveRequestTilesPerLayerGroup.h"
#include "platform/core/log/Log.h"
#include "platform/core/thread/OutOfMemory.h"

namespace tesk::quellan::datastore {
namespace {

// Sizes the download of an area per layer group, without downloading the bundles. GetEstimatedSize
// checks the request on the calling thread and refuses a bad one with a returned error. Otherwise
// it starts two reads through pending_contexts_, whose answers meet in one aggregate. When both
// halves are set, the aggregate's callback schedules a task that runs CompleteSizeEstimate and
// answers the caller through a shared owed answer. The returned token cancels through a parent
// context to which both reads are linked.
constexpr char kDataStoreServerImplEstimateLogTag[] = "DataStoreServer";
constexpr std::uint32_t kEstimatePriority = 500;
// Inclusive bound, checked only for rectangle requests: a max_level of 31 passes and 32 is
// refused.
constexpr std::uint32_t kDeepestTileLevel = 31;
constexpr char kSizeEstimateCallbackName[] = "A size estimate's callback";

using EstimateResponse = client::ApiResponse<std::vector<LayerGroupSizeEstimate>, Error>;

}  // namespace

std::vector<LayerGroupSizeEstimate> DataStoreServerImpl::EstimateLayerGroupSizes(
    const EstimatedSizeRequest& request, const BundleIndexes& indexes,
    const CatalogConfigurationResponse& configuration) {
  // A failed configuration read does not stop the sizing here: it is handed on as a null pointer,
  // while the indexes go in as they are.
  return ResolveRequestTilesPerLayerGroup(request, indexes,
                                          configuration.IsSuccessful() ? configuration.GetResult() : nullptr);
}

// The start reports in one of two ways. A returned error means that the callback was not and will
// not be called; a returned token means that the outcome, good or bad, goes to the callback.
DataStoreServerImpl::Base::StartAnswer DataStoreServerImpl::GetEstimatedSize(CatalogHandle handle,
                                                                             EstimatedSizeRequest request,
                                                                             Base::SizeEstimateCallback callback) {
  RequestTagScope scope("GetEstimatedSize");
  if (!IsInitialized()) {
    TESK_LOG_ERROR(kDataStoreServerImplEstimateLogTag,
                   "Failed to get estimated size, the server is not initialized, catalog_handle=%zu",
                   static_cast<std::size_t>(handle));
    return Error::kPreconditionFailed;
  }
  // This test comes before the area is looked at, so a request with neither layer groups nor an
  // area gets kNotImplemented, not kPreconditionFailed.
  if (request.layer_groups.empty()) {
    TESK_LOG_WARNING(kDataStoreServerImplEstimateLogTag, "Size estimation for all layers is not implemented");
    return Error::kNotImplemented;
  }
  // A rectangle takes precedence: with one set, only the levels are checked and an empty area is
  // accepted. Levels 5 to 3 are refused, as the maximum lies below the minimum; 31 to 31 passes.
  const bool has_rectangle = !request.geo_rectangle.IsEmpty();
  if (has_rectangle && (request.max_level > kDeepestTileLevel || request.max_level < request.min_level)) {
    TESK_LOG_WARNING(kDataStoreServerImplEstimateLogTag, "Correct Min/Max levels must be specified for geo rectangle");
    return Error::kPreconditionFailed;
  }
  if (!has_rectangle && request.area.empty()) {
    TESK_LOG_WARNING(kDataStoreServerImplEstimateLogTag, "Both GeoRectangle and Area are empty");
    return Error::kPreconditionFailed;
  }
  // The cast gives null both for a null catalog and for one that is not an UlvoCatalog, so the two
  // cases share the refusal below.
  const std::shared_ptr<UlvoCatalog> catalog =
      std::dynamic_pointer_cast<UlvoCatalog>(catalog_manager_->GetCatalog(handle));
  if (!catalog) {
    TESK_LOG_WARNING(kDataStoreServerImplEstimateLogTag, "Catalog not found, catalog_handle=%zu",
                     static_cast<std::size_t>(handle));
    return Error::kPreconditionFailed;
  }
  // A named local, so it lasts until the call returns and covers the start of both reads.
  RequestTagScope catalog_scope(catalog->GetVkn(), catalog->GetVersion());

  // The index read and the sizing task share this one constant copy, which outlives the call. The
  // parameter is moved from here, so nothing below may use request.
  auto shared_request = std::make_shared<const EstimatedSizeRequest>(std::move(request));
  // Every path that may answer holds the one answer owed: the estimate's
  // task, a task that threw or could not be made, and the join itself.
  auto owed = std::make_shared<OwedAnswer<EstimateResponse>>(std::move(callback));
  // Runs where the last read answers, or in the start's catch below: it
  // throws nothing, so the estimate is answered however its task is made.
  auto on_both = [this, shared_request, owed](BundleIndexesResponse indexes,
                                              CatalogConfigurationResponse configuration) {
    try {
      auto task = [this, shared_request, owed, indexes = std::move(indexes),
                   configuration = std::move(configuration)] {
        // Holds the owed answer by shared ownership, so it stays usable even if
        // CompleteSizeEstimate keeps a copy of it beyond this task.
        const Base::SizeEstimateCallback answer = [owed](EstimateResponse response) {
          owed->Answer(std::move(response), kDataStoreServerImplEstimateLogTag, kSizeEstimateCallbackName);
        };
        CompleteSizeEstimate(indexes, configuration, *shared_request, answer);
      };
      // The error code is dropped because the thrown response is built from the cause alone.
      auto failed = [owed](Error /*kUnknown*/, const std::string& cause) {
        owed->Answer(MakeThrownResponse<EstimateResponse>(cause), kDataStoreServerImplEstimateLogTag,
                     kSizeEstimateCallbackName);
      };
      ScheduleAnsweringTask(scheduler_, pending_requests_, std::move(task), std::move(failed), kEstimatePriority);
    } catch (const std::bad_alloc&) {
      ::tesk::thread::NoteOutOfMemory();
      // Still possible after the task's closure failed to build, because on_both keeps its own
      // reference to the owed answer.
      owed->Answer(MakeThrownResponse<EstimateResponse>(kOutOfMemoryReason), kDataStoreServerImplEstimateLogTag,
                   kSizeEstimateCallbackName);
    }
  };
  auto aggregate =
      std::make_shared<AggregatedResponseHelper<BundleIndexesResponse, CatalogConfigurationResponse>>(
          std::move(on_both));

  client::CancellationContext parent;
  // Each read gets its own context, as each is registered separately in pending_contexts_;
  // cancelling the parent reaches both.
  auto [index_context, configuration_context] = LinkCancellationContext(parent);

  // Made before the reads start: once one may answer, nothing here throws.
  client::CancellationToken token = MakeCancellationToken(parent);
  // Online, the cache is tried first and the network only on a miss; offline, a miss stays a miss.
  const client::FetchOptions index_option = IsOnline() ? client::OnlineIfNotFound : client::CacheOnly;
  // Capturing the shared pointer keeps the catalog alive for as long as the read's closure exists.
  auto read_indexes = [catalog, shared_request, index_option](
                          client::CancellationContext context,
                          std::function<void(UlvoCatalog::IndexesResponse)> completion) {
    catalog->GetIndexes(shared_request->layer_groups, index_option, std::move(context), std::move(completion));
  };
  // Not guarded like the second start below: running out of memory while this request is being
  // registered may still leave as an exception, since no read has started and no answer is under
  // way.
  pending_contexts_.Add(
      index_context, std::move(read_indexes),
      [aggregate](UlvoCatalog::IndexesResponse indexes) { aggregate->SetFirst(std::move(indexes)); },
      client::OnlineIfNotFound);

  const client::FetchOptions configuration_option = IsOnline() ? client::OnlineIfNotFound : client::CacheOnly;
  auto read_configuration = [catalog, configuration_option](
                                client::CancellationContext context,
                                std::function<void(UlvoCatalog::CatalogConfigurationResponse)> completion) {
    catalog->GetCatalogConfiguration(configuration_option, std::move(context), std::move(completion));
  };
  try {
    pending_contexts_.Add(
        configuration_context, std::move(read_configuration),
        [aggregate](UlvoCatalog::CatalogConfigurationResponse configuration) {
          // Converts the catalog's response type into the server's. Of a failure, only the error
          // code is carried over.
          aggregate->SetSecond(configuration.IsSuccessful() ? CatalogConfigurationResponse(configuration.GetResult())
                                                            : CatalogConfigurationResponse(configuration.GetError()));
        },
        client::OnlineIfNotFound);
  } catch (const std::bad_alloc&) {
    // The index read has started: the estimate fails through its answer,
    // as out of memory, instead of the call throwing.
    ::tesk::thread::NoteOutOfMemory();
    // Fills the half that the configuration read would have filled. Without it the aggregate would
    // wait forever after the index answer, and the callback would never run. If the indexes are
    // already in, on_both runs right here.
    aggregate->SetSecond(MakeThrownResponse<CatalogConfigurationResponse>(kOutOfMemoryReason));
  }

  return token;
}

}  // namespace tesk::quellan::datastore
