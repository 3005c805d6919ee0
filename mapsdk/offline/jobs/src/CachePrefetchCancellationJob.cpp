/*
 * Undoes a prefetch: it locks the cache, sorts the job's taken slices by catalog, then works
 * through the installed catalogs one at a time. For each one the journal decides which regions go,
 * the prefetched data is removed, and the cache is optimized. The lock is held from the first
 * catalog to the last, and a catalog reference that was added is removed before the next catalog
 * starts. A journal or removal failure in one catalog is kept in a flag while the others are still
 * processed, so Run can answer false after a partly successful undo.
 */
#include "mapsdk/offline/jobs/CachePrefetchCancellationJob.h"

#include <set>
#include <unordered_map>
#include <utility>

#include "mapsdk/catalog/AbstractCacheHelper.h"
#include "mapsdk/catalog/CatalogManager.h"
#include "mapsdk/catalog/CatalogScopeRef.h"
#include "mapsdk/catalog/UlvoCatalog.h"
#include "mapsdk/datastore/common/LogArguments.h"
#include "mapsdk/offline/common/JournalAlgorithmsBase.h"
#include "mapsdk/offline/common/JournalAlgorithmsQuery.h"
#include "mapsdk/offline/jobs/CachePrefetchJob.h"
#include "mapsdk/offline/jobs/RemoveRegionsHelper.h"
#include "mapsdk/offline/journal/MapRegionsCommonJournal.h"
#include "platform/core/log/Log.h"

namespace tesk::quellan::datastore {
namespace {

constexpr char kCachePrefetchCancellationJobLogTag[] = "CachePrefetchCancellationJob";

/// What the journal says of one catalog's regions before the undo.
struct JournalPlan {
  CatalogMetadataType metadata_type = CatalogMetadataType::kPartitions;
  std::vector<MapRegionStatus> records;
  std::set<std::uint64_t> regions_to_remove;
};

}  // namespace

CachePrefetchCancellationJob::CachePrefetchCancellationJob(std::shared_ptr<CachePrefetchJob> job)
    : job_(std::move(job)) {}

bool CachePrefetchCancellationJob::Run(const std::vector<std::uint64_t>& region_ids,
                                       const std::vector<std::string>& layer_groups,
                                       const std::shared_ptr<AbstractCacheHelper>& cache_helper) {
  const std::string regions_text = JoinForLog(region_ids);
  const std::string groups_text = JoinForLog(layer_groups);
  CatalogManager* const catalog_manager = job_->GetCatalogManager();

  if (!cache_helper || catalog_manager == nullptr) {
    TESK_LOG_WARNING(kCachePrefetchCancellationJobLogTag,
                     "Failed to undo prefetch, no cache helper or catalog manager, catalog_handle=%zu",
                     job_->GetBaseHandle());
    return false;
  }
  // Without the lock no catalog can be made and nothing is removed: the
  // regions would stay pending with their partial data, so the undo must
  // not read as complete.
  if (const Error lock_error = cache_helper->Lock(); lock_error != Error::kNone) {
    TESK_LOG_WARNING(kCachePrefetchCancellationJobLogTag,
                     "Failed to lock cache, catalog_handle=%zu, regions=[%s], layer_groups=[%s], error='%s'",
                     job_->GetBaseHandle(), regions_text.c_str(), groups_text.c_str(),
                     ErrorToString(lock_error).c_str());
    return false;
  }

  // Taken only now, so a refused lock leaves them with the job.
  std::unordered_map<std::size_t, PrefetchSliceList> slices_by_catalog;
  PrefetchSliceList taken = job_->TakeTakenSlices();
  while (!taken.empty()) {
    // Moves the front node without copying it; operator[] starts an empty list for a handle seen
    // for the first time. Inserting at the front reverses the order within a catalog: slices A1,
    // B1, A2 end up as A2, A1 for one and B1 for the other.
    PrefetchSliceList& list = slices_by_catalog[taken.front().catalog_handle];
    list.splice_after(list.before_begin(), taken, taken.before_begin());
  }

  bool failed = false;
  const std::shared_ptr<MapRegionsCommonJournal> journal = job_->GetJournal();
  // Without a journal the list is empty, the loop is skipped and only the lock is given back.
  const std::vector<CachePrefetchJob::InstalledRegions> installed =
      journal ? job_->GetInstalledRegions() : std::vector<CachePrefetchJob::InstalledRegions>{};
  for (const CachePrefetchJob::InstalledRegions& entry : installed) {
    const std::size_t handle = entry.handle;
    NonOwningPtr<UlvoCatalog> created = cache_helper->CreateCatalog(*catalog_manager, handle, CatalogSettings{});
    if (!created) {
      continue;
    }
    // The scope object ends with each pass, also on a continue, so none outlives the Release after
    // the loop.
    const CatalogScopeRef catalog(*cache_helper, created);
    // Once this succeeds, each way out of the pass has to call RemoveReference(handle); a refused
    // reference leaves before there is one to remove.
    if (!catalog_manager->AddReference(handle).IsSuccessful()) {
      continue;
    }
    const std::string vkn = catalog->GetVkn().ToString();

    JournalPlan plan;
    // The statuses are read before the regions to remove are collected, so plan.records shows the
    // state before the undo. The inner block ends the query before a second algorithms object
    // works on the same journal. With an empty set the callback answers false and the removal
    // below is skipped.
    const Error journal_error = journal->Modify([&](journal::CommonJournal& common) {
      {
        const JournalAlgorithmsQuery query(common, vkn);
        plan.metadata_type = query.GetMetadataType();
        plan.records = query.GetRegionStatuses({}, true);
      }
      plan.regions_to_remove = JournalAlgorithmsBase(common, vkn).CollectRegionsToRemove(region_ids, entry.region_ids);
      return !plan.regions_to_remove.empty();
    });
    if (journal_error != Error::kNone) {
      TESK_LOG_WARNING(kCachePrefetchCancellationJobLogTag,
                       "Failed to update journal, catalog_handle=%zu, regions=[%s], layer_groups=[%s], error='%s'",
                       handle, regions_text.c_str(), groups_text.c_str(), ErrorToString(journal_error).c_str());
      failed = true;
      catalog_manager->RemoveReference(handle);
      continue;
    }
    if (!plan.regions_to_remove.empty()) {
      const std::vector<std::uint64_t> remaining =
          RemoveRegionsHelper::RegionsNotIn(plan.records, plan.regions_to_remove);
      RemoveRegionsHelper helper(plan.records, context_, RemoveRegionsHelper::MakeRegionRemovedCallback(*journal, vkn));
      // operator[] gives an empty list when the job had no slices for this catalog.
      const auto removed = helper.RemovePrefetchedData(layer_groups, *catalog, slices_by_catalog[handle], region_ids,
                                                       remaining, plan.metadata_type);
      if (!removed.IsSuccessful()) {
        TESK_LOG_WARNING(kCachePrefetchCancellationJobLogTag,
                         "Failed to remove prefetched data, catalog_handle=%zu, regions=[%s], layer_groups=[%s]",
                         handle, regions_text.c_str(), groups_text.c_str());
        failed = true;
      }
      // Runs after a failed removal too, since part of the data may already be gone.
      cache_helper->Optimize();
    }
    catalog_manager->RemoveReference(handle);
  }
  cache_helper->Release();
  // A cancel of context_ counts as an incomplete undo even when no catalog reported an error.
  return !context_.IsCancelled() && !failed;
}

}  // namespace tesk::quellan::datastore
