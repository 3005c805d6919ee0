/*
 * Takes a cache update from loading the catalogs' data to its last downloaded slice. Each start
 * method sets a step and issues a request, whose handler sets the next step and calls RunStep, or
 * reports the error. The planning happens once the map data has arrived: the journal is rewritten,
 * slices are built and the helper for clearing the old version is prepared. PrefetchNextSlice and
 * OnSliceCompleted then alternate until no slice is left, with the commit policy deciding when the
 * version is written. State shared between steps is copied in and out under state_mutex_.
 */
#include <algorithm>

#include "mapsdk/datastore/common/DataMismatch.h"
#include "mapsdk/offline/common/IsRegionBanned.h"
#include "mapsdk/offline/common/JournalAlgorithmsBase.h"
#include "mapsdk/offline/common/JournalAlgorithmsQuery.h"
#include "mapsdk/offline/common/VirtualRegionId.h"
#include "mapsdk/offline/jobs/CacheUpdateJob.h"
#include "mapsdk/offline/jobs/RemoveRegionsHelper.h"
#include "mapsdk/offline/jobs/slices/BuildDataSlices.h"
#include "mapsdk/offline/jobs/src/CacheUpdateJobRequests.h"
#include "mapsdk/offline/jobs/src/StepError.h"
#include "mapsdk/offline/journal/JournalAlgorithmsModify.h"
#include "mapsdk/offline/journal/Loader.h"
#include "mapsdk/offline/journal/SelectRequestedRegions.h"
#include "platform/core/log/Log.h"
#include "platform/core/log/ScopedLogContext.h"

namespace tesk::quellan::datastore {
namespace {

constexpr const char* kDownloadLogTag = "CacheUpdateJob";

// An absent error means success in the step handlers and is logged as "none".
std::string ApiErrorName(const std::optional<client::ApiError>& error) {
  return error ? ErrorToString(DownloadError(*error)) : std::string("none");
}

/// The regions among `ids` that the political view hides.
std::vector<std::uint64_t> CollectExcludedRegions(const MapRegionsHelper::Configuration& configuration,
                                                  const std::vector<std::uint64_t>& ids,
                                                  const std::optional<std::string>& view) {
  std::vector<std::uint64_t> excluded;
  for (const std::uint64_t id : ids) {
    for (const auto& region : configuration.regions()) {
      if (region.id() == id) {
        if (IsRegionBanned(region, view)) {
          excluded.push_back(id);
        }
        // The first configuration entry with this id decides, whether it is banned or not. An id
        // without an entry is not excluded.
        break;
      }
    }
  }
  return excluded;
}

/// The first failed or missing part of one catalog's loaded data, in the
/// order configuration, map data, indexes.
std::optional<client::ApiError> FailedLoaderPart(const loader::DataStructureType& data) {
  // All three parts are checked for presence first, since the checks below dereference them. A
  // missing part therefore gives the precondition error even when another part holds a failure of
  // its own.
  if (!data.configuration_prefetch || !data.map_packages_data || !data.indexes_prefetch) {
    return client::ApiError(client::ErrorCode::kPreconditionFailed, "Precondition failed");
  }
  if (!data.configuration_prefetch->IsSuccessful()) {
    return data.configuration_prefetch->GetError();
  }
  if (!data.map_packages_data->IsSuccessful()) {
    return data.map_packages_data->GetError();
  }
  if (!data.indexes_prefetch->IsSuccessful()) {
    return data.indexes_prefetch->GetError();
  }
  return std::nullopt;
}

}  // namespace

// Loads configuration, map data and indexes for the target catalog and, where it is a different
// one, the base catalog. The catalog pairs and layer groups are copied under their own mutexes, so
// the request works on a fixed set.
void CacheUpdateJob::StartDataPrefetch() {
  SetStep(6);
  using Answer = loader::Loader::Response;
  loader::Loader::CatalogPairs pairs;
  {
    std::lock_guard<std::mutex> lock(catalogs_objects_mutex_);
    pairs.emplace_back(target_handle_, target_catalog_);
    // Equal handles mean one and the same catalog, which is then loaded only once.
    if (base_handle_ != target_handle_) {
      pairs.emplace_back(base_handle_, base_catalog_);
    }
  }
  std::vector<std::string> layer_groups;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    layer_groups = layer_groups_to_download_;
  }
  // The pending request holds the job weakly and does not keep it alive; an answer that arrives
  // after the job is gone is dropped.
  std::weak_ptr<CacheUpdateJob> weak = Weak();
  GetPendingContexts().Add(
      StepContext(),
      [pairs, layer_groups](client::CancellationContext context, std::function<void(Answer)> done) {
        loader::PrefetchMapRegionsData(pairs, layer_groups, std::move(context),
                                       [done](const Answer& answer) { done(answer); });
      },
      [weak](Answer answer) {
        if (auto self = weak.lock()) {
          self->ContinueOrFail([&] { self->OnMapRegionsDataPrefetched(answer); });
        }
      });
}

// Turns the loaded data into the job's plan. It settles the regions, reads the target indexes,
// updates the journal, builds the slices if layer groups changed and prepares the clear helper for
// a version change. Each failure ends the method at once, and one after the journal update leaves
// the journal already changed.
void CacheUpdateJob::OnMapRegionsDataPrefetched(
    const client::ApiResponse<std::vector<loader::DataStructureType>, Error>& answer) {
  logging::ScopedLogContext scope(GetLogContext());
  if (!answer.IsSuccessful()) {
    TESK_LOG_WARNING(kDownloadLogTag,
                     "Prefetching dependencies completed with an error, job_id=%zu, error=%s, base_handle=%zu",
                     GetJobId(), ErrorToString(answer.GetError()).c_str(), base_handle_);
    // A cancelled answer goes on as the cancel it is: a pause parks the job
    // at this step, a cancel by the caller ends it as cancelled. Any other
    // failure ends the job with the loader's own code and reason: the
    // catalogs' data could not be read (out of memory, the network, the
    // cache), which is no precondition of the request.
    if (answer.GetError() == Error::kRequestCancelled) {
      // The 5 is one below the 6 that StartDataPrefetch sets. The other handlers pair their
      // numbers the same way: 9 with 10, 11 with 12 and 13 with 14.
      OnRequestError(client::ApiError::Cancelled(), 5);
    } else {
      Finish(Response::FailedLike(answer));
    }
    return;
  }
  if (answer.GetResult().empty()) {
    OnRequestError(PreconditionFailed(), 5);
    return;
  }
  for (const loader::DataStructureType& data : answer.GetResult()) {
    if (const std::optional<client::ApiError> failed = FailedLoaderPart(data)) {
      OnRequestError(*failed, 5);
      return;
    }
  }
  const NonOwningPtr<UlvoCatalog> target = GetTargetCatalog();
  const NonOwningPtr<UlvoCatalog> base = GetBaseCatalog();
  auto packages = target->GetMapPackageConfiguration();
  if (!packages.IsSuccessful() || !packages.GetResult()) {
    // A successful read can still hold no configuration, which is reported as not found.
    Finish(Response(packages.IsSuccessful() ? Error::kNotFound : packages.GetError()));
    return;
  }
  // The catalog may share its parsed object: virtual regions go into a copy.
  auto configuration = std::make_shared<MapPackageConfiguration>(*packages.GetResult());
  std::vector<RegionStatusRecord> regions;
  std::vector<std::uint64_t> initially_installed;
  std::vector<std::string> to_download;
  std::vector<std::string> base_layer_groups;
  bool changed = false;
  {
    // One lock for all five copies gives a consistent picture, and the long work below runs
    // without it.
    std::lock_guard<std::mutex> lock(state_mutex_);
    regions = regions_;
    initially_installed = initially_installed_regions_;
    to_download = layer_groups_to_download_;
    base_layer_groups = base_layer_groups_;
    changed = layer_groups_changed_;
  }
  std::vector<std::uint64_t> region_ids;
  for (const RegionStatusRecord& region : regions) {
    region_ids.push_back(region.id);
    if (IsVirtualRegionId(region.id)) {
      // Region selection, sizes and slices below all work from this configuration, so virtual
      // regions must be added before any of them runs.
      MapRegionsHelper::ExtendMapPackageConfiguration(configuration, region.id, Journal()->GetRegionTiles(region.id));
    }
  }
  const bool resumed = pending_update_.has_value();
  std::vector<std::uint64_t> requested = SelectRequestedRegions(*configuration, region_ids, initially_installed);
  // An empty selection is an error only for a fresh request. A resumed update may have had all of
  // its regions installed before the interruption and still has to write the version and clear.
  if (requested.empty() && !resumed) {
    TESK_LOG_WARNING(kDownloadLogTag, "No regions in the request, job_id=%zu, base_handle_=%zu", GetJobId(),
                     base_handle_);
    Finish(Response(Error::kInvalidArgument));
    return;
  }
  // A first progress without slices; it is replaced further down once the slices are built.
  SetProgress(RegionsProgress(requested));
  auto indexes = target->ReadIndexesFromCache(to_download);
  if (!indexes.IsSuccessful()) {
    Finish(Response(indexes.GetError()));
    return;
  }
  if (!indexes.GetResult().unreadable.empty()) {
    // The regions' bundles of that group cannot be listed at the target
    // version: nothing is switched over to it.
    const auto& [group, error] = *indexes.GetResult().unreadable.begin();
    TESK_LOG_WARNING(kDownloadLogTag,
                     "Layer group index unreadable, job_id=%zu, base_handle_=%zu, layer_group=%s, error=%s", GetJobId(),
                     base_handle_, group.c_str(), ErrorToString(error).c_str());
    Finish(Response(error));
    return;
  }
  IndexMap index_map = indexes.MoveResult().indexes;
  if (index_map.empty()) {
    TESK_LOG_WARNING(kDownloadLogTag, "Offline indexes is empty, job_id=%zu, base_handle_=%zu", GetJobId(),
                     base_handle_);
    Finish(Response(Error::kPreconditionFailed));
    return;
  }
  MapRegionsHelper::SharedRegionSizes sizes;
  // Sizes are optional here: if the calculation fails, they stay at their default and the update
  // goes on.
  if (auto calculated = MapRegionsHelper::CalculateSizes(*configuration, index_map, requested);
      calculated.IsSuccessful()) {
    sizes = calculated.GetResult();
  }
  const std::string target_vkn = target->GetVkn().ToString();
  const std::int64_t target_version = GetTargetVersion();
  const std::size_t target_handle = GetTargetHandle();
  {
    // Published together, so that later steps such as the removal of an unfinished region see
    // indexes and configuration of the same plan.
    std::lock_guard<std::mutex> lock(state_mutex_);
    map_package_configuration_ = configuration;
    requested_regions_ = requested;
    layer_group_indexes_ = index_map;
    region_sizes_ = sizes;
  }
  CatalogEntry entry;
  entry.catalog_handle = target_handle;
  entry.vkn = target_vkn;
  entry.version = target_version;
  entry.map_regions_data.map_package_configuration = configuration;
  entry.map_regions_data.region_sizes = sizes;
  SetCatalogEntries({entry});
  const bool version_change = IsVersionChange();
  // A new version replaces the catalog's regions in the journal, while at the same version only
  // the layer groups of the requested regions are updated.
  const Error journaled =
      version_change
          ? UpdateJournalForTargetVersion(target_vkn, target_version, requested, to_download, entry.map_regions_data)
          : UpdateJournalLayerGroups(target_vkn, requested, to_download, entry.map_regions_data);
  if (journaled != Error::kNone) {
    TESK_LOG_ERROR(kDownloadLogTag, "Failed to update the journal, job_id=%zu, base_handle_=%zu, error=%s",
                   GetJobId(), base_handle_, ErrorToString(journaled).c_str());
    Finish(Response(journaled));
    return;
  }
  if (changed) {
    auto catalog_configuration = target->GetCatalogConfigurationSync();
    if (!catalog_configuration.IsSuccessful()) {
      TESK_LOG_ERROR(kDownloadLogTag, "Failed to get catalog configuration, job_id=%zu, base_handle_=%zu",
                     GetJobId(), base_handle_);
      // The read's own code and reason (out of memory, the cache): the
      // request is not at fault.
      Finish(Response::FailedLike(catalog_configuration));
      return;
    }
    // Partition metadata uses -1 in place of a count. Otherwise the size follows the task count
    // but is at least 1: a count of 0 gives 1, and 8 gives 8.
    const std::int32_t slice_size =
        UsesPartitionsMetadata(target_handle) ? -1 : static_cast<std::int32_t>(std::max(request_.task_count, 1U));
    RegionsProgress progress(requested);
    // Fills the job's own pending list, and the local progress along with it, whose leaf totals
    // are read next.
    BuildDataSlices(progress, target_handle, index_map, configuration, catalog_configuration.GetResult(), requested,
                    to_download, slice_size, Slices().Pending());
    // A leaf that no layer group covers gets no slice, so no last slice
    // would ever mark it installed.
    std::vector<std::uint64_t> empty_leaves;
    for (const CommonRegionStatus& leaf : progress.GetLeafStatuses()) {
      if (leaf.total == 0) {
        empty_leaves.push_back(leaf.region_id);
      }
    }
    SetProgress(std::move(progress));
    // A fresh job without any slice has nothing to do and fails, whereas a resumed one may have
    // downloaded them all already.
    if (Slices().Empty() && !resumed) {
      TESK_LOG_WARNING(kDownloadLogTag, "No tiles to prefetch, job_id=%zu, base_handle_=%zu", GetJobId(),
                       base_handle_);
      Finish(Response(Error::kPreconditionFailed));
      return;
    }
    // Every bundle the target version holds for the job's regions, those
    // installed before an interruption included: what clearing at once keeps.
    std::map<std::string, std::vector<std::uint64_t>> bundles;
    if (version_change) {
      // The plan is built a second time into throwaway lists. The empty list of installed regions
      // keeps those regions in the selection, which the first plan may have left out.
      RegionsProgress scratch_progress;
      PrefetchSliceList scratch;
      BuildDataSlices(scratch_progress, target_handle, index_map, configuration, catalog_configuration.GetResult(),
                      SelectRequestedRegions(*configuration, region_ids, {}), to_download, -1, scratch);
      for (const PrefetchSlice& slice : scratch) {
        // Slices of the same layer group add to one list, so two slices with 3 and 2 tiles give
        // that group 5 roots.
        std::vector<std::uint64_t>& roots = bundles[*slice.layer_group];
        for (const geo::TileKey& tile : slice.tiles) {
          roots.push_back(tile.ToQuadKey64());
        }
      }
    }
    std::vector<std::uint64_t> covered;
    for (const CommonRegionStatus& status : GetAllStatuses()) {
      covered.push_back(status.region_id);
    }
    std::optional<std::string> view;
    if (settings_ != nullptr) {
      view = settings_->political_view_iso_id;
    }
    std::vector<std::uint64_t> excluded = CollectExcludedRegions(*configuration, covered, view);
    {
      std::lock_guard<std::mutex> lock(state_mutex_);
      target_bundles_ = std::move(bundles);
      excluded_regions_ = excluded;
    }
    // Must come before the reports below, or the caller would be told about regions that the
    // political view hides.
    ExcludeRegionStatuses(excluded);
    // OnSliceCompleted likewise updates a region's status only on a version change; these leaves
    // get the same treatment here because no slice will do it for them.
    if (version_change) {
      for (const std::uint64_t leaf : empty_leaves) {
        const Error installed = UpdateRegionStatus(target_handle, leaf);
        if (installed != Error::kNone) {
          Finish(Response(installed));
          return;
        }
      }
    }
    for (const CommonRegionStatus& status : GetAllStatuses()) {
      ReportRegionStatus(status, Error::kNone);
    }
  }
  // Read after the journal update, so the list reflects what was just written. A resumed job that
  // finds no regions at the target version falls back to the job's own regions.
  std::vector<RegionStatusRecord> target_regions = GetCatalogRegionsAtVersion(*Journal(), target_vkn, target_version);
  if (target_regions.empty() && resumed) {
    target_regions = regions;
  }
  // At the same version the two catalogs are one: nothing old to clear, and
  // a plan over them would release the protections of installed data.
  if (version_change && !base_layer_groups.empty()) {
    std::unique_ptr<ClearCatalogHelper> helper;
    {
      std::lock_guard<std::mutex> lock(state_mutex_);
      // The helper is moved out so that Init can read both catalogs without holding the mutex.
      // Until it is put back the member is null, which is why its users check the pointer as well
      // as the ready flag.
      helper = std::move(clear_catalog_helper_);
    }
    // A missing helper counts as not initialized. The target regions are moved in and must not be
    // used after this call.
    const bool initialized =
        helper && helper->Init(base, target, regions, std::move(target_regions), base_layer_groups, to_download,
                               configuration, cache_helper_, base_metadata_type_, target_metadata_type_);
    {
      std::lock_guard<std::mutex> lock(state_mutex_);
      // The helper goes back even if Init failed; the flag then keeps the clearing steps from
      // using it.
      clear_catalog_helper_ = std::move(helper);
      clear_helper_ready_ = initialized;
    }
    if (!initialized) {
      TESK_LOG_WARNING(kDownloadLogTag, "Failed to init ClearCatalogHelper, job_id=%zu, base_handle=%zu", GetJobId(),
                       base_handle_);
      // The helper reads the indexes of both versions: one that memory ran
      // out for is no precondition of the request.
      Finish(thread::RanOutOfMemorySince(out_of_memory_so_far_)
                 ? Response(Error::kUnknown,
                            std::string("the old version's clearing could not be prepared; this process ran out of "
                                        "memory"))
                 : Response(Error::kPreconditionFailed));
      return;
    }
  }
  TESK_LOG_INFO(kDownloadLogTag, "Region sizes calculation complete, job_id=%zu, target_handle=%zu", GetJobId(),
                target_handle);
  // A fresh job takes this branch even without slices, which happens when its layer groups did not
  // change.
  if (!Slices().Empty() || !resumed) {
    SetStep(7);
  } else {
    // Everything was downloaded before the interruption: the slice step
    // finds nothing, makes sure the version is written, then clears.
    SetStep(13);
  }
  RunStep();
}

// Moves the catalog's journal entry to the target version by removing its regions and adding the
// requested ones with the new layer groups. The political view is written in the same
// modification.
Error CacheUpdateJob::UpdateJournalForTargetVersion(const std::string& vkn, std::int64_t version,
                                                    const std::vector<std::uint64_t>& regions,
                                                    const std::vector<std::string>& layer_groups,
                                                    const MapRegionsHelper::MapRegionsData& data) {
  std::optional<std::string> view;
  if (settings_ != nullptr) {
    view = settings_->political_view_iso_id;
  }
  return Journal()->Modify([&](journal::CommonJournal& journal) {
    const JournalAlgorithmsQuery query(journal, vkn);
    // A resumed job may find the version already written. Returning here, before any change, keeps
    // regions that were installed since then from being removed and added again.
    if (query.GetCatalogVersion() == version) {
      return false;
    }
    const std::vector<std::uint64_t> ids = query.GetRegionIds();
    // The catalog list is saved before the regions are removed and put back afterwards, so the
    // removal has no lasting effect on it. The version must be updated after that, or the restored
    // list would bring the old one back.
    const std::vector<journal::CatalogEntry> catalogs = journal.catalogs;
    JournalAlgorithmsBase base(journal, vkn);
    base.RemoveMapRegions(ids);
    journal.catalogs = catalogs;
    base.UpdateCatalogVersion(version);
    JournalAlgorithmsModify modify(journal, vkn, version, data);
    modify.AddMapRegions(regions, layer_groups);
    modify.UpdatePoliticalView(view);
    return true;
  });
}

// Keeps the regions in the journal and sets a new layer group list on each of them. With no
// regions the loop changes nothing, yet the modification still answers true.
Error CacheUpdateJob::UpdateJournalLayerGroups(const std::string& vkn, const std::vector<std::uint64_t>& regions,
                                               const std::vector<std::string>& layer_groups,
                                               const MapRegionsHelper::MapRegionsData& data) {
  return Journal()->Modify([&](journal::CommonJournal& journal) {
    JournalAlgorithmsModify modify(journal, vkn, 0, data);
    for (const std::uint64_t id : regions) {
      modify.UpdateLayerGroups(id, layer_groups);
    }
    return true;
  });
}

// Wraps the status callback in a filter that drops statuses of the given regions and passes on the
// rest. Without a callback or ids nothing changes, and a further call adds another filter around
// the first.
void CacheUpdateJob::ExcludeRegionStatuses(const std::vector<std::uint64_t>& ids) {
  std::lock_guard<std::mutex> lock(state_mutex_);
  if (!status_callback_ || ids.empty()) {
    return;
  }
  // The old callback is moved into the lambda before the assignment replaces it, so the new one
  // calls the old one and not itself.
  status_callback_ = [ids, previous = std::move(status_callback_)](MapRegionUpdateStatus status) {
    if (std::find(ids.begin(), ids.end(), status.region_id) == ids.end()) {
      previous(std::move(status));
    }
  };
}

void CacheUpdateJob::StartLayerGroupsRemoval() {
  SetStep(8);
  using Answer = client::ApiResponse<client::ApiNoResult, Error>;
  // The removal runs synchronously inside the request, and its return value is handed on as the
  // answer to OnLayerGroupsRemoved.
  AddJobRequest<Answer>(
      StepContext(), [](CacheUpdateJob& job, std::function<void(Answer)> answer) { answer(job.RemoveLayerGroups()); },
      [](CacheUpdateJob& job, Answer answer) { job.OnLayerGroupsRemoved(answer); });
}

// Removes the bundles of dropped layer groups from the base catalog, for the regions that the
// journal lists under its vkn. The job's lists are copied under the mutex, and the cache work
// follows without it.
client::ApiResponse<client::ApiNoResult, Error> CacheUpdateJob::RemoveLayerGroups() {
  const NonOwningPtr<UlvoCatalog> base = GetBaseCatalog();
  if (!base) {
    return Error::kPreconditionFailed;
  }
  const std::string vkn = base->GetVkn().ToString();
  const std::vector<RegionStatusRecord> regions = Journal()->Read([&vkn](const journal::CommonJournal& journal) {
    return JournalAlgorithmsQuery(journal, vkn).GetRegionStatuses({}, true);
  });
  std::vector<std::string> to_remove;
  CatalogMetadataType metadata_type = CatalogMetadataType::kQuadTrees;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    to_remove = layer_groups_to_remove_;
    metadata_type = base_metadata_type_;
  }
  auto removed = RemoveRegionsHelper::RemoveRegionsBundles(regions, to_remove, *base, metadata_type);
  // The cache is optimized only after a successful removal. A missing cache helper skips this and
  // does not turn the result into a failure.
  if (removed.IsSuccessful() && cache_helper_) {
    cache_helper_->Optimize();
  }
  return removed;
}

void CacheUpdateJob::OnLayerGroupsRemoved(const client::ApiResponse<client::ApiNoResult, Error>& answer) {
  if (!answer.IsSuccessful()) {
    // A true answer means that the pause has dealt with the error, so the job must not be finished
    // here. Any other error ends the job with its own code.
    if (RestartIfPaused(answer.GetError(), 7)) {
      return;
    }
    TESK_LOG_WARNING(kDownloadLogTag, "Layer groups removal failed, job_id=%zu, target_handle=%zu", GetJobId(),
                     GetTargetHandle());
    Finish(Response(answer.GetError()));
    return;
  }
  SetStep(9);
  RunStep();
}

void CacheUpdateJob::StartTimePointsPrefetch() {
  SetStep(10);
  const NonOwningPtr<UlvoCatalog> target = GetTargetCatalog();
  const std::int64_t version = GetTargetVersion();
  std::weak_ptr<CacheUpdateJob> weak = Weak();
  // The lambda takes its own copies of the catalog pointer and the version, so it does not touch
  // the job while the request runs.
  GetPendingContexts().Add(
      StepContext(),
      [target, version](client::CancellationContext context, std::function<void(Catalog::TimePointResponse)> done) {
        // A missing catalog is answered through the same callback as a failed request, so both end
        // in OnTimePointsPrefetched and the request does not stay open.
        if (!target) {
          done(Catalog::TimePointResponse(
              client::ApiError(client::ErrorCode::kPreconditionFailed, "Precondition failed")));
          return;
        }
        target->GetVersionReleaseTimePoint(std::move(context), version, std::move(done));
      },
      [weak](Catalog::TimePointResponse response) {
        if (auto self = weak.lock()) {
          self->ContinueOrFail([&] {
            self->OnTimePointsPrefetched(response.IsSuccessful() ? std::nullopt : StepError(response.GetError()));
          });
        }
      });
}

// An empty error is success and moves on to step 11. Otherwise the step goes along as 9, one below
// the request's own 10.
void CacheUpdateJob::OnTimePointsPrefetched(std::optional<client::ApiError> error) {
  TESK_LOG_INFO(kDownloadLogTag, "Catalog time points prefetching finished, job_id=%zu, error=%s", GetJobId(),
                ApiErrorName(error).c_str());
  if (error) {
    OnRequestError(*error, 9);
    return;
  }
  SetStep(11);
  RunStep();
}

// Asks for metadata of the target catalog alone, and only for the layer groups to be downloaded.
// The list is copied first, so the mutex is not held during the call.
void CacheUpdateJob::StartMetadataPrefetch() {
  SetStep(12);
  std::vector<std::string> layer_groups;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    layer_groups = layer_groups_to_download_;
  }
  PrefetchMetadata({GetTargetHandle()}, layer_groups, StepContext());
}

// Success leads to step 13, the entry to the slice loop; an error is passed on with 11.
void CacheUpdateJob::OnMetadataPrefetched(std::optional<client::ApiError> error) {
  {
    logging::ScopedLogContext scope(GetLogContext());
    TESK_LOG_INFO(kDownloadLogTag, "Update: Metadata prefetch finished, job_id=%zu, error=%s", GetJobId(),
                  ApiErrorName(error).c_str());
  }
  if (error) {
    OnRequestError(*error, 11);
    return;
  }
  SetStep(13);
  RunStep();
}

// Starts the download of one slice, or closes the download phase if none is left. It runs again
// after each completed slice, through the step that OnSliceCompleted sets.
void CacheUpdateJob::PrefetchNextSlice() {
  logging::ScopedLogContext scope(GetLogContext());
  SetStep(14);
  const NextSliceResult next = TakeNextSlice();
  // Finished regions are completed before the slice is looked at, so they are recorded even when
  // this call finds no further slice.
  const Error completed = CompleteRegions(next.finished_regions);
  if (completed != Error::kNone) {
    Finish(Response(completed));
    return;
  }
  if (next.slice != nullptr) {
    DownloadSlice(*next.slice, StepContext());
    return;
  }
  // Reached only without a slice to download. The version is written here whatever the policy,
  // which covers a resumed job with nothing left to download.
  const auto set = SetVersion();
  if (!set.IsSuccessful()) {
    Finish(Response(set.GetError()));
    return;
  }
  // Only a version change leaves old data to clear; at the same version the job is done.
  if (IsVersionChange()) {
    SetStep(15);
    RunStep();
    return;
  }
  Finish(MakeSuccessResult());
}

// Books one finished slice and picks the next step. An error goes to OnRequestError before any
// version, journal or progress update, so a failed slice is not counted.
void CacheUpdateJob::OnSliceCompleted(std::size_t catalog_handle, std::uint64_t region_id, bool last,
                                      std::optional<client::ApiError> error) {
  logging::ScopedLogContext scope(GetLogContext());
  if (error) {
    OnRequestError(*error, 13);
    return;
  }
  bool switched = false;
  // Under kOnFirstRegion a region of three slices switches the version with its third; under
  // kOnComplete the switch waits until the slice list is empty. The first condition holds again
  // for each later region, so clearing also follows each of them.
  if ((request_.commit_policy == CommitPolicy::kOnFirstRegion && last) ||
      (request_.commit_policy == CommitPolicy::kOnComplete && Slices().Empty())) {
    const auto set = SetVersion();
    if (!set.IsSuccessful()) {
      Finish(Response(set.GetError()));
      return;
    }
    switched = true;
  }
  const bool version_change = IsVersionChange();
  // The region is marked only with its last slice and after the version was set above, so a failed
  // switch leaves its status alone.
  if (last && version_change) {
    const Error updated = UpdateRegionStatus(catalog_handle, region_id);
    if (updated != Error::kNone) {
      Finish(Response(updated));
      return;
    }
  }
  // Counts one per slice, and only after the journal update has succeeded.
  AddTileProgress(region_id, 1);
  // A switch at an unchanged version has nothing to clear and goes straight back to 13 for the
  // next slice.
  SetStep(switched && version_change ? 15 : 13);
  RunStep();
}

}  // namespace tesk::quellan::datastore
