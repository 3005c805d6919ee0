/*
 * Edits a journal on behalf of one catalog name: it drops that catalog's entries from regions,
 * marks entries pending ahead of a removal, and records a new catalog version. Removal has a fixed
 * order: collect the hierarchy, erase the entries, prune empty leftovers around the touched
 * regions, and last drop the catalog record if nothing uses it. The steps share the journal
 * itself, so each one sees what the one before it left. Lookups by id settle on the first region
 * that has the id.
 */
#include "mapsdk/offline/common/JournalAlgorithmsBase.h"

#include <algorithm>
#include <iterator>
#include <unordered_map>
#include <utility>

#include "mapsdk/offline/common/JournalAlgorithmsQuery.h"
#include "mapsdk/offline/common/JournalRegionIndex.h"
#include "platform/core/log/Log.h"

namespace tesk::quellan::datastore {
namespace {

constexpr const char* kJournalAlgorithmsBaseLogTag = "JournalAlgorithms";

// The log formats print ids with %llu, while std::uint64_t is unsigned long on some platforms, so
// the cast keeps format and argument in step.
unsigned long long Arg(std::uint64_t id) { return static_cast<unsigned long long>(id); }

/// The first region with the id, as an iterator for erasing.
std::vector<journal::RegionEntry>::iterator FindRegionIt(journal::CommonJournal& journal, std::uint64_t id) {
  return std::find_if(journal.regions.begin(), journal.regions.end(),
                      [&](const journal::RegionEntry& region) { return region.id == id; });
}

/// The union of the hierarchies of the ids, as the journal stands now.
std::set<std::uint64_t> CollectHierarchies(const journal::CommonJournal& journal,
                                           const std::vector<std::uint64_t>& ids) {
  std::set<std::uint64_t> hierarchy;
  // One index serves all the ids and is dropped on return; callers get plain ids, which stay
  // usable while regions are erased.
  const JournalRegionIndex index(journal);
  for (const std::uint64_t id : ids) {
    index.CollectHierarchy(id, hierarchy);
  }
  return hierarchy;
}

}  // namespace

JournalAlgorithmsBase::JournalAlgorithmsBase(journal::CommonJournal& journal, std::string vkn)
    : journal_(journal), vkn_(std::move(vkn)) {}

JournalAlgorithmsBase::~JournalAlgorithmsBase() = default;

// Takes this catalog out of the region's whole hierarchy. An id in `keep` protects that one region
// only: its relatives still go unless they are listed too.
void JournalAlgorithmsBase::RemoveMapRegion(std::uint64_t id, const std::vector<std::uint64_t>& keep) {
  // The hierarchy is gathered before anything is erased, because the loop below removes regions
  // that the walk has to pass through.
  std::set<std::uint64_t> hierarchy = CollectHierarchies(journal_, {id});
  for (const std::uint64_t kept : keep) {
    hierarchy.erase(kept);
  }
  std::vector<journal::RegionEntry> touched;
  for (const std::uint64_t region_id : hierarchy) {
    const auto region = FindRegionIt(journal_, region_id);
    if (region == journal_.regions.end()) {
      TESK_LOG_WARNING(kJournalAlgorithmsBaseLogTag, "RemoveMapRegion, region not found, region_id=%llu",
                       Arg(region_id));
      continue;
    }
    journal::RegionCatalogEntry* entry = region->FindEntry(vkn_);
    if (entry == nullptr) {
      TESK_LOG_WARNING(kJournalAlgorithmsBaseLogTag,
                       "RemoveMapRegion, catalog for region not found, catalog=%s, region_id=%llu", vkn_.c_str(),
                       Arg(region_id));
      continue;
    }
    // The pointer is turned into an index and then an iterator: an entry that is third in the list
    // gives 2.
    region->catalogs.erase(region->catalogs.begin() + (entry - region->catalogs.data()));
    // The copy is taken before the region itself may be erased, since that erase invalidates
    // `region`. Only the id of the copy is used later.
    touched.push_back(*region);
    if (region->catalogs.empty()) {
      TESK_LOG_INFO(kJournalAlgorithmsBaseLogTag,
                    "RemoveMapRegion, remove region as it does not contain any catalogs, region_id=%llu",
                    Arg(region_id));
      journal_.regions.erase(region);
    }
  }
  // Leftovers must go before the catalogs are examined: a pending entry of zero bytes still counts
  // as a region in HasNoRegions and would keep the catalog record alive.
  ClearRegionsHierarchy(touched);
  CleanCatalogHierarchy();
}

void JournalAlgorithmsBase::RemoveMapRegions(const std::vector<std::uint64_t>& ids) {
  // Every id gets a full pass with its own clean-up, so a later id meets the journal as the
  // earlier ones left it.
  for (const std::uint64_t id : ids) {
    RemoveMapRegion(id, {});
  }
}

// Prunes entries that hold nothing from the hierarchies of the given regions, for every catalog in
// the journal and not just this object's own.
void JournalAlgorithmsBase::ClearRegionsHierarchy(const std::vector<journal::RegionEntry>& regions) {
  std::vector<std::uint64_t> ids;
  ids.reserve(regions.size());
  std::transform(regions.begin(), regions.end(), std::back_inserter(ids),
                 [](const journal::RegionEntry& region) { return region.id; });
  const std::set<std::uint64_t> hierarchy = CollectHierarchies(journal_, ids);
  if (hierarchy.empty()) {
    return;
  }
  // Only regions change below, so the catalog list stands still.
  for (std::size_t i = 0; i < journal_.catalogs.size(); ++i) {
    const std::string catalog = journal_.catalogs[i].vkn;
    // The records are copies, so erasing regions in the loop does not disturb the walk. The empty
    // link list keeps size and status to this one catalog, and `true` brings in banned regions as
    // well.
    const auto records = JournalAlgorithmsQuery(journal_, catalog).GetRegionStatuses({}, true);
    for (const auto& record : records) {
      // An entry goes only if it is both empty and not installed: pending with 0 bytes is removed,
      // pending with 10 bytes stays, and installed with 0 bytes stays.
      if (hierarchy.count(record.id) == 0 || record.size_raw_bytes != 0 ||
          record.status == RegionStatus::kInstalled) {
        continue;
      }
      // Looked up anew for each record, because an erase in an earlier round shifts the regions.
      const auto region = FindRegionIt(journal_, record.id);
      if (region == journal_.regions.end()) {
        continue;
      }
      journal::RegionCatalogEntry* entry = region->FindEntry(catalog);
      if (entry == nullptr) {
        TESK_LOG_WARNING(kJournalAlgorithmsBaseLogTag,
                         "ClearRegionsHierarchy, catalog for region not found, catalog=%s, region_id=%llu",
                         catalog.c_str(), Arg(record.id));
        continue;
      }
      region->catalogs.erase(region->catalogs.begin() + (entry - region->catalogs.data()));
      if (region->catalogs.empty()) {
        TESK_LOG_INFO(kJournalAlgorithmsBaseLogTag,
                      "ClearRegionsHierarchy, remove region as it does not contain any catalogs, region_id=%llu",
                      Arg(record.id));
        journal_.regions.erase(region);
      }
    }
  }
}

// Drops a catalog record together with its dependencies once no region names any of them; a single
// region entry for one of them keeps the whole record.
void JournalAlgorithmsBase::CleanCatalogHierarchy() {
  // A linked catalog leads to its master: if A lists B as a dependency, both names find A's
  // record, and the regions of A and B are checked alike.
  const auto master = std::find_if(journal_.catalogs.begin(), journal_.catalogs.end(), [&](const auto& catalog) {
    return catalog.vkn == vkn_ ||
           std::any_of(catalog.dependencies.begin(), catalog.dependencies.end(),
                       [&](const auto& dependency) { return dependency.vkn == vkn_; });
  });
  if (master == journal_.catalogs.end()) {
    TESK_LOG_WARNING(kJournalAlgorithmsBaseLogTag,
                     "CleanCatalogHierarchy, the catalog is not found in the journal, vkn_=%s", vkn_.c_str());
    return;
  }
  std::string linked_names;
  for (const auto& dependency : master->dependencies) {
    if (!linked_names.empty()) {
      linked_names += ", ";
    }
    linked_names += dependency.vkn;
  }
  TESK_LOG_DEBUG(kJournalAlgorithmsBaseLogTag,
                 "CleanCatalogHierarchy, the hierarchy has been built, vkn_=%s, master_vkn=%s, linked_vkns=[%s]",
                 vkn_.c_str(), master->vkn.c_str(), linked_names.c_str());
  if (!JournalAlgorithmsQuery(journal_, master->vkn).HasNoRegions()) {
    TESK_LOG_DEBUG(kJournalAlgorithmsBaseLogTag,
                   "CleanCatalogHierarchy, master catalog contains regions, vkn_=%s, master_vkn=%s", vkn_.c_str(),
                   master->vkn.c_str());
    return;
  }
  for (const auto& dependency : master->dependencies) {
    if (!JournalAlgorithmsQuery(journal_, dependency.vkn).HasNoRegions()) {
      TESK_LOG_DEBUG(kJournalAlgorithmsBaseLogTag,
                     "CleanCatalogHierarchy, linked catalog contains regions, vkn_=%s, master_vkn=%s, linked_vkn=%s",
                     vkn_.c_str(), master->vkn.c_str(), dependency.vkn.c_str());
      return;
    }
  }
  TESK_LOG_DEBUG(kJournalAlgorithmsBaseLogTag,
                 "CleanCatalogHierarchy, all the catalogs in the hierarchy don't contain any regions, removing the "
                 "hierarchy, vkn_=%s, master_vkn=%s",
                 vkn_.c_str(), master->vkn.c_str());
  // The dependencies are stored inside the master's record and go with it. This comes last because
  // the erase invalidates `master`, which the log line above still reads.
  journal_.catalogs.erase(master);
}

// Erases no region: it sets this catalog's entries to pending and answers exactly the ids whose
// entry was marked, so an interrupted removal can be told from an installed region.
std::set<std::uint64_t> JournalAlgorithmsBase::CollectRegionsToRemove(const std::vector<std::uint64_t>& ids,
                                                                      const std::vector<std::uint64_t>& keep) {
  std::set<std::uint64_t> collected = CollectHierarchies(journal_, ids);
  for (const std::uint64_t id : keep) {
    collected.erase(id);
  }
  // The first region of each id, as the walks see it.
  std::unordered_map<std::uint64_t, journal::RegionEntry*> regions;
  // emplace ignores a repeated id, so the first region wins as in FindRegionIt. The pointers hold
  // because the region list keeps its size throughout this method.
  for (auto& region : journal_.regions) {
    regions.emplace(region.id, &region);
  }
  for (auto it = collected.begin(); it != collected.end();) {
    const auto found = regions.find(*it);
    journal::RegionCatalogEntry* entry = found == regions.end() ? nullptr : found->second->FindEntry(vkn_);
    if (entry == nullptr) {
      // An id without a region, or whose region lacks this catalog, leaves the result; erase hands
      // back the next position, so the loop must not advance again.
      it = collected.erase(it);
      continue;
    }
    entry->status = RegionStatus::kPending;
    ++it;
  }
  return collected;
}

// Searches in the same order as JournalAlgorithmsQuery::GetCatalogVersion, each catalog and then
// its dependencies, so that query reads back the version written here. Only the first match
// changes, its metadata type becomes kPartitions, and an unrecorded name changes nothing.
void JournalAlgorithmsBase::UpdateCatalogVersion(std::int64_t version) {
  for (auto& catalog : journal_.catalogs) {
    if (catalog.vkn == vkn_) {
      catalog.version = version;
      catalog.metadata_type = CatalogMetadataType::kPartitions;
      return;
    }
    for (auto& dependency : catalog.dependencies) {
      if (dependency.vkn == vkn_) {
        dependency.version = version;
        dependency.metadata_type = CatalogMetadataType::kPartitions;
        return;
      }
    }
  }
}

}  // namespace tesk::quellan::datastore
