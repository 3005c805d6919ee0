/*
 * Checks a locked protected cache against its journal and brings the two back into agreement.
 * RepairCache takes the lock and hands over to ValidateCacheContent, which reads the journal once
 * and runs ValidateCatalog for each vkn on that one copy. Regions whose data is missing are set
 * back to pending in the copy, and catalogs that cannot be recovered lose their keys. SaveJournal
 * writes the copy back at the end, so an early return on a database failure leaves the stored
 * journal as it was.
 */
#include "mapsdk/catalog/ProtectedCacheValidator.h"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_set>

#include "mapsdk/catalog/CatalogScopeRef.h"
#include "mapsdk/catalog/UlvoCatalog.h"
#include "mapsdk/catalog/UpdateRepository.h"
#include "mapsdk/datastore/common/LogArguments.h"
#include "mapsdk/offline/common/JournalAlgorithmsBase.h"
#include "mapsdk/offline/common/JournalAlgorithmsQuery.h"
#include "mapsdk/offline/common/TileIdIntervalList.h"
#include "platform/cache/generalized/GeneralizedCache.h"
#include "platform/core/geo/TileKey.h"
#include "platform/core/log/Log.h"

namespace tesk::quellan::datastore {
namespace {

constexpr const char* kProtectedCacheValidatorLogTag = "ProtectedCacheValidator";
constexpr const char* kConfigurationLayer = "configuration";

using CatalogRegion = ProtectedCacheValidator::CatalogRegion;

unsigned long long Unsigned(std::int64_t version) { return static_cast<unsigned long long>(version); }

/// The first catalog entry of the journal with the vkn and a version, or with
/// a dependency on the vkn at `version`.
const journal::CatalogEntry* FindJournalRecord(const journal::CommonJournal& journal, const std::string& vkn,
                                               std::int64_t version) {
  // Both tests run on one entry before the next is tried, so an earlier entry that depends on the
  // vkn wins over a later entry of the vkn itself. An own entry with version 0 is passed over,
  // though its dependencies are still searched.
  for (const auto& entry : journal.catalogs) {
    if (entry.vkn == vkn && entry.version != 0) {
      return &entry;
    }
    for (const auto& dependency : entry.dependencies) {
      if (dependency.vkn == vkn && dependency.version == version) {
        return &entry;
      }
    }
  }
  return nullptr;
}

// Returns copies, not pointers into the journal, because ValidateCatalog changes the journal while
// it still uses this list. Regions without an entry for the vkn are left out.
std::vector<CatalogRegion> CollectCatalogRegions(const journal::CommonJournal& journal, const std::string& vkn) {
  std::vector<CatalogRegion> regions;
  for (const auto& region : journal.regions) {
    const auto entry = std::find_if(region.catalogs.begin(), region.catalogs.end(),
                                    [&vkn](const journal::RegionCatalogEntry& e) { return e.vkn == vkn; });
    if (entry != region.catalogs.end()) {
      regions.push_back({region.id, region.parent_id, *entry});
    }
  }
  return regions;
}

/// The installed regions, parents before their children: by the number of
/// installed ancestors, then by id. Of several records of one id the first
/// counts. A walk up stops at an id it has seen, so parent cycles end.
std::vector<const CatalogRegion*> OrderByDepth(const std::vector<CatalogRegion>& regions) {
  std::map<std::uint64_t, const CatalogRegion*> installed;
  for (const auto& region : regions) {
    // A pending region is no ancestor either: a child whose parent is pending gets depth 0, as if
    // it had no parent.
    if (region.entry.status != RegionStatus::kPending) {
      installed.emplace(region.id, &region);
    }
  }
  std::vector<std::pair<std::size_t, const CatalogRegion*>> ordered;
  ordered.reserve(installed.size());
  for (const auto& [id, region] : installed) {
    // With 7 and 9 at the top, 2 under 7 and 4 under 2, the depths are 0, 0, 1 and 2 and the order
    // is 7, 9, 2, 4. Sorting by id alone would put 2 ahead of its parent.
    std::size_t depth = 0;
    std::unordered_set<std::uint64_t> seen{id};
    for (const CatalogRegion* current = region; current->parent_id;) {
      const auto parent = installed.find(*current->parent_id);
      // If 2 and 3 name each other as parent, the walk from 2 counts 3, meets 2 again and stops,
      // so both get depth 1.
      if (parent == installed.end() || !seen.insert(parent->first).second) {
        break;
      }
      ++depth;
      current = parent->second;
    }
    ordered.emplace_back(depth, region);
  }
  // The map gave ascending ids; a stable sort keeps them within a depth.
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<const CatalogRegion*> result;
  result.reserve(ordered.size());
  for (const auto& [depth, region] : ordered) {
    // The pointers lead into the caller's vector, which must outlive the result and stay
    // unchanged.
    result.push_back(region);
  }
  return result;
}

// The ids are taken into a list of their own before the journal is changed. Only the copy in
// memory changes here; it reaches the cache through SaveJournal.
void MarkInstalledRegionsPending(journal::CommonJournal& journal, const std::string& vkn) {
  const std::vector<std::uint64_t> installed = JournalAlgorithmsQuery(journal, vkn).GetInstalledRegions();
  JournalAlgorithmsBase(journal, vkn).CollectRegionsToRemove(installed, {});
}

}  // namespace

ProtectedCacheValidator::ProtectedCacheValidator(std::shared_ptr<AbstractCacheHelper> cache_helper)
    : cache_helper_(std::move(cache_helper)) {}

ProtectedCacheValidator::~ProtectedCacheValidator() = default;

// Runs the whole repair under the cache lock. The answer is either one status for the whole cache,
// when the repair had to stop, or a list with a status for each vkn.
ProtectedCacheValidator::RepairResponse ProtectedCacheValidator::RepairCache(const std::vector<std::string>& vkns) {
  const Error lock_error = cache_helper_->Lock();
  // IsLocked decides whether the repair may go on; the error from Lock only selects the status
  // that is reported. Release is called on this path as well.
  if (!cache_helper_->IsLocked()) {
    TESK_LOG_WARNING(kProtectedCacheValidatorLogTag, "RepairCache, failed to lock protected cache, vkns=[%s]",
                     JoinForLog(vkns).c_str());
    cache_helper_->Release();
    // Wanting space is no sign of a broken database: the folder stays for
    // a later repair.
    return lock_error == Error::kNoSpaceLeft ? RepairStatus::kNoSpaceLeft : RepairStatus::kBrokenDb;
  }
  cache_helper_->GetCache()->Compact();
  RepairResponse response = ValidateCacheContent(vkns);
  // Clearing a catalog deletes keys after the first compaction, so a second one is run, and only
  // then. It must come before Release, while the lock is still held.
  if (data_removed_) {
    cache_helper_->GetCache()->Compact();
  }
  cache_helper_->Release();
  return response;
}

// Works through the vkns in order and collects their statuses. kBrokenDb from any catalog ends the
// run at once, and region changes made for earlier catalogs are then dropped with the journal
// copy.
ProtectedCacheValidator::RepairResponse ProtectedCacheValidator::ValidateCacheContent(
    const std::vector<std::string>& vkns) {
  RepairResult result;
  result.reserve(vkns.size());
  journal::CommonJournal journal;
  UpdateRepository<AbstractCacheHelper> repository(cache_helper_.get());
  // An absent journal is not an error: validation goes on with an empty one, and a catalog that
  // has an offline version then ends as kNoJournal. Any read error other than kNotFound stops the
  // repair before a key is removed, since a journal that cannot be read says nothing about the
  // catalogs.
  if (repository.HasJournal()) {
    JournalResponse read = repository.GetJournal();
    if (read.IsSuccessful()) {
      journal = read.MoveResult();
    } else if (read.GetError() != Error::kNotFound) {
      TESK_LOG_WARNING(kProtectedCacheValidatorLogTag, "ValidateCacheContent, common journal is broken.");
      return RepairStatus::kBrokenDb;
    }
  }

  bool anything_restored = false;
  for (const auto& vkn : vkns) {
    const RepairStatus status = ValidateCatalog(vkn, journal);
    switch (status) {
      case RepairStatus::kSuccess:
        TESK_LOG_INFO(kProtectedCacheValidatorLogTag,
                      "ValidateCacheContent, catalog data recovered successfully, vkn='%s'", vkn.c_str());
        anything_restored = true;
        break;
      case RepairStatus::kPartiallyRestored:
        TESK_LOG_INFO(kProtectedCacheValidatorLogTag,
                      "ValidateCacheContent, catalog data was partially recovered, vkn='%s'", vkn.c_str());
        anything_restored = true;
        break;
      case RepairStatus::kBrokenDb:
        TESK_LOG_WARNING(kProtectedCacheValidatorLogTag,
                         "ValidateCacheContent, db operation fail during catalog validation, vkn='%s'", vkn.c_str());
        return RepairStatus::kBrokenDb;
      // Takes in kNoOfflineVersion and kNoJournal: without a version or a journal record nothing
      // tells which of the cached data belongs together.
      default:
        TESK_LOG_WARNING(kProtectedCacheValidatorLogTag,
                         "ValidateCacheContent, can't recover data for catalog, data will be cleared from cache, "
                         "vkn='%s'",
                         vkn.c_str());
        // The "::" ends the name, so clearing "map" leaves the keys of "map2" in place.
        if (!cache_helper_->GetCache()->RemoveKeysWithPrefix(vkn + "::")) {
          TESK_LOG_WARNING(kProtectedCacheValidatorLogTag,
                           "ValidateCacheContent, failed to clear catalog data, vkn='%s'", vkn.c_str());
          return RepairStatus::kBrokenDb;
        }
        TESK_LOG_INFO(kProtectedCacheValidatorLogTag, "ValidateCacheContent, catalog data removed from cache, vkn='%s'",
                      vkn.c_str());
        data_removed_ = true;
        break;
    }
    // A cleared catalog is listed too, with the status that led to the clearing.
    result.emplace_back(vkn, status);
  }

  // ValidateCatalog changes the journal only on paths that return kPartiallyRestored, so with
  // nothing restored there is no change to write.
  if (!anything_restored) {
    TESK_LOG_INFO(kProtectedCacheValidatorLogTag, "ValidateCacheContent, nothing to repair");
    return result;
  }
  const RepairStatus saved = SaveJournal(journal);
  if (saved != RepairStatus::kSuccess) {
    TESK_LOG_WARNING(kProtectedCacheValidatorLogTag, "ValidateCacheContent, failed to save the journal, status=%s",
                     RepairStatusToString(saved).c_str());
    return saved;
  }
  TESK_LOG_INFO(kProtectedCacheValidatorLogTag, "ValidateCacheContent, cache content validated");
  return result;
}

// Maps the outcome of the write to a status; kSuccess is the one value after which
// ValidateCacheContent returns its list.
RepairStatus ProtectedCacheValidator::SaveJournal(const journal::CommonJournal& journal) {
  const Error error = UpdateRepository<AbstractCacheHelper>(cache_helper_.get()).PutJournal(journal);
  if (error == Error::kNone) {
    return RepairStatus::kSuccess;
  }
  TESK_LOG_WARNING(kProtectedCacheValidatorLogTag, "Failed to write journal, error=%s", ErrorToString(error).c_str());
  // The journal in the cache is the old one and the repair marker stays, so
  // a write refused for want of space is repaired again later.
  return error == Error::kNoSpaceLeft ? RepairStatus::kNoSpaceLeft : RepairStatus::kBrokenDb;
}

// Narrows down from the catalog to its regions: version, journal record, indexes, configuration,
// then the bundles of each region. A missing version or record gives up the catalog, missing
// indexes or configuration set its installed regions to pending, and missing bundles do so only
// for the regions concerned.
RepairStatus ProtectedCacheValidator::ValidateCatalog(const std::string& vkn, journal::CommonJournal& journal) {
  UpdateRepository<AbstractCacheHelper> repository(cache_helper_.get());
  std::optional<std::int64_t> offline_version = repository.GetVersion(vkn, VersionKind::kOffline);
  if (!offline_version) {
    TESK_LOG_WARNING(kProtectedCacheValidatorLogTag, "ValidateCatalog, no available protected version, vkn='%s'",
                     vkn.c_str());
    // The journal is the second source for a lost version record. Here only an entry of the vkn
    // itself will do, as a mention among the dependencies of another catalog is not searched.
    const auto entry = std::find_if(journal.catalogs.begin(), journal.catalogs.end(),
                                    [&vkn](const journal::CatalogEntry& e) { return e.vkn == vkn; });
    if (entry == journal.catalogs.end()) {
      return RepairStatus::kNoOfflineVersion;
    }
    offline_version = entry->version;
    const Error error = repository.PutVersion(vkn, *offline_version, VersionKind::kOffline);
    if (error != Error::kNone) {
      TESK_LOG_ERROR(kProtectedCacheValidatorLogTag, "Failed to put version to cache, vkn='%s', version=%lld, error=%s",
                     vkn.c_str(), static_cast<long long>(*offline_version), ErrorToString(error).c_str());
    }
    TESK_LOG_INFO(kProtectedCacheValidatorLogTag,
                  "ValidateCacheContent, absent cache entry offlineVersion was recovered from journal, vkn='%s', "
                  "version=%llu",
                  vkn.c_str(), Unsigned(*offline_version));
  }
  const std::int64_t version = *offline_version;
  TESK_LOG_INFO(kProtectedCacheValidatorLogTag, "ValidateCatalog, version found, vkn='%s', version=%llu", vkn.c_str(),
                Unsigned(version));

  NonOwningPtr<UlvoCatalog> created = cache_helper_->CreateCatalog(vkn, version);
  if (!created) {
    TESK_LOG_WARNING(kProtectedCacheValidatorLogTag,
                     "ValidateCatalog, failed to create catalog, vkn='%s', version=%llu", vkn.c_str(),
                     Unsigned(version));
    // Reported as a database failure, which stops the whole repair, and not as a lost catalog,
    // whose data would be cleared.
    return RepairStatus::kBrokenDb;
  }
  const CatalogScopeRef catalog(*cache_helper_, created);

  const journal::CatalogEntry* const record = FindJournalRecord(journal, vkn, version);
  if (record == nullptr) {
    return RepairStatus::kNoJournal;
  }
  // Copied now because record points into the journal, which the calls below may change.
  const CatalogMetadataType metadata_type = record->metadata_type;

  const std::vector<CatalogRegion> regions = CollectCatalogRegions(journal, vkn);
  // No regions is not a reason to stop: the list of required groups is then empty, and the index
  // and configuration checks still run.
  if (regions.empty()) {
    TESK_LOG_WARNING(kProtectedCacheValidatorLogTag,
                     "ValidateCatalog, no regions found in journal, vkn='%s', version=%llu", vkn.c_str(),
                     Unsigned(version));
  }
  // The union of the groups of all regions, pending ones included; the set drops repeats, so {a,
  // b} and {b, c} ask for a, b and c.
  std::set<std::string> required;
  std::vector<std::uint64_t> installed;
  std::vector<std::uint64_t> pending;
  for (const auto& region : regions) {
    required.insert(region.entry.layer_groups.begin(), region.entry.layer_groups.end());
    (region.entry.status == RegionStatus::kInstalled ? installed : pending).push_back(region.id);
  }
  const std::vector<std::string> required_groups(required.begin(), required.end());
  const std::string required_text = JoinForLog(required_groups);
  TESK_LOG_INFO(kProtectedCacheValidatorLogTag,
                "ValidateCatalog, vkn='%s', version=%llu, required_layer_groups=[%s], installed_regions=[%s], "
                "pending_regions=[%s]",
                vkn.c_str(), Unsigned(version), required_text.c_str(), JoinForLog(installed).c_str(),
                JoinForLog(pending).c_str());

  const auto indexes = (*catalog).GetIndexesFromCache(required_groups);
  // Without the indexes it is unknown which bundles a region consists of, so no region can be
  // confirmed. The keys stay in the cache and the catalog counts as partly restored, which gets
  // the changed journal saved.
  if (!indexes.IsSuccessful()) {
    TESK_LOG_WARNING(kProtectedCacheValidatorLogTag,
                     "ValidateCatalog, index data isn't cached, vkn='%s', version=%llu, required_layer_groups=[%s]",
                     vkn.c_str(), Unsigned(version), required_text.c_str());
    MarkInstalledRegionsPending(journal, vkn);
    return RepairStatus::kPartiallyRestored;
  }
  TESK_LOG_INFO(kProtectedCacheValidatorLogTag,
                "ValidateCatalog, index data found, vkn='%s', version=%llu, required_layer_groups=[%s]", vkn.c_str(),
                Unsigned(version), required_text.c_str());

  // Checked before the regions because the configuration serves the catalog as a whole: if it is
  // incomplete, the cached bundles are not examined at all.
  if (!ValidateConfiguration(vkn, version, *catalog)) {
    TESK_LOG_WARNING(kProtectedCacheValidatorLogTag,
                     "ValidateCatalog, configuration isn't cached, marking regions as 'pending', vkn='%s', "
                     "version=%llu",
                     vkn.c_str(), Unsigned(version));
    MarkInstalledRegionsPending(journal, vkn);
    return RepairStatus::kPartiallyRestored;
  }
  TESK_LOG_INFO(kProtectedCacheValidatorLogTag,
                "ValidateCatalog, configuration data found and validated, vkn='%s', version=%llu", vkn.c_str(),
                Unsigned(version));

  const IndexMap& index_map = indexes.GetResult();
  std::vector<std::uint64_t> valid;
  std::vector<std::uint64_t> broken;
  // Parents must come first, since a child is judged by whether its parent is already in valid.
  // Pending regions are not in this order and end up in neither list.
  for (const CatalogRegion* region : OrderByDepth(regions)) {
    // Compares only the number of groups and has no effect beyond the log; the region is still
    // judged below.
    if (region->entry.layer_groups.size() != index_map.size()) {
      TESK_LOG_WARNING(kProtectedCacheValidatorLogTag,
                       "ValidateCatalog, layer groups mismatch found, continue cache repair, vkn='%s', "
                       "version=%llurequired_layer_groups=[%s], region_layer_groups=[%s]",
                       vkn.c_str(), Unsigned(version), required_text.c_str(),
                       JoinForLog(region->entry.layer_groups).c_str());
    }
    const bool parent_valid = region->parent_id &&
                              std::find(valid.begin(), valid.end(), *region->parent_id) != valid.end();
    // A region under a valid parent is accepted without a look at its own bundles. If the parent
    // is broken, the child is still checked for itself and may be valid.
    if (parent_valid || IsRegionDataCached(*catalog, *region, index_map, metadata_type)) {
      valid.push_back(region->id);
    } else {
      broken.push_back(region->id);
    }
  }
  // Only the broken ids are passed on, so the regions found valid keep their place in the journal.
  if (!broken.empty()) {
    JournalAlgorithmsBase(journal, vkn).CollectRegionsToRemove(broken, {});
    TESK_LOG_INFO(kProtectedCacheValidatorLogTag,
                  "ValidateCatalog, broken regions successfully marked as 'pending', vkn='%s', version=%llu, "
                  "broken_regions=[%s]",
                  vkn.c_str(), Unsigned(version), JoinForLog(broken).c_str());
  }
  TESK_LOG_INFO(kProtectedCacheValidatorLogTag,
                "ValidateCatalog, catalog data validation completed, vkn='%s', version=%llu, valid_regions=[%s], "
                "broken_regions=[%s]",
                vkn.c_str(), Unsigned(version), JoinForLog(valid).c_str(), JoinForLog(broken).c_str());
  return broken.empty() ? RepairStatus::kSuccess : RepairStatus::kPartiallyRestored;
}

// Tests only that the three partitions are present, not what they contain. The first one missing
// ends the check, so the log names just that one.
bool ProtectedCacheValidator::ValidateConfiguration(const std::string& vkn, std::int64_t version,
                                                    UlvoCatalog& catalog) {
  static constexpr struct {
    const char* partition;
    const char* name;
  } kPartitions[] = {
      {"layer_groups", "layer groups"},
      {"layer_descriptors", "layer descriptors"},
      {"map_packages", "map packages"},
  };
  for (const auto& item : kPartitions) {
    if (!catalog.IsPartitionCached(kConfigurationLayer, item.partition)) {
      TESK_LOG_WARNING(kProtectedCacheValidatorLogTag,
                       "ValidateConfiguration, %s configuration isn't cached, vkn='%s', version=%llu", item.name,
                       vkn.c_str(), Unsigned(version));
      return false;
    }
  }
  return true;
}

// True when, for every layer group of the region, each bundle that covers its tiles is in the
// cache. A region without layer groups has nothing to look up and passes.
bool ProtectedCacheValidator::IsRegionDataCached(UlvoCatalog& catalog, const CatalogRegion& region,
                                                 const IndexMap& indexes, CatalogMetadataType metadata_type) {
  for (const auto& layer_group : region.entry.layer_groups) {
    const auto found = indexes.find(layer_group);
    // A group with no index, or with a null one, cannot be confirmed and fails the region.
    if (found == indexes.end() || !found->second) {
      return false;
    }
    TileIdIntervalList tiles;
    for (const std::uint64_t tile : region.entry.tiles) {
      tiles.Insert(tile);
    }
    bool cached = true;
    tiles.ForEachCovered(
        found->second->GetBundles(),
        [&](const Bundle& bundle) {
          const geo::TileKey key = geo::TileKey::FromQuadKey64(bundle.root_tile_id);
          // The metadata type decides how a bundle is looked up: by its tile id as a partition
          // name, or by its tile key. The callback cannot end the walk, so the results are
          // gathered with &= and one missing bundle makes the whole group fail.
          cached &= metadata_type == CatalogMetadataType::kPartitions
                        ? catalog.IsPartitionCached(layer_group, key.ToTileId())
                        : catalog.IsTileCached(layer_group, key);
        },
        0, 31);
    if (!cached) {
      return false;
    }
  }
  return true;
}

}  // namespace tesk::quellan::datastore
