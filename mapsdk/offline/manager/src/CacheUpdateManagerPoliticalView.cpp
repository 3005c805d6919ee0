/*
 * Keeps the offline journal in step with the configured political view and with newly linked
 * catalogs. For the view, the map package of each listed catalog is first read from the cache, all
 * or nothing, and only then are the journal's marks changed, so a failed read leaves the journal
 * as it was. ApplyPoliticalView does this on a journal it is handed, while UpdatePoliticalView
 * reads from a copy and writes to the live one. Separately, OnLinkedCatalogsChanged adds unknown
 * linked catalogs to the master's entry and gives them the master's regions.
 */
#include <chrono>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mapsdk/catalog/CacheHelper.h"
#include "mapsdk/catalog/UlvoCatalog.h"
#include "mapsdk/datastore/common/LogArguments.h"
#include "mapsdk/datastore/common/RequestTagScope.h"
#include "mapsdk/offline/common/JournalAlgorithmsQuery.h"
#include "mapsdk/offline/journal/JournalAlgorithmsModify.h"
#include "mapsdk/offline/journal/MapRegionsCommonJournal.h"
#include "mapsdk/offline/manager/CacheUpdateManager.h"
#include "mapsdk/offline/manager/src/ManagerLog.h"
#include "platform/cache/generalized/GeneralizedCache.h"
#include "platform/core/client/TeskClientSettings.h"

namespace tesk::quellan::datastore {
namespace {

using manager_log::kLogTag;

/// The (vkn, version) of every catalog of the journal, each followed by its
/// dependencies, in journal order.
std::vector<std::pair<std::string, std::int64_t>> ListCatalogs(const journal::CommonJournal& journal) {
  // Repeats are kept: if A at version 3 and D at version 4 both depend on B at version 5, the list
  // is A 3, B 5, D 4, B 5. ReadMapPackages relies on getting one package per listed item.
  std::vector<std::pair<std::string, std::int64_t>> listed;
  for (const journal::CatalogEntry& catalog : journal.catalogs) {
    listed.emplace_back(catalog.vkn, catalog.version);
    for (const journal::DependencyEntry& dependency : catalog.dependencies) {
      listed.emplace_back(dependency.vkn, dependency.version);
    }
  }
  return listed;
}

}  // namespace

// Changes nothing in the journal; it only reads one catalog's map package. A failure is reported
// by a null map_package in the record, not by an exception or a missing record, so the caller has
// to test for it.
CacheUpdateManager::CatalogMapPackage CacheUpdateManager::UpdateCatalogPoliticalView(
    GeneralizedCache& cache, const DataStoreServerSettings& settings, const std::string& vkn, std::int64_t version) {
  client::TeskClientSettings client_settings;
  client_settings.retry_settings = client::RetrySettings{};
  client_settings.lookup_endpoint_provider = settings.lookup_endpoint_provider;
  client_settings.catalog_endpoint_provider = settings.catalog_endpoint_provider;
  // The catalog reads the cache only: no network, no scheduler, and the
  // cache is borrowed, not owned.
  client_settings.cache = std::shared_ptr<cache::KeyValueCache>(std::shared_ptr<cache::KeyValueCache>(), &cache);
  client_settings.default_cache_expiration = std::chrono::seconds::max();

  CatalogSettings catalog_settings;
  // Pins the catalog to the version in the journal, so the package belongs to what is recorded
  // there and not to a newer release.
  catalog_settings.version = version;
  catalog_settings.default_cache_expiration = std::numeric_limits<std::int64_t>::max();

  CatalogMapPackage record{vkn, version, nullptr};
  {
    // The inner block ends the catalog's life before the function returns. That matters because
    // its settings hold the cache through a pointer that does not keep it alive. The settings are
    // moved in and must not be used afterwards.
    UlvoCatalog catalog(vkn, catalog_settings, std::move(client_settings), false);
    UlvoCatalog::MapPackageResponse package = catalog.GetMapPackageConfiguration();
    if (package.IsSuccessful()) {
      record.map_package = package.MoveResult();
    }
  }
  if (!record.map_package) {
    TESK_LOG_WARNING(kLogTag, "UpdatePoliticalView: failed to retrieve offline map package, catalog='%s', version=%lld",
                     vkn.c_str(), static_cast<long long>(version));
  }
  return record;
}

// Returns a package for each listed catalog or nothing at all, so that a view is not applied to
// just some of them. An empty journal gives an empty list, which counts as success.
std::optional<std::vector<CacheUpdateManager::CatalogMapPackage>> CacheUpdateManager::ReadMapPackages(
    const journal::CommonJournal& journal, AbstractCacheHelper& helper, const DataStoreServerSettings& settings) {
  const std::vector<std::pair<std::string, std::int64_t>> listed = ListCatalogs(journal);
  std::vector<CatalogMapPackage> packages;
  packages.reserve(listed.size());
  // The lambda fills local variables by reference, so it has to run before Execute returns; it
  // must not be put off to another thread.
  helper.Execute([&listed, &packages, &settings](GeneralizedCache& cache) {
    for (const auto& [vkn, version] : listed) {
      packages.push_back(UpdateCatalogPoliticalView(cache, settings, vkn, version));
    }
  });
  for (const CatalogMapPackage& package : packages) {
    if (!package.map_package) {
      return std::nullopt;
    }
  }
  // Catches the case that the loop above cannot see: with 3 catalogs listed and the lambda not
  // run, packages is empty, no null is found, and only the sizes, 0 against 3, show the failure.
  if (packages.size() != listed.size()) {
    return std::nullopt;  // the helper had no cache to read
  }
  return packages;
}

// Each package is matched to its journal entry by vkn and version. Only the map package is
// supplied, with no region sizes, and an unset political_view is passed on as it is.
void CacheUpdateManager::ApplyMapPackages(journal::CommonJournal& journal,
                                          const std::vector<CatalogMapPackage>& packages,
                                          const std::optional<std::string>& political_view) {
  for (const CatalogMapPackage& package : packages) {
    JournalAlgorithmsModify modify(journal, package.vkn, package.version, MapRegionsData{package.map_package, nullptr});
    modify.UpdatePoliticalView(political_view);
  }
}

// Works directly on the journal passed in and takes no lock, so the caller must make sure that
// nobody else uses it meanwhile. On false the journal is unchanged, because the read comes first.
bool CacheUpdateManager::ApplyPoliticalView(journal::CommonJournal& journal, AbstractCacheHelper& helper,
                                            const DataStoreServerSettings& settings) {
  const std::optional<std::vector<CatalogMapPackage>> packages = ReadMapPackages(journal, helper, settings);
  if (!packages) {
    return false;
  }
  ApplyMapPackages(journal, *packages, settings.political_view_iso_id);
  return true;
}

bool CacheUpdateManager::UpdatePoliticalView() {
  const RequestTagScope scope("UpdatePoliticalView");
  // The local shared pointers keep the journal and the cache helper alive until the call ends,
  // even if the manager lets go of them in the meantime.
  const std::shared_ptr<MapRegionsCommonJournal> journal = GetJournal();
  const std::shared_ptr<CacheHelper> helper = GetCacheHelper();
  if (!journal || !helper) {
    TESK_LOG_WARNING(kLogTag, "UpdatePoliticalView: not initialized, aborting operation");
    return false;
  }
  return UpdatePoliticalView(*journal, *helper);
}

bool CacheUpdateManager::UpdatePoliticalView(MapRegionsCommonJournal& journal, AbstractCacheHelper& helper) {
  // The packages are read from a copy, without the journal's mutex; only
  // the marks are then set on the live journal, so regions that jobs add,
  // install or remove meanwhile are kept.
  const journal::CommonJournal copy = journal.Read([](const journal::CommonJournal& live) { return live; });
  const std::optional<std::vector<CatalogMapPackage>> packages = ReadMapPackages(copy, helper, settings_);
  // Nothing has been written yet at this point, so giving up leaves the live journal untouched.
  if (!packages) {
    return false;
  }
  const std::optional<std::string>& political_view = settings_.political_view_iso_id;
  return journal.Modify([&packages, &political_view](journal::CommonJournal& live) {
           ApplyMapPackages(live, *packages, political_view);
           return false;
         }) == Error::kNone;
}

Error CacheUpdateManager::OnLinkedCatalogsChanged(const std::string& master_vkn,
                                                  const std::vector<CatalogMapRegionsData>& links) {
  const RequestTagScope scope("OnLinkedCatalogsChanged");
  const std::shared_ptr<MapRegionsCommonJournal> journal = GetJournal();
  if (!journal) {
    TESK_LOG_WARNING(kLogTag, "OnLinkedCatalogsChanged: not initialized, aborting operation");
    return Error::kPreconditionFailed;
  }
  // The whole comparison and extension happens inside one Modify call, so the test for a known
  // link and the adding of it see the same journal state.
  return journal->Modify([&master_vkn, &links](journal::CommonJournal& live) {
    return UpdateRegionStatuses(master_vkn, links, live);
  });
}

bool CacheUpdateManager::UpdateRegionStatuses(const std::string& master_vkn,
                                              const std::vector<CatalogMapRegionsData>& links,
                                              journal::CommonJournal& journal) {
  // The size serves as the mark for not found. The first entry with the master's vkn is taken,
  // whatever its version. An index is kept instead of a pointer, since it stays usable if the
  // vector has to move its elements.
  std::size_t master_index = journal.catalogs.size();
  for (std::size_t index = 0; index < journal.catalogs.size(); ++index) {
    if (journal.catalogs[index].vkn == master_vkn) {
      master_index = index;
      break;
    }
  }
  if (master_index == journal.catalogs.size()) {
    // A master that the journal does not list has no regions to hand on, so there is nothing to
    // extend.
    return false;
  }
  std::vector<const CatalogMapRegionsData*> new_links;
  for (const CatalogMapRegionsData& link : links) {
    if (link.catalog_vkn == master_vkn) {
      continue;
    }
    bool known = false;
    for (const journal::DependencyEntry& dependency : journal.catalogs[master_index].dependencies) {
      known = known || dependency.vkn == link.catalog_vkn;
    }
    // Guards against the same catalog appearing twice in the input. With links M, B, C, C for
    // master M and B already a dependency, only the first C is added.
    for (const CatalogMapRegionsData* earlier : new_links) {
      known = known || earlier->catalog_vkn == link.catalog_vkn;
    }
    if (!known) {
      new_links.push_back(&link);
    }
  }
  if (new_links.empty()) {
    return false;
  }
  // Regions and layer groups are read once, before the loop changes the journal, so each new
  // catalog gets the same set, not one altered by those added before it.
  const JournalAlgorithmsQuery master(journal, master_vkn);
  const std::vector<std::uint64_t> region_ids = master.GetRegionIds();
  const std::vector<std::string> layer_groups = master.GetLayerGroups();
  for (const CatalogMapRegionsData* link : new_links) {
    // What GetLinkedCatalogs reports and FindLinkedCatalogs asks for, and the
    // metadata form that AddMapRegions records.
    journal.catalogs[master_index].dependencies.push_back(journal::DependencyEntry{
        link->catalog_vkn, link->version, CatalogMetadataType::kPartitions, CatalogLinkInternalType::kIndirect});
    // Registers the master's regions and layer groups for the linked catalog, using the data
    // downloaded for that catalog. If the master has regions 10 and 11, the new link is entered
    // for both.
    JournalAlgorithmsModify(journal, link->catalog_vkn, link->version, link->data).AddMapRegions(region_ids, layer_groups);
    TESK_LOG_INFO(kLogTag,
                  "UpdateRegionStatuses: adding new regions due to new linked catalogs configuration, "
                  "master_catalog=%s, linked_catalog=%s, regions=%s",
                  master_vkn.c_str(), link->catalog_vkn.c_str(), JoinForLog(region_ids).c_str());
  }
  return false;
}

}  // namespace tesk::quellan::datastore
