/*
 * Edits the journal in place for one vkn: records requested regions as pending, marks regions
 * installed, replaces layer groups and refreshes the banned flag. The region tree and the sizes
 * come from the map regions data given to the constructor. An entry's size is computed again when
 * its layer groups are merged or replaced, so the two stay in step. Indexes are built anew in each
 * call because they point into the journal or the configuration; while regions are being appended,
 * positions are kept instead of pointers, since an append can move the regions in memory.
 */
#include "mapsdk/offline/journal/JournalAlgorithmsModify.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "mapsdk/offline/common/IsRegionBanned.h"
#include "mapsdk/offline/common/JournalAlgorithmsQuery.h"
#include "mapsdk/offline/common/JournalRegionIndex.h"
#include "mapsdk/offline/journal/ConfigurationRegionIndex.h"
#include "platform/core/log/Log.h"

namespace tesk::quellan::datastore {
namespace {

constexpr const char* kJournalAlgorithmsModifyLogTag = "JournalAlgorithms";

using Region = ConfigurationRegionIndex::Region;

unsigned long long Arg(std::uint64_t id) { return static_cast<unsigned long long>(id); }

/// Merges the requested layer groups into an entry's; true when the entry's
/// list changed. An empty list takes the request as it stands, repeats
/// included; otherwise a grown union replaces it in ascending byte order.
bool MergeLayerGroups(std::vector<std::string>& groups, const std::vector<std::string>& requested) {
  if (groups.empty()) {
    groups = requested;
    return true;
  }
  std::set<std::string> merged(groups.begin(), groups.end());
  merged.insert(requested.begin(), requested.end());
  if (merged.size() == groups.size()) {
    return false;
  }
  groups.assign(merged.begin(), merged.end());
  return true;
}

/// The first configuration region with the id, or null.
const Region* FindConfigurationRegion(const JournalAlgorithmsModify::MapRegionsData& data, std::uint64_t id) {
  if (!data.map_package_configuration) {
    return nullptr;
  }
  // A linear scan for the single lookups of CreateRegion and CreateCatalogRegion; on repeated ids
  // it picks the same region as ConfigurationRegionIndex.
  for (const Region& region : data.map_package_configuration->regions()) {
    if (region.id() == id) {
      return &region;
    }
  }
  return nullptr;
}

}  // namespace

JournalAlgorithmsModify::JournalAlgorithmsModify(journal::CommonJournal& journal, const std::string& vkn,
                                                 std::int64_t version, MapRegionsData map_regions_data)
    : JournalAlgorithmsBase(journal, vkn), map_regions_data_(std::move(map_regions_data)), version_(version) {}

JournalAlgorithmsModify::~JournalAlgorithmsModify() = default;

// Adds up the sizes of the listed layer groups for one region. Whatever is unknown counts as 0
// with a warning, and the call does not fail: with a = 10 and b = 5 known, the list a, b, c gives
// 15.
std::uint64_t JournalAlgorithmsModify::CalculateSize(std::uint64_t region_id,
                                                     const std::vector<std::string>& layer_groups,
                                                     const MapRegionsHelper::SharedRegionSizes& sizes) const {
  const auto found = sizes ? sizes->find(region_id) : MapRegionsHelper::RegionSizes::const_iterator{};
  // The missing table is tested first, because `found` is then a default iterator that must not be
  // compared.
  if (!sizes || found == sizes->end()) {
    TESK_LOG_WARNING(kJournalAlgorithmsModifyLogTag, "CalculateSize, region not found, region_id=%llu", Arg(region_id));
    return 0;
  }
  const auto& group_sizes = found->second.layer_groups;
  std::uint64_t total = 0;
  for (const auto& group : layer_groups) {
    const auto size = std::find_if(group_sizes.begin(), group_sizes.end(),
                                   [&](const LayerGroupSize& entry) { return entry.layer_group == group; });
    if (size == group_sizes.end()) {
      TESK_LOG_WARNING(kJournalAlgorithmsModifyLogTag,
                       "CalculateSize, layer group not found, layer_group=%s, region_id=%llu", group.c_str(),
                       Arg(region_id));
      continue;
    }
    total += size->size;
  }
  return total;
}

void JournalAlgorithmsModify::AddMapRegions(const std::vector<std::uint64_t>& ids,
                                            const std::vector<std::string>& layer_groups) {
  const ConfigurationRegionIndex configuration(map_regions_data_.map_package_configuration.get());
  // Position of the first region of each id; regions are only appended here.
  std::unordered_map<std::uint64_t, std::size_t> positions;
  for (std::size_t i = 0; i < journal_.regions.size(); ++i) {
    positions.emplace(journal_.regions[i].id, i);
  }
  // Runs for each requested region and its descendants. It finds or appends the region and its
  // entry for vkn_, merges the layer groups, and sets the entry pending when the merge changed the
  // groups or the entry had no tiles.
  const auto record_region = [&](const Region& source) {
    // For a new id the stored position is the index that the push_back below fills, so the two
    // must stay together.
    const auto [position, is_new] = positions.emplace(source.id(), journal_.regions.size());
    if (is_new) {
      journal::RegionEntry region;
      region.id = source.id();
      region.parent_id = source.parent_id();
      journal_.regions.push_back(std::move(region));
    }
    journal::RegionEntry& region = journal_.regions[position->second];
    journal::RegionCatalogEntry* entry = region.FindEntry(vkn_);
    if (entry == nullptr) {
      journal::RegionCatalogEntry fresh;
      fresh.vkn = vkn_;
      region.catalogs.push_back(std::move(fresh));
      entry = &region.catalogs.back();
    }
    const bool changed = MergeLayerGroups(entry->layer_groups, layer_groups);
    if (entry->tiles.empty()) {
      entry->tiles.assign(source.data_tiles().begin(), source.data_tiles().end());
    } else {
      if (entry->tiles.size() != static_cast<std::size_t>(source.data_tiles_size())) {
        TESK_LOG_WARNING(kJournalAlgorithmsModifyLogTag,
                         "AddMapRegions, incorect number of data tiles in journal, related_region_id=%lld",
                         static_cast<long long>(source.id()));
      }
      // Nothing new was asked for: status and size stay, so requesting an installed region again
      // with the same groups does not send it back to pending.
      if (!changed) {
        return;
      }
    }
    // Example: an installed entry with group a, asked for b, becomes pending with groups a and b
    // and the size of both, not of b alone.
    entry->status = RegionStatus::kPending;
    entry->size_raw_bytes = CalculateSize(source.id(), entry->layer_groups, map_regions_data_.region_sizes);
  };
  // An id missing from the configuration is passed over without a log line. When one requested id
  // lies below another, its region is reached twice, and the second pass finds the groups already
  // merged.
  for (const std::uint64_t id : ids) {
    configuration.WalkDown(id, record_region);
  }
  // The catalog entry is added once per vkn and version, even when no region was recorded.
  if (journal_.FindCatalog(vkn_, version_) == nullptr) {
    journal::CatalogEntry catalog;
    catalog.vkn = vkn_;
    catalog.version = version_;
    catalog.metadata_type = CatalogMetadataType::kPartitions;
    journal_.catalogs.push_back(std::move(catalog));
  }
}

// Works in two phases. It first collects the ids to mark: those the journal walk gives for `ids`,
// then the ancestors whose configuration children are all installed. It then writes them to the
// journal, creating missing regions and entries. The returned set holds every collected id, also
// one whose entry could not be created.
std::set<std::uint64_t> JournalAlgorithmsModify::UpdateStatusToInstalled(const std::vector<std::uint64_t>& ids) {
  std::set<std::uint64_t> installed;
  // Used only for entries created below, as existing ones keep their groups. An empty list is
  // logged and the update goes on.
  const std::vector<std::string> layer_groups = JournalAlgorithmsQuery(journal_, vkn_).GetLayerGroups();
  if (layer_groups.empty()) {
    TESK_LOG_WARNING(kJournalAlgorithmsModifyLogTag,
                     "UpdateStatusToInstalled, failed to find installed layer groups, vkn='%s'", vkn_.c_str());
  }
  const ConfigurationRegionIndex configuration(map_regions_data_.map_package_configuration.get());
  {
    // Holds pointers into the journal: dropped before the journal changes.
    const JournalRegionIndex regions(journal_);
    for (const std::uint64_t id : ids) {
      regions.WalkDown(id, installed);
    }
    std::set<std::uint64_t> candidates;
    for (const std::uint64_t id : ids) {
      configuration.WalkUp(id, candidates);
    }
    // WalkUp leaves out its own start but can add another requested id: with 5 under 2 and both
    // requested, the walk from 5 adds 2, which is taken out here.
    for (const std::uint64_t id : ids) {
      candidates.erase(id);
    }
    // A child counts when this call has collected it or when the journal already has it installed
    // for vkn_; a child without an entry does not.
    const auto child_installed = [&](std::uint64_t child) {
      if (installed.count(child) != 0) {
        return true;
      }
      const journal::RegionEntry* region = regions.Find(child);
      const journal::RegionCatalogEntry* entry = region == nullptr ? nullptr : region->FindEntry(vkn_);
      return entry != nullptr && entry->status == RegionStatus::kInstalled;
    };
    // A child that counts as installed stays so, so promotion reaches the
    // same set in any order: a work list stands in for rescanning from the
    // smallest id after each promotion, which a deep configuration would
    // make quadratic.
    std::unordered_map<std::uint64_t, std::size_t> missing_children;
    std::unordered_map<std::uint64_t, std::vector<std::uint64_t>> waiting_parents;
    std::vector<std::uint64_t> ready;
    // Example: 1 has children 2 and 3, and 2 has children 4 and 5; 3 and 4 are installed and 5 is
    // collected. Region 2 misses nothing and is ready, while region 1 misses 2. Promoting 2 brings
    // the count of 1 to zero, so 1 follows. Were 3 not installed, the count would stop at one and
    // region 1 would stay out.
    for (const std::uint64_t candidate : candidates) {
      std::size_t missing = 0;
      for (const std::uint64_t child : configuration.Children(candidate)) {
        if (!child_installed(child)) {
          ++missing;
          // A child listed twice raises the count twice and enters the parent twice, so the
          // decrements below still reach zero.
          waiting_parents[child].push_back(candidate);
        }
      }
      missing_children[candidate] = missing;
      if (missing == 0) {
        ready.push_back(candidate);
      }
    }
    while (!ready.empty()) {
      const std::uint64_t promoted = ready.back();
      ready.pop_back();
      // A candidate that the journal walk already collected was counted as installed above, so no
      // parent waits for it.
      if (!installed.insert(promoted).second) {
        continue;
      }
      if (const auto parents = waiting_parents.find(promoted); parents != waiting_parents.end()) {
        for (const std::uint64_t parent : parents->second) {
          if (--missing_children[parent] == 0) {
            ready.push_back(parent);
          }
        }
      }
    }
  }
  const auto log_entry_failed = [&](std::uint64_t id) {
    TESK_LOG_INFO(kJournalAlgorithmsModifyLogTag,
                  "UpdateStatusToInstalled, Could not create catalog region catalogs, vkn=%s, region_id=%llu",
                  vkn_.c_str(), Arg(id));
  };
  // Regions are only appended below; positions of the first of each id.
  std::unordered_map<std::uint64_t, std::size_t> positions;
  for (std::size_t i = 0; i < journal_.regions.size(); ++i) {
    positions.emplace(journal_.regions[i].id, i);
  }
  for (const std::uint64_t id : installed) {
    const ConfigurationRegion* source = configuration.Find(id);
    if (const auto position = positions.find(id); position != positions.end()) {
      journal::RegionEntry& region = journal_.regions[position->second];
      if (journal::RegionCatalogEntry* entry = region.FindEntry(vkn_)) {
        // An existing entry changes only its status, so this path needs neither the configuration
        // nor the sizes.
        entry->status = RegionStatus::kInstalled;
        continue;
      }
      auto created = MakeCatalogRegion(vkn_, map_regions_data_, source, id, layer_groups);
      if (!created.IsSuccessful()) {
        log_entry_failed(id);
        continue;
      }
      region.catalogs.push_back(created.MoveResult());
      continue;
    }
    auto created_region = MakeRegion(source, id);
    if (!created_region.IsSuccessful()) {
      TESK_LOG_INFO(kJournalAlgorithmsModifyLogTag,
                    "UpdateStatusToInstalled, Could not create region catalogs, vkn=%s, region_id=%llu", vkn_.c_str(),
                    Arg(id));
      continue;
    }
    auto created = MakeCatalogRegion(vkn_, map_regions_data_, source, id, layer_groups);
    if (!created.IsSuccessful()) {
      // A region without entries is never stored: nothing would remove it.
      log_entry_failed(id);
      continue;
    }
    journal::RegionEntry region = created_region.MoveResult();
    region.catalogs.push_back(created.MoveResult());
    positions.emplace(id, journal_.regions.size());
    journal_.regions.push_back(std::move(region));
  }
  return installed;
}

// Replaces the groups, where AddMapRegions merges them: an entry with a and b that is given b is
// left with b and the size of b. Status and tiles stay as they are, and missing regions or entries
// are logged, not created.
void JournalAlgorithmsModify::UpdateLayerGroups(std::uint64_t region_id, const std::vector<std::string>& layer_groups) {
  std::set<std::uint64_t> hierarchy;
  JournalRegionIndex(journal_).CollectHierarchy(region_id, hierarchy);
  // Only entries change below; the first region of each id.
  std::unordered_map<std::uint64_t, journal::RegionEntry*> regions;
  for (auto& region : journal_.regions) {
    regions.emplace(region.id, &region);
  }
  for (const std::uint64_t id : hierarchy) {
    const auto found = regions.find(id);
    journal::RegionEntry* region = found == regions.end() ? nullptr : found->second;
    if (region == nullptr) {
      TESK_LOG_WARNING(kJournalAlgorithmsModifyLogTag, "UpdateLayerGroups, region not found, region_id=%llu", Arg(id));
      continue;
    }
    journal::RegionCatalogEntry* entry = region->FindEntry(vkn_);
    if (entry == nullptr) {
      TESK_LOG_WARNING(kJournalAlgorithmsModifyLogTag,
                       "UpdateLayerGroups, catalog for region not found, catalog=%s, region_id=%llu", vkn_.c_str(),
                       Arg(id));
      continue;
    }
    entry->size_raw_bytes = CalculateSize(id, layer_groups, map_regions_data_.region_sizes);
    entry->layer_groups = layer_groups;
  }
}

// The flag sits on the region, not on its entry, so it is shared by all of the region's catalogs.
// Only regions with an entry for vkn_ are updated; one that the configuration lacks keeps its old
// flag.
void JournalAlgorithmsModify::UpdatePoliticalView(std::optional<std::string> political_view) {
  const ConfigurationRegionIndex configuration(map_regions_data_.map_package_configuration.get());
  for (auto& region : journal_.regions) {
    if (region.FindEntry(vkn_) == nullptr) {
      continue;
    }
    const Region* source = configuration.Find(region.id);
    if (source == nullptr) {
      TESK_LOG_ERROR(kJournalAlgorithmsModifyLogTag, "UpdatePoliticalView, can't find a region, region=%llu",
                     Arg(region.id));
      continue;
    }
    region.banned = IsRegionBanned(*source, political_view);
  }
}

// Searches the `data` passed in, not map_regions_data_. UpdateStatusToInstalled already has the
// region from its index and calls MakeRegion directly.
JournalAlgorithmsModify::RegionResponse JournalAlgorithmsModify::CreateRegion(const MapRegionsData& data,
                                                                              std::uint64_t id) const {
  return MakeRegion(FindConfigurationRegion(data, id), id);
}

JournalAlgorithmsModify::RegionCatalogResponse JournalAlgorithmsModify::CreateCatalogRegion(
    const std::string& vkn, const MapRegionsData& data, std::uint64_t id,
    const std::vector<std::string>& layer_groups) const {
  return MakeCatalogRegion(vkn, data, FindConfigurationRegion(data, id), id, layer_groups);
}

JournalAlgorithmsModify::RegionResponse JournalAlgorithmsModify::MakeRegion(const ConfigurationRegion* source,
                                                                            std::uint64_t id) const {
  if (source == nullptr) {
    TESK_LOG_WARNING(kJournalAlgorithmsModifyLogTag,
                     "CreateRegion, region is not found in map package configuration, region_id=%llu", Arg(id));
    return Error::kNotFound;
  }
  journal::RegionEntry region;
  region.id = id;
  region.parent_id = source->parent_id();
  return region;
}

// Builds an entry that is installed from the start and leaves the journal untouched; storing it is
// up to the caller.
JournalAlgorithmsModify::RegionCatalogResponse JournalAlgorithmsModify::MakeCatalogRegion(
    const std::string& vkn, const MapRegionsData& data, const ConfigurationRegion* source, std::uint64_t id,
    const std::vector<std::string>& layer_groups) const {
  if (source == nullptr) {
    TESK_LOG_WARNING(kJournalAlgorithmsModifyLogTag,
                     "CreateCatalogRegion, region is not found in map package configuration, vkn=%s, region_id=%llu",
                     vkn.c_str(), Arg(id));
    return Error::kNotFound;
  }
  // Tested here because CalculateSize would answer 0 for a missing table. A table that merely
  // lacks the region still yields an entry, of size 0.
  if (!data.region_sizes) {
    TESK_LOG_ERROR(kJournalAlgorithmsModifyLogTag,
                   "CreateCatalogRegion, region size information is absent, vkn=%s, region_id=%llu", vkn.c_str(),
                   Arg(id));
    return Error::kUnknown;
  }
  journal::RegionCatalogEntry entry;
  entry.vkn = vkn;
  entry.size_raw_bytes = CalculateSize(id, layer_groups, data.region_sizes);
  entry.layer_groups = layer_groups;
  entry.tiles.assign(source->data_tiles().begin(), source->data_tiles().end());
  entry.status = RegionStatus::kInstalled;
  return entry;
}

}  // namespace tesk::quellan::datastore
