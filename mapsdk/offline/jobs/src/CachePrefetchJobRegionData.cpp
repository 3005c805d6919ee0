/*
 * Turns the loaded catalog data into slices of work. StartDataPrefetch requests the data, its
 * answer handler sorts out failures, and PrepareSlices gathers one dependency record per catalog,
 * adds virtual regions, builds the slices, writes the regions to the journal and moves on to step
 * 5. The records are the shared thread: indexes, map packages and configuration are read into them
 * once, and the later stages work from those copies. A layer group whose index cannot be read is
 * dropped for that catalog only, and its error is kept for the caller.
 */
#include <algorithm>
#include <map>
#include <sstream>

#include "mapsdk/offline/common/VirtualRegionId.h"
#include "mapsdk/offline/jobs/CachePrefetchJob.h"
#include "mapsdk/offline/jobs/slices/BuildDataSlices.h"
#include "mapsdk/offline/journal/JournalAlgorithmsModify.h"
#include "mapsdk/offline/journal/Loader.h"
#include "platform/core/log/Log.h"

namespace tesk::quellan::datastore {
namespace {

constexpr const char* kDataLogTag = "CachePrefetchJob";

// Puts a separator before each name but the first: {"a", "b"} gives "a, b", and an empty list
// gives an empty text.
std::string JoinNames(const std::vector<std::string>& names) {
  std::ostringstream text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    text << (i == 0 ? "" : ", ") << names[i];
  }
  return text.str();
}

/// The first failed part of one catalog's loaded data, in the order
/// configuration, map data, indexes.
template <typename Part>
std::optional<client::ApiError> FailedPart(const std::optional<Part>& part) {
  // A part that was not loaded at all is no failure; only one that is present and unsuccessful
  // yields an error.
  if (part && !part->IsSuccessful()) {
    return part->GetError();
  }
  return std::nullopt;
}

/// The requested layer groups, in request order, whose index some catalog
/// could not read, each once with the first catalog's error.
std::vector<FailedLayerGroup> CollectFailedLayerGroups(
    const std::vector<std::string>& layer_groups,
    const std::vector<CachePrefetchJob::CatalogDependencies>& dependencies) {
  std::vector<FailedLayerGroup> failed;
  for (const std::string& group : layer_groups) {
    // A group requested twice is reported once: for {a, a, b} with both unreadable the result is
    // a, b.
    if (std::any_of(failed.begin(), failed.end(),
                    [&group](const FailedLayerGroup& entry) { return entry.layer_group == group; })) {
      continue;
    }
    for (const auto& record : dependencies) {
      const auto unreadable = record.unreadable_indexes.find(group);
      if (unreadable != record.unreadable_indexes.end()) {
        failed.push_back({group, unreadable->second});
        // Stops at the first catalog, so a group unreadable in two catalogs carries the error of
        // the earlier record.
        break;
      }
    }
  }
  return failed;
}

}  // namespace

// The request copies the pairs and layer groups and holds the job weakly: it does not keep a
// dropped job alive, and an answer that arrives after the job is gone is ignored.
void CachePrefetchJob::StartDataPrefetch() {
  SetStep(2);
  using Answer = loader::Loader::Response;
  loader::Loader::CatalogPairs pairs;
  for (const PrefetchCatalog& entry : PrefetchCatalogs()) {
    pairs.emplace_back(entry.handle, entry.catalog);
  }
  std::weak_ptr<CachePrefetchJob> weak = Self();
  const std::vector<std::string> layer_groups = request_.layer_groups;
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

// Separates failures that may be tried again from those that end the job. OnRequestError can pause
// and later rerun the step, while Finish answers the caller for good. Slices are prepared only
// when no catalog has a failed part.
void CachePrefetchJob::OnMapRegionsDataPrefetched(
    const client::ApiResponse<std::vector<loader::DataStructureType>, Error>& answer) {
  if (!answer.IsSuccessful() && answer.GetError() == Error::kRequestCancelled) {
    // A pause or a cancel cut the request short: pass it on as a cancel, so
    // a paused job parks at this step and a cancelled one answers cancelled.
    OnRequestError(client::ApiError::Cancelled(), 1);
    return;
  }
  if (!answer.IsSuccessful()) {
    // The catalogs' data could not be read (out of memory, the network, the
    // cache): the job ends with the loader's own code and reason, no
    // precondition of the request.
    Finish(Response::FailedLike(answer));
    return;
  }
  if (answer.GetResult().empty()) {
    OnRequestError(PreconditionFailed(), 1);
    return;
  }
  // The parts are tested in a fixed order and the first failure wins, so one catalog with a bad
  // configuration and bad indexes reports the configuration.
  for (const loader::DataStructureType& data : answer.GetResult()) {
    std::optional<client::ApiError> failed = FailedPart(data.configuration_prefetch);
    if (!failed) {
      failed = FailedPart(data.configuration);
    }
    if (!failed) {
      failed = FailedPart(data.map_packages_data);
    }
    if (!failed) {
      failed = FailedPart(data.indexes_prefetch);
    }
    // A failed index result ends the job directly with its own code, while the four parts above go
    // through OnRequestError and may lead to a pause.
    if (!failed && data.indexes && !data.indexes->IsSuccessful()) {
      Finish(Response::FailedLike(*data.indexes));
      return;
    }
    if (failed) {
      OnRequestError(*failed, 1);
      return;
    }
  }
  PrepareSlices();
}

// The order matters: the map packages are patched before slices, sizes and journal data are made
// from them, and the journal knows the regions before empty leaves are marked. Each failure calls
// Finish and returns, so step 5 starts only with a complete set of work.
void CachePrefetchJob::PrepareSlices() {
  auto dependencies = LoadDependencies(PrefetchCatalogs(), request_.layer_groups);
  if (!dependencies.IsSuccessful()) {
    Finish(Response(dependencies.GetError()));
    return;
  }
  std::vector<CatalogDependencies> records = dependencies.MoveResult();
  std::vector<FailedLayerGroup> failed = CollectFailedLayerGroups(request_.layer_groups, records);
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    // Copied and not moved, because the list is needed again below if there turns out to be no
    // work.
    failed_layer_groups_ = failed;
  }
  PatchMapPackageConfiguration(records);
  RegionsProgress progress = BuildPrefetchSlices(records);
  // A leaf that no layer group of any catalog covers gets no slice, so no
  // last slice would ever mark it installed (nor promote its parents).
  std::vector<std::uint64_t> empty_leaves;
  // Has to run before the progress is moved into the job below. The total is the merged one, so a
  // leaf counts as empty only if no catalog has anything for it.
  for (const CommonRegionStatus& leaf : progress.GetLeafStatuses()) {
    if (leaf.total == 0) {
      empty_leaves.push_back(leaf.region_id);
    }
  }
  SetProgress(std::move(progress));
  if (Slices().Empty()) {
    TESK_LOG_WARNING(kDataLogTag, "No tiles to prefetch, job_id=%zu, base_handle_=%zu", GetJobId(), base_handle_);
    // Nothing is installed: when an unreadable index may be why, its error
    // tells more than the empty work.
    Finish(Response(failed.empty() ? Error::kPreconditionFailed : failed.front().error));
    return;
  }
  std::vector<CatalogEntry> entries = MakeCatalogEntries(records);
  // The journal is written from entries before they are moved into the job.
  const Error added = AddRegionsToJournal(entries, records);
  if (added != Error::kNone) {
    Finish(Response(added));
    return;
  }
  SetCatalogEntries(std::move(entries));
  // Each empty leaf is updated for each catalog: two such leaves and three catalogs make six
  // updates, and the first error ends the job.
  for (const std::uint64_t leaf : empty_leaves) {
    for (const CatalogDependencies& record : records) {
      const Error installed = UpdateRegionStatus(record.handle, leaf);
      if (installed != Error::kNone) {
        Finish(Response(installed));
        return;
      }
    }
  }
  // Gives the caller a starting status for each region before the first slice is fetched.
  for (const CommonRegionStatus& status : GetAllStatuses()) {
    ReportRegionStatus(status, Error::kNone);
  }
  SetStep(5);
  RunStep();
}

// Reads indexes, map packages and configuration for each catalog, asking the manager's catalog
// first and the job's own as a fallback. A catalog for which neither source can deliver one of
// them fails the whole load, whereas single unreadable indexes are only noted in the record.
client::ApiResponse<std::vector<CachePrefetchJob::CatalogDependencies>, Error> CachePrefetchJob::LoadDependencies(
    const std::vector<PrefetchCatalog>& catalogs, const std::vector<std::string>& layer_groups) {
  // All catalogs are looked up before anything is read, so a missing one, or one of another type,
  // fails early. The map also holds them alive while the loop below uses plain references.
  std::map<std::size_t, std::shared_ptr<UlvoCatalog>> managed;
  for (const PrefetchCatalog& entry : catalogs) {
    auto catalog = catalog_manager_ != nullptr
                       ? std::dynamic_pointer_cast<UlvoCatalog>(catalog_manager_->GetCatalog(entry.handle))
                       : nullptr;
    if (!catalog) {
      TESK_LOG_WARNING(kDataLogTag,
                       "LoadDependencies failed, base catalog not found, job_id=%zu, handle=%zu, layer_groups=[%s]",
                       GetJobId(), entry.handle, JoinNames(layer_groups).c_str());
      return Error::kPreconditionFailed;
    }
    managed[entry.handle] = std::move(catalog);
  }
  std::vector<CatalogDependencies> records;
  for (const PrefetchCatalog& entry : catalogs) {
    UlvoCatalog& manager_catalog = *managed[entry.handle];
    UlvoCatalog& job_catalog = *entry.catalog;
    CatalogDependencies record;

    auto indexes = manager_catalog.ReadIndexesFromCache(layer_groups);
    if (!indexes.IsSuccessful() || !indexes.GetResult().unreadable.empty()) {
      auto own = job_catalog.ReadIndexesFromCache(layer_groups);
      // The job's own result replaces the manager's only if that one failed or has more unreadable
      // groups: 2 against 1 switches, 2 against 2 keeps the manager's. If both reads fail, the
      // error of the job's own is returned; if only the job's own fails, the manager's partial
      // result stays.
      if (own.IsSuccessful() &&
          (!indexes.IsSuccessful() || own.GetResult().unreadable.size() < indexes.GetResult().unreadable.size())) {
        indexes = std::move(own);
      } else if (!indexes.IsSuccessful()) {
        TESK_LOG_WARNING(kDataLogTag, "Get indexes fail, job_id=%zu, handle=%zu", GetJobId(), entry.handle);
        return own.GetError();
      }
    }
    CatalogIndexes::CachedIndexes cached = indexes.MoveResult();
    for (const auto& [group, error] : cached.unreadable) {
      // The group's bundles cannot be listed: it is left out of the job for
      // this catalog rather than taken for a group without bundles.
      TESK_LOG_WARNING(kDataLogTag, "Layer group index unreadable, job_id=%zu, handle=%zu, layer_group=%s, error=%s",
                       GetJobId(), entry.handle, group.c_str(), ErrorToString(error).c_str());
    }
    record.indexes = std::move(cached.indexes);
    record.unreadable_indexes = std::move(cached.unreadable);

    auto packages = manager_catalog.GetMapPackageConfiguration();
    // A successful answer with a null pointer counts as a miss. If the fallback is null too there
    // is no error to pass on, so kNotFound is returned.
    if (!packages.IsSuccessful() || !packages.GetResult()) {
      packages = job_catalog.GetMapPackageConfiguration();
      if (!packages.IsSuccessful() || !packages.GetResult()) {
        TESK_LOG_WARNING(kDataLogTag, "Get map package data fail, job_id=%zu, handle=%zu", GetJobId(), entry.handle);
        return packages.IsSuccessful() ? Error::kNotFound : packages.GetError();
      }
    }
    // The catalog may share its parsed object; virtual regions go into a
    // copy of the job's own.
    record.map_packages = std::make_shared<UlvoCatalog::MapPackageConfiguration>(*packages.GetResult());

    auto configuration = manager_catalog.GetCatalogConfigurationSync();
    if (!configuration.IsSuccessful()) {
      configuration = job_catalog.GetCatalogConfigurationSync();
      if (!configuration.IsSuccessful()) {
        TESK_LOG_WARNING(kDataLogTag, "Get catalog configuration fail, job_id=%zu, handle=%zu", GetJobId(),
                         entry.handle);
        return configuration.GetError();
      }
    }
    record.catalog_configuration = configuration.GetResult();
    // Name and version come from the manager's catalog even when the data above came from the
    // job's own.
    record.vkn = manager_catalog.GetVkn().ToString();
    record.version = manager_catalog.GetVersion();
    record.handle = entry.handle;
    records.push_back(std::move(record));
  }
  return records;
}

// Adds the tiles of requested virtual regions to the map packages of each record, so that the
// later stages can treat them like other regions. Only the job's private copies change.
void CachePrefetchJob::PatchMapPackageConfiguration(std::vector<CatalogDependencies>& dependencies) {
  const auto& journal = GetJournal();
  if (!virtual_regions_helper_ && !journal) {
    TESK_LOG_WARNING(kDataLogTag,
                     "Failed to PatchMapPackageConfiguration: CachePrefetchJob is not initialized, job_id = %zu,",
                     GetJobId());
    return;
  }
  for (const std::uint64_t id : request_.region_ids) {
    if (!IsVirtualRegionId(id)) {
      continue;
    }
    std::vector<std::uint64_t> tiles;
    if (virtual_regions_helper_) {
      tiles = virtual_regions_helper_->GetVirtualRegionTiles(id);
    }
    // The journal is asked only when the helper is absent or knows no tiles for the region.
    if (tiles.empty() && journal) {
      tiles = journal->GetRegionTiles(id);
    }
    // A region without tiles is skipped and does not fail the job; the remaining regions are still
    // patched.
    if (tiles.empty()) {
      TESK_LOG_WARNING(kDataLogTag, "No virtual region found%s, region_id=%llu, job_id=%zu,",
                       journal ? " in journal" : "", static_cast<unsigned long long>(id), GetJobId());
      continue;
    }
    for (CatalogDependencies& record : dependencies) {
      MapRegionsHelper::ExtendMapPackageConfiguration(record.map_packages, id, tiles);
    }
  }
}

// Appends the slices of all regions and catalogs to one pending list and counts progress per
// catalog, merging the counts at the end. Regions form the outer loop: regions 1, 2 and catalogs
// A, B are built as 1A, 1B, 2A, 2B.
RegionsProgress CachePrefetchJob::BuildPrefetchSlices(const std::vector<CatalogDependencies>& dependencies) {
  const prefetch_slices::SharedLayerGroups layer_groups = ShareLayerGroups(request_.layer_groups);
  std::map<std::size_t, RegionsProgress> per_catalog;
  for (const std::uint64_t region_id : request_.region_ids) {
    for (const CatalogDependencies& record : dependencies) {
      RegionsProgress& progress = per_catalog[record.handle];
      // A partitions catalog fetches bundle by bundle in lanes, so a slice
      // may hold all of a leaf's bundles; otherwise one whole-area request
      // per slice carries at most task_count bundles.
      const std::int32_t slice_size =
          UsesPartitionsMetadata(record.handle) ? -1 : static_cast<std::int32_t>(std::max(request_.task_count, 1U));
      BuildRegionSlices(progress, record.handle, record.indexes, record.map_packages, record.catalog_configuration,
                        region_id, layer_groups, slice_size, Slices().Pending());
    }
  }
  RegionsProgress merged(request_.region_ids);
  for (const auto& entry : per_catalog) {
    merged.Merge(entry.second);
  }
  return merged;
}

// Makes one entry per record in the same order, which AddRegionsToJournal relies on when it pairs
// the two lists by index.
std::vector<CachePrefetchBase::CatalogEntry> CachePrefetchJob::MakeCatalogEntries(
    const std::vector<CatalogDependencies>& dependencies) {
  std::vector<CatalogEntry> entries;
  for (const CatalogDependencies& record : dependencies) {
    CatalogEntry entry;
    entry.catalog_handle = record.handle;
    entry.vkn = record.vkn;
    entry.version = record.version;
    entry.map_regions_data.map_package_configuration = record.map_packages;
    auto sizes = MapRegionsHelper::CalculateSizes(*record.map_packages, record.indexes, request_.region_ids);
    // Sizes are optional: if they cannot be calculated, the entry keeps its default sizes and the
    // job goes on.
    if (sizes.IsSuccessful()) {
      entry.map_regions_data.region_sizes = sizes.GetResult();
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

// Records all catalogs within one Modify call. Without settings the political view is passed on as
// an empty optional.
Error CachePrefetchJob::AddRegionsToJournal(const std::vector<CatalogEntry>& entries,
                                            const std::vector<CatalogDependencies>& dependencies) {
  std::optional<std::string> political_view;
  if (settings_ != nullptr) {
    political_view = settings_->political_view_iso_id;
  }
  return GetJournal()->Modify([&](journal::CommonJournal& journal) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const CatalogEntry& entry = entries[i];
      // A fresh copy per catalog, so a group dropped for one is still recorded for the next: with
      // groups a, b and b unreadable in the first catalog, the first records a and the second a,
      // b.
      std::vector<std::string> layer_groups = request_.layer_groups;
      if (i < dependencies.size()) {
        std::erase_if(layer_groups, [&](const std::string& group) {
          return dependencies[i].unreadable_indexes.count(group) != 0;
        });
      }
      JournalAlgorithmsModify modify(journal, entry.vkn, entry.version, entry.map_regions_data);
      modify.AddMapRegions(request_.region_ids, layer_groups);
      modify.UpdatePoliticalView(political_view);
    }
    return true;
  });
}

}  // namespace tesk::quellan::datastore
