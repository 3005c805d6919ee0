/*
 * Answers questions about one catalog in a journal without changing it: which regions carry it,
 * what version is recorded, whether a requested setup fits, and which update was cut short.
 * Version and metadata type come from one shared search, and both kinds of region record come from
 * one collecting template. The search for an interrupted update runs the same per-catalog queries
 * over two journals and compares them. Lists are returned as copies, so a caller may edit the
 * journal while walking them.
 */
#include "mapsdk/offline/common/JournalAlgorithmsQuery.h"

#include <algorithm>
#include <set>
#include <type_traits>
#include <utility>

#include "mapsdk/offline/common/JournalRegionIndex.h"
#include "platform/core/log/Log.h"

namespace tesk::quellan::datastore {
namespace {

constexpr const char* kJournalAlgorithmsQueryLogTag = "JournalAlgorithms";

struct RecordedCatalog {
  std::int64_t version = 0;
  CatalogMetadataType metadata_type = CatalogMetadataType::kPartitions;
};

/// The first catalog entry naming `vkn`, by itself or else by its first
/// dependency of that name.
std::optional<RecordedCatalog> FindRecordedCatalog(const journal::CommonJournal& journal, const std::string& vkn) {
  // A catalog's dependencies are searched before the next catalog. If A comes first and lists B at
  // version 5, and B follows with its own record at version 7, a search for B gives 5.
  for (const auto& catalog : journal.catalogs) {
    if (catalog.vkn == vkn) {
      return RecordedCatalog{catalog.version, catalog.metadata_type};
    }
    for (const auto& dependency : catalog.dependencies) {
      if (dependency.vkn == vkn) {
        return RecordedCatalog{dependency.version, dependency.metadata_type};
      }
    }
  }
  return std::nullopt;
}

bool ListsDependency(const journal::CatalogEntry& catalog, const std::string& vkn) {
  return std::any_of(catalog.dependencies.begin(), catalog.dependencies.end(),
                     [&](const auto& dependency) { return dependency.vkn == vkn; });
}

}  // namespace

JournalAlgorithmsQuery::JournalAlgorithmsQuery(const journal::CommonJournal& journal, std::string vkn)
    : journal_(journal), vkn_(std::move(vkn)) {}

// Any entry for the catalog counts, whatever its status or size, so a pending region of zero bytes
// already makes this false.
bool JournalAlgorithmsQuery::HasNoRegions() const {
  return std::none_of(journal_.regions.begin(), journal_.regions.end(),
                      [&](const auto& region) { return region.FindEntry(vkn_) != nullptr; });
}

std::vector<std::uint64_t> JournalAlgorithmsQuery::GetRegionIds() const {
  std::vector<std::uint64_t> ids;
  for (const auto& region : journal_.regions) {
    if (region.FindEntry(vkn_) != nullptr) {
      ids.push_back(region.id);
    }
  }
  return ids;
}

// Checks every entry of a region, and one installed entry for this catalog is enough. Linked
// catalogs have no say here, unlike in GetRegionStatuses, and banned regions are included.
std::vector<std::uint64_t> JournalAlgorithmsQuery::GetInstalledRegions() const {
  std::vector<std::uint64_t> ids;
  for (const auto& region : journal_.regions) {
    const bool installed = std::any_of(region.catalogs.begin(), region.catalogs.end(), [&](const auto& entry) {
      return entry.vkn == vkn_ && entry.status == RegionStatus::kInstalled;
    });
    if (installed) {
      ids.push_back(region.id);
    }
  }
  return ids;
}

std::vector<std::string> JournalAlgorithmsQuery::GetLayerGroups() const {
  // The set merges and sorts the names: regions with {"b", "a"} and {"a"} give "a", "b".
  std::set<std::string> groups;
  for (const auto& region : journal_.regions) {
    if (const auto* entry = region.FindEntry(vkn_)) {
      groups.insert(entry->layer_groups.begin(), entry->layer_groups.end());
    }
  }
  return {groups.begin(), groups.end()};
}

// An empty optional means that the catalog is not recorded, which keeps that case apart from a
// recorded version 0.
std::optional<std::int64_t> JournalAlgorithmsQuery::GetCatalogVersion() const {
  const auto recorded = FindRecordedCatalog(journal_, vkn_);
  return recorded ? std::optional<std::int64_t>(recorded->version) : std::nullopt;
}

CatalogMetadataType JournalAlgorithmsQuery::GetMetadataType() const {
  const auto recorded = FindRecordedCatalog(journal_, vkn_);
  // An unrecorded catalog reads as kPartitions too, so this answer alone does not show whether the
  // catalog is in the journal.
  return recorded ? recorded->metadata_type : CatalogMetadataType::kPartitions;
}

std::vector<std::uint64_t> JournalAlgorithmsQuery::GetCatalogRegionHierarchy(
    const std::vector<std::uint64_t>& ids) const {
  // All walks add to one set, so ids come back ascending and once each even where the hierarchies
  // overlap.
  std::set<std::uint64_t> hierarchy;
  const JournalRegionIndex index(journal_);
  const auto has_catalog = [&](const journal::RegionEntry& region) { return region.FindEntry(vkn_) != nullptr; };
  for (const std::uint64_t id : ids) {
    index.CollectHierarchy(id, hierarchy, has_catalog);
  }
  return {hierarchy.begin(), hierarchy.end()};
}

// Builds one record per region from the entries of this catalog and its linked ones, in journal
// order. The two public getters differ only in the record type they ask for.
template <typename Record>
std::vector<Record> JournalAlgorithmsQuery::CollectRegions(const LinkedCatalogs& linked, bool include_banned) const {
  const auto matches = [&](const journal::RegionCatalogEntry& entry) {
    return entry.vkn == vkn_ || std::any_of(linked.begin(), linked.end(),
                                            [&](const auto& link) { return link.first == entry.vkn; });
  };
  std::vector<Record> records;
  for (const auto& region : journal_.regions) {
    if (!include_banned && region.banned) {
      TESK_LOG_WARNING(kJournalAlgorithmsQueryLogTag, "GetInstalledMapRegions, skip banned region, region=%llu",
                       static_cast<unsigned long long>(region.id));
      continue;
    }
    // A new record starts as installed with 0 bytes; sizes add up, and one entry that is not
    // installed turns the status to pending for good. Entries of 100 bytes installed and 50 bytes
    // pending give 150 bytes, pending.
    Record record;
    bool found = false;
    for (const auto& entry : region.catalogs) {
      if (!matches(entry)) {
        continue;
      }
      record.size_raw_bytes += entry.size_raw_bytes;
      if (entry.status != RegionStatus::kInstalled) {
        record.status = RegionStatus::kPending;
      }
      // Tiles and layer groups are taken independently, each from the first entry where it is not
      // empty, so they may come from different catalogs.
      if (record.tiles.empty()) {
        record.tiles = entry.tiles;
      }
      if (record.layer_groups.empty()) {
        record.layer_groups = entry.layer_groups;
      }
      found = true;
    }
    // Without this check, a region unrelated to these catalogs would be reported with the
    // defaults, as installed with 0 bytes.
    if (!found) {
      continue;
    }
    record.id = region.id;
    record.parent_id = region.parent_id;
    // Has to be decided at compile time: RegionStatusRecord has no `banned` member, so an ordinary
    // `if` would not compile for it.
    if constexpr (std::is_same_v<Record, RegionSizeRecord>) {
      record.banned = region.banned;
    }
    records.push_back(std::move(record));
  }
  return records;
}

std::vector<RegionStatusRecord> JournalAlgorithmsQuery::GetRegionStatuses(const LinkedCatalogs& linked,
                                                                          bool include_banned) const {
  return CollectRegions<RegionStatusRecord>(linked, include_banned);
}

std::vector<RegionSizeRecord> JournalAlgorithmsQuery::GetRegionSizes(const LinkedCatalogs& linked,
                                                                      bool include_banned) const {
  return CollectRegions<RegionSizeRecord>(linked, include_banned);
}

// Tells whether the catalog can be used at this version with these links, given what the journal
// records. The checks run in order, and the first failure logs its reason and ends the call.
bool JournalAlgorithmsQuery::IsConfigurationValid(std::int64_t version, const LinkedCatalogs& linked) const {
  const auto own = std::find_if(journal_.catalogs.begin(), journal_.catalogs.end(),
                                [&](const auto& catalog) { return catalog.vkn == vkn_; });
  if (own == journal_.catalogs.end()) {
    const auto master = std::find_if(journal_.catalogs.begin(), journal_.catalogs.end(),
                                     [&](const auto& catalog) { return ListsDependency(catalog, vkn_); });
    if (master == journal_.catalogs.end()) {
      // A catalog that the journal does not mention, neither as a master nor as a dependency,
      // conflicts with nothing, so any version is accepted.
      return true;
    }
    TESK_LOG_WARNING(kJournalAlgorithmsQueryLogTag,
                     "IsConfigurationValid issue, catalog found in dependecies, vkn='%s', master vkn='%s'",
                     vkn_.c_str(), master->vkn.c_str());
    return false;
  }
  if (own->version != version) {
    TESK_LOG_WARNING(kJournalAlgorithmsQueryLogTag,
                     "IsConfigurationValid issue, version mismatch detected, catalog='%s', journal version=%llu "
                     "provided version=%llu",
                     vkn_.c_str(), static_cast<unsigned long long>(own->version),
                     static_cast<unsigned long long>(version));
    return false;
  }
  // A linked catalog may belong to one master only, so it must be neither a master itself nor a
  // dependency of another catalog.
  for (const auto& [linked_vkn, type] : linked) {
    for (const auto& catalog : journal_.catalogs) {
      // The catalog's own record is passed over because it may rightly list these links as its
      // dependencies.
      if (catalog.vkn == vkn_) {
        continue;
      }
      if (catalog.vkn == linked_vkn) {
        TESK_LOG_WARNING(kJournalAlgorithmsQueryLogTag,
                         "IsConfigurationValid issue, user provided linked catalog is a master catalog, vkn='%s'",
                         linked_vkn.c_str());
        return false;
      }
      if (ListsDependency(catalog, linked_vkn)) {
        TESK_LOG_WARNING(kJournalAlgorithmsQueryLogTag,
                         "IsConfigurationValid issue, user provided linked catalog is a dependency of other catalog, "
                         "master_vkn='%s', vkn='%s'",
                         catalog.vkn.c_str(), linked_vkn.c_str());
        return false;
      }
    }
  }
  // The recorded dependencies must all be among the links, but extra links are allowed: with B
  // recorded, links B and C pass if C is nowhere else in the journal, while C alone fails.
  for (const auto& dependency : own->dependencies) {
    const bool is_linked = std::any_of(linked.begin(), linked.end(),
                                       [&](const auto& link) { return link.first == dependency.vkn; });
    if (!is_linked) {
      TESK_LOG_WARNING(kJournalAlgorithmsQueryLogTag,
                       "IsConfigurationValid issue, dependency not found, vkn='%s', dependency='%s'", vkn_.c_str(),
                       dependency.vkn.c_str());
      return false;
    }
  }
  return true;
}

// Recognises an interrupted update by a catalog whose version differs between the two journals: 3
// in the backup and 5 in the current one give base 3 and target 5.
std::optional<PendingUpdateParameters> JournalAlgorithmsQuery::GetPendingUpdateParameters(
    const journal::CommonJournal& backup, const journal::CommonJournal& current) {
  // The ordered set makes the choice repeatable: if several catalogs differ, the one whose name
  // sorts first is reported and the others are not.
  std::set<std::string> names;
  for (const auto& catalog : backup.catalogs) {
    names.insert(catalog.vkn);
    for (const auto& dependency : catalog.dependencies) {
      names.insert(dependency.vkn);
    }
  }
  for (const auto& name : names) {
    const auto base = JournalAlgorithmsQuery(backup, name).GetCatalogVersion();
    const JournalAlgorithmsQuery target_query(current, name);
    const auto target = target_query.GetCatalogVersion();
    // A name missing from the current journal is passed over, since without both versions there is
    // no update to describe.
    if (base && target && *base != *target) {
      PendingUpdateParameters parameters;
      parameters.catalog_vkn = name;
      parameters.base_version = *base;
      parameters.target_version = *target;
      // The groups are read from the current journal, not the backup, while the commit policy is a
      // fixed value that neither journal supplies.
      parameters.layer_groups = target_query.GetLayerGroups();
      parameters.commit_policy = CommitPolicy::kOnFirstRegion;
      return parameters;
    }
  }
  return std::nullopt;
}

}  // namespace tesk::quellan::datastore
