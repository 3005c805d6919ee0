/*
 * Indexes a configuration's regions by id and by parent id, so that walks down and up the forest
 * need no scan of the whole list. The index keeps pointers into the configuration, which must
 * outlive it; a null configuration gives an empty index.
 */
#include "mapsdk/offline/journal/ConfigurationRegionIndex.h"

#include <unordered_set>

namespace tesk::quellan::datastore {

ConfigurationRegionIndex::ConfigurationRegionIndex(const Configuration* configuration) {
  if (configuration == nullptr) {
    return;
  }
  regions_.reserve(static_cast<std::size_t>(configuration->regions_size()));
  for (const Region& region : configuration->regions()) {
    // On a repeated id the first region is kept, while the children list below takes every
    // occurrence.
    regions_.emplace(region.id(), &region);
    children_[region.parent_id()].push_back(region.id());
  }
}

const ConfigurationRegionIndex::Region* ConfigurationRegionIndex::Find(std::uint64_t id) const {
  const auto found = regions_.find(id);
  return found == regions_.end() ? nullptr : found->second;
}

const std::vector<std::uint64_t>& ConfigurationRegionIndex::Children(std::uint64_t id) const {
  static const std::vector<std::uint64_t> kNone;
  const auto found = children_.find(id);
  return found == children_.end() ? kNone : found->second;
}

void ConfigurationRegionIndex::WalkDown(std::uint64_t start, const std::function<void(const Region&)>& action) const {
  if (Find(start) == nullptr) {
    return;
  }
  std::unordered_set<std::uint64_t> visited;
  std::vector<std::uint64_t> level{start};
  std::vector<std::uint64_t> next_level;
  while (!level.empty()) {
    for (const std::uint64_t id : level) {
      // Ends the walk when parent links form a cycle, and skips an id listed twice.
      if (!visited.insert(id).second) {
        continue;
      }
      const auto& children = Children(id);
      next_level.insert(next_level.end(), children.begin(), children.end());
      if (const Region* region = Find(id)) {
        action(*region);
      }
    }
    level.swap(next_level);
    next_level.clear();
  }
}

// Adds the ancestors of `start`, not `start` itself: with 5 under 2 under 0 and no region 0, `out`
// gains 2. The cycle 5, 2, 5 also gains just 2.
void ConfigurationRegionIndex::WalkUp(std::uint64_t start, std::set<std::uint64_t>& out) const {
  std::unordered_set<std::uint64_t> visited{start};
  std::uint64_t current = start;
  for (;;) {
    const Region* region = Find(current);
    if (region == nullptr) {
      return;
    }
    if (current != start) {
      out.insert(current);
    }
    current = region->parent_id();
    if (!visited.insert(current).second) {
      return;
    }
  }
}

}  // namespace tesk::quellan::datastore
