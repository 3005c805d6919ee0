#include "mapsdk/offline/journal/SelectRequestedRegions.h"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>

namespace tesk::quellan::datastore {

std::vector<std::uint64_t> SelectRequestedRegions(const MapPackageConfigurationMessage& configuration,
                                                  const std::vector<std::uint64_t>& requested_ids,
                                                  const std::vector<std::uint64_t>& excluded_ids) {
  const std::set<std::uint64_t> requested(requested_ids.begin(), requested_ids.end());
  RegionSelection selection;
  for (const MapPackageRegion& region : configuration.regions()) {
    const bool by_previous_id =
        std::any_of(region.previous_ids().begin(), region.previous_ids().end(),
                    [&requested](std::uint64_t previous_id) { return requested.count(previous_id) != 0; });
    if (requested.count(region.id()) != 0 || by_previous_id) {
      selection.push_back(&region);
    }
  }
  AddCompletedParents(configuration, selection);
  AddDescendantRegions(configuration, selection);

  const std::set<std::uint64_t> excluded(excluded_ids.begin(), excluded_ids.end());
  std::vector<std::uint64_t> ids;
  ids.reserve(selection.size());
  for (const MapPackageRegion* region : selection) {
    if (excluded.count(region->id()) == 0) {
      ids.push_back(region->id());
    }
  }
  return ids;
}

void AddCompletedParents(const MapPackageConfigurationMessage& configuration, RegionSelection& selection) {
  // Per parent id: its children in the configuration less those selected.
  // 64 bits, as a parent may have more children than a narrow count holds.
  std::map<std::uint64_t, std::int64_t> counts;
  std::unordered_map<std::uint64_t, const MapPackageRegion*> first_by_id;
  for (const MapPackageRegion& region : configuration.regions()) {
    ++counts[region.parent_id()];
    first_by_id.emplace(region.id(), &region);
  }
  std::set<std::uint64_t> selected_ids;
  for (const MapPackageRegion* region : selection) {
    --counts[region->parent_id()];
    selected_ids.insert(region->id());
  }
  // The parent ids whose count is 0, kept beside the counts so that the
  // smallest is found without a scan.
  std::set<std::uint64_t> complete;
  for (const auto& [parent_id, count] : counts) {
    if (count == 0) {
      complete.insert(parent_id);
    }
  }
  while (!complete.empty()) {
    const std::uint64_t parent_id = *complete.begin();
    complete.erase(complete.begin());
    if (selected_ids.count(parent_id) != 0) {
      counts[parent_id] = -1;
      continue;
    }
    const auto found = first_by_id.find(parent_id);
    if (found == first_by_id.end()) {
      return;
    }
    const MapPackageRegion* parent = found->second;
    selection.push_back(parent);
    selected_ids.insert(parent_id);
    // Selected now: the next round marks it -1, as a selected id.
    complete.insert(parent_id);
    if (--counts[parent->parent_id()] == 0) {
      complete.insert(parent->parent_id());
    } else {
      complete.erase(parent->parent_id());
    }
  }
}

void AddDescendantRegions(const MapPackageConfigurationMessage& configuration, RegionSelection& selection) {
  std::unordered_map<std::uint64_t, std::vector<int>> children;
  for (int position = 0; position < configuration.regions_size(); ++position) {
    children[configuration.regions(position).parent_id()].push_back(position);
  }
  std::set<std::uint64_t> frontier;
  for (const MapPackageRegion* region : selection) {
    frontier.insert(region->id());
  }
  std::set<std::uint64_t> visited;
  while (!frontier.empty()) {
    // A region joins in the generation after its parent was reached; the
    // children of the ids reached just now are all it can be.
    std::vector<int> candidates;
    for (const std::uint64_t id : frontier) {
      visited.insert(id);
      const auto found = children.find(id);
      if (found != children.end()) {
        candidates.insert(candidates.end(), found->second.begin(), found->second.end());
      }
    }
    std::sort(candidates.begin(), candidates.end());
    frontier.clear();
    for (const int position : candidates) {
      const MapPackageRegion& region = configuration.regions(position);
      if (visited.count(region.id()) == 0) {
        frontier.insert(region.id());
        selection.push_back(&region);
      }
    }
  }
}

}  // namespace tesk::quellan::datastore
