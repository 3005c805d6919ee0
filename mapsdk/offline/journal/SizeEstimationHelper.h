#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mapsdk/catalog/AbstractCacheHelper.h"
#include "mapsdk/catalog/NonOwningPtr.h"
#include "mapsdk/catalog/UlvoCatalog.h"
#include "mapsdk/datastore/common/CatalogHandle.h"
#include "mapsdk/datastore/common/DataStoreServerSettings.h"
#include "mapsdk/datastore/common/Error.h"
#include "mapsdk/datastore/common/PendingContexts.h"
#include "mapsdk/offline/common/EstimatedUpdateSizeRequest.h"
#include "mapsdk/offline/common/EstimatedUpdateSizeResult.h"
#include "mapsdk/offline/common/RegionStatusRecord.h"
#include "mapsdk/offline/jobs/slices/PrefetchSlice.h"
#include "mapsdk/offline/journal/ComputeUpdateSizes.h"
#include "mapsdk/offline/journal/Loader.h"
#include "platform/core/client/ApiResponse.h"
#include "platform/core/client/CancellationContext.h"
#include "platform/core/client/PendingRequests.h"
#include "platform/core/log/Level.h"
#include "platform/core/thread/TaskScheduler.h"

namespace tesk::quellan::datastore {

class CatalogManager;
class MapRegionsCommonJournal;

/// Answers once how large a catalog's installed regions are at a target
/// version and how many bytes their update would download, per region and
/// in total (with a margin). A dry run of the update: it opens the catalog
/// at the target version beside the installed one (through the cache
/// helper), prefetches that version's configuration, indexes and map
/// packages with the region data loader, selects the regions that stand for
/// the installed ones, builds the prefetch slices the update would fetch,
/// asks which of their bundles changed after the installed version, and
/// counts (ComputeUpdateSizes). With a patch catalog, a changed bundle that
/// patches from itself counts its patch size.
///
/// One object serves one estimate and is held by shared pointers: the
/// owner's, and every step of the chain holds one, so a late answer never
/// reaches a destroyed object. The catalog manager must outlive the
/// estimate; the settings must name a task scheduler.
///
/// Threads: EstimateUpdateSize runs on the caller's thread (including a
/// blocking latest-version query and the journal read under the journal's
/// mutex); later steps run on the threads of the loader's and the target
/// catalog's answers, one after another. The answer is handed to the
/// callback in a task at priority 500 on the settings' scheduler, after the
/// target catalog has been released. Errors are data-store codes: every
/// refusal or failure answers once with an empty result, logged (tag
/// "SizeEstimationHelper").
class SizeEstimationHelper : public std::enable_shared_from_this<SizeEstimationHelper> {
 public:
  using Response = client::ApiResponse<EstimatedUpdateSizeResult, Error>;
  using Callback = std::function<void(Response)>;

  /// Keeps the settings' task scheduler; the cache helper may be empty
  /// (every estimate is then refused).
  SizeEstimationHelper(CatalogManager* catalog_manager, const DataStoreServerSettings& settings,
                       std::shared_ptr<AbstractCacheHelper> cache_helper);
  /// Cancels what is left without waiting: nothing that still runs can
  /// reach this object, as every step holds a reference.
  virtual ~SizeEstimationHelper();

  SizeEstimationHelper(const SizeEstimationHelper&) = delete;
  SizeEstimationHelper& operator=(const SizeEstimationHelper&) = delete;

  /// Starts the estimate for the installed regions of the catalog behind
  /// `catalog_handle`, as recorded in `journal`; reads the request's target
  /// version and layer groups. The callback runs exactly once.
  void EstimateUpdateSize(CatalogHandle catalog_handle, std::shared_ptr<MapRegionsCommonJournal> journal,
                          const EstimatedUpdateSizeRequest& request, Callback callback,
                          client::CancellationContext context);

  /// Cancels the loader call and waits for it (at most 30 seconds), then
  /// cancels the queued answer task and waits for it. Not from inside the
  /// callback.
  void CancelAll();

 private:
  using PatchIndexesResponse = UlvoCatalog::PatchIndexesResponse;

  /// What the asynchronous steps carry.
  struct Chain {
    client::CancellationContext context;
    std::shared_ptr<MapRegionsCommonJournal> journal;
    CatalogSettings target_settings;
  };

  void OnPrerequisites(const loader::Loader::Response& answer, Chain chain);
  void LoadIndexes(Chain chain);
  Error PrepareDataSlices(MapRegionsCommonJournal& journal);
  void OnPatchingInitialized(UlvoCatalog::PatchReadyResponse answer, client::CancellationContext patch_indexes_context,
                             client::CancellationContext metadata_context);
  void OnPatchIndexes(PatchIndexesResponse answer, client::CancellationContext metadata_context);
  void RequestMetadata(PatchIndexMap patch_indexes, client::CancellationContext metadata_context);
  void OnMetadata(const UlvoCatalog::LayerMetadataResponse& answer, const PatchIndexMap& patch_indexes);
  void Finish(Response answer);
  void DeliverResult(Response answer, const Callback& callback);

  /// Logs `text` (after the operation's prefix when `prefixed`).
  void Log(logging::Level level, bool prefixed, const std::string& text) const;
  /// ", catalog_handle_=<handle>", and the error pair when given.
  std::string HandlePair(std::optional<Error> error = std::nullopt) const;
  /// Logs the failure (with the error pair) and finishes with it.
  void Fail(bool prefixed, const std::string& text, Error error);

  CatalogManager* catalog_manager_;
  std::shared_ptr<thread::TaskScheduler> task_scheduler_;
  std::shared_ptr<AbstractCacheHelper> cache_helper_;
  Callback callback_;
  CatalogHandle catalog_handle_ = 0;
  std::optional<std::int64_t> requested_version_;
  std::vector<std::string> requested_layer_groups_;
  std::int64_t base_version_ = 0;
  NonOwningPtr<UlvoCatalog> target_catalog_;
  PrefetchSliceList slices_;
  BundlesIndexMap indexes_;
  std::vector<RegionSizeRecord> installed_regions_;
  std::vector<std::string> layer_groups_;
  std::vector<std::string> update_layer_groups_;
  std::vector<std::string> new_layer_groups_;
  PendingContexts pending_contexts_;
  std::shared_ptr<client::PendingRequests> pending_requests_;
};

}  // namespace tesk::quellan::datastore
