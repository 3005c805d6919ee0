/*
 * Builds lookup tables from region id to record and from parent id to child ids, then walks the
 * region tree in both directions, adding accepted ids to the caller's set. The tables hold
 * pointers into the journal, so it must outlive the index and its regions must not be moved
 * meanwhile.
 */
#include "mapsdk/offline/common/JournalRegionIndex.h"

#include <unordered_set>

namespace tesk::quellan::datastore {

JournalRegionIndex::JournalRegionIndex(const journal::CommonJournal& journal) {
  regions_.reserve(journal.regions.size());
  for (const auto& region : journal.regions) {
    regions_.emplace(region.id, &region);
    if (region.parent_id) {
      children_[*region.parent_id].push_back(region.id);
    }
  }
}

const journal::RegionEntry* JournalRegionIndex::Find(std::uint64_t id) const {
  const auto found = regions_.find(id);
  return found == regions_.end() ? nullptr : found->second;
}

void JournalRegionIndex::WalkDown(std::uint64_t start, std::set<std::uint64_t>& out, const Filter& filter) const {
  if (Find(start) == nullptr) {
    return;
  }
  std::unordered_set<std::uint64_t> visited;
  std::vector<std::uint64_t> level{start};
  std::vector<std::uint64_t> next_level;
  while (!level.empty()) {
    for (const std::uint64_t id : level) {
      // Stops the walk when parent links form a cycle.
      if (!visited.insert(id).second) {
        continue;
      }
      // Children are queued before the filter is asked, so a rejected region still leads to its
      // descendants.
      if (const auto children = children_.find(id); children != children_.end()) {
        next_level.insert(next_level.end(), children->second.begin(), children->second.end());
      }
      const journal::RegionEntry* region = Find(id);
      if (region != nullptr && (!filter || filter(*region))) {
        out.insert(id);
      }
    }
    level.swap(next_level);
    next_level.clear();
  }
}

void JournalRegionIndex::WalkUp(std::uint64_t start, std::set<std::uint64_t>& out, const Filter& filter) const {
  std::unordered_set<std::uint64_t> visited{start};
  std::uint64_t current = start;
  for (;;) {
    const journal::RegionEntry* region = Find(current);
    if (region == nullptr) {
      return;
    }
    // The start itself is left out; WalkDown is what adds it.
    if (current != start && (!filter || filter(*region))) {
      out.insert(current);
    }
    // The climb ends at a root, at a parent id the journal does not list, or on meeting an id
    // again.
    if (!region->parent_id) {
      return;
    }
    current = *region->parent_id;
    if (!visited.insert(current).second) {
      return;
    }
  }
}

void JournalRegionIndex::CollectHierarchy(std::uint64_t start, std::set<std::uint64_t>& out,
                                          const Filter& filter) const {
  // For a chain 1, 2, 3 started at 2, this adds 1 and the next call adds 2 and 3.
  WalkUp(start, out, filter);
  WalkDown(start, out, filter);
}

}  // namespace tesk::quellan::datastore
