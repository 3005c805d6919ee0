#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <unordered_map>
#include <vector>

#include "mapsdk/offline/common/JournalRecords.h"

namespace tesk::quellan::datastore {

/// The parent links of a journal's regions, indexed once for the hierarchy
/// walks of the journal algorithms: region id to its region (the first one
/// in the list holding the id), and parent id to its children in list order.
///
/// The journal comes from outside, so parent ids may form cycles: every walk
/// keeps the ids it has visited and never visits one twice.
///
/// Holds pointers into the journal: build it, walk, and drop it before the
/// journal's region list changes. Reads only; no lock (the caller holds the
/// journal's).
class JournalRegionIndex {
 public:
  /// Which visited regions a walk produces; an empty filter takes all.
  using Filter = std::function<bool(const journal::RegionEntry&)>;

  explicit JournalRegionIndex(const journal::CommonJournal& journal);

  /// The first region with the id, or null.
  const journal::RegionEntry* Find(std::uint64_t id) const;

  /// Breadth first from `start`, the start included, children in list
  /// order; adds the visited ids that pass `filter` to `out` (children of a
  /// region that fails it are walked all the same). Nothing when the journal
  /// lacks `start`, even if regions name it as their parent.
  void WalkDown(std::uint64_t start, std::set<std::uint64_t>& out, const Filter& filter = {}) const;

  /// From `start` up through the parent ids, the start excluded, until a
  /// region without a parent, a parent the journal lacks, or an id visited
  /// before; adds the regions passing `filter` (the climb goes on through
  /// the others).
  void WalkUp(std::uint64_t start, std::set<std::uint64_t>& out, const Filter& filter = {}) const;

  /// The hierarchy of `start`: WalkUp, then WalkDown.
  void CollectHierarchy(std::uint64_t start, std::set<std::uint64_t>& out, const Filter& filter = {}) const;

 private:
  std::unordered_map<std::uint64_t, const journal::RegionEntry*> regions_;
  std::unordered_map<std::uint64_t, std::vector<std::uint64_t>> children_;
};

}  // namespace tesk::quellan::datastore
