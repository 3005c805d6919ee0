#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <list>
#include <vector>

#include "mapsdk/offline/common/TileKeyLevel.h"

namespace tesk::quellan::datastore {

/// An ordered set of quad-tree tile ids (the form of
/// `geo::TileKey::ToQuadKey64`), kept as closed intervals of consecutive ids
/// that ascend and neither overlap nor touch. A caller fills a fresh list
/// with Insert, asks ForEachCovered once which entries of a layer group's
/// bundle table touch the set (a member, an ancestor or a descendant of a
/// member, within level bounds), and drops the list.
///
/// A plain value owned by one caller on one thread; copies are deep. The
/// ids may come from outside (a journal, a map package): any id is accepted,
/// and an id that names no tile only widens or narrows what is visited,
/// never breaks the list.
class TileIdIntervalList {
 public:
  struct Interval {
    std::uint64_t min = 0;
    std::uint64_t max = 0;

    friend bool operator==(const Interval&, const Interval&) = default;
  };

  /// Adds one id; ids inserted in ascending order append or join the last
  /// interval in constant time.
  void Insert(std::uint64_t id);

  /// The intervals in ascending order.
  std::vector<Interval> Intervals() const;
  bool Empty() const { return intervals_.empty(); }

  /// The intervals with all their ancestors down to level `min_level` - 1
  /// (every ancestor for 0, which then holds id 0 in the level-0 interval).
  TileIdIntervalList WithAncestors(std::uint32_t min_level) const;

  /// For every interval of a level below `level`, its descendants at each
  /// level from the next one down to `level`; neither the intervals
  /// themselves nor those of `level` or deeper. Empty for level 0. Levels
  /// past 31 are taken as 31, the deepest level a tile id can have.
  TileIdIntervalList DescendantsDownTo(std::uint32_t level) const;

  /// Calls `callback(entry)` for the entries that touch the set, in two
  /// sweeps: first those that are a member or an ancestor of a member (of
  /// level `min_level` - 1 or deeper), then those that are a descendant of a
  /// member, down to the deepest level among the entries but not below
  /// `max_level`. An entry that qualifies twice is visited twice, first in
  /// the ancestor sweep. Of a run of entries with one id only the first is
  /// visited, and id 0 never.
  ///
  /// `entries` is any sequence of records with a 64-bit `root_tile_id`,
  /// ascending by that id; entries out of order may be missed, never read
  /// out of bounds. The callback runs on the calling thread, inside the call.
  template <typename Entries, typename Callback>
  void ForEachCovered(const Entries& entries, Callback&& callback, std::uint32_t min_level,
                      std::uint32_t max_level) const {
    if (std::begin(entries) == std::end(entries)) {
      return;
    }
    std::uint64_t largest = 0;
    for (const auto& entry : entries) {
      largest = std::max<std::uint64_t>(largest, entry.root_tile_id);
    }
    const std::uint32_t level = std::min(TileKeyLevel(largest), max_level);
    WithAncestors(min_level).VisitEntriesInside(entries, callback);
    DescendantsDownTo(level).VisitEntriesInside(entries, callback);
  }

 private:
  using Node = std::list<Interval>::iterator;

  /// Links [lo, hi] after the last interval whose min is at most hi + 1,
  /// searching back from `hint`, and merges it with the intervals before it
  /// that it overlaps or touches. Answers the resulting node.
  Node InsertBackward(Node hint, Interval interval);
  /// Links [lo, hi] before the first interval whose max + 1 is at least lo,
  /// searching forward from `hint`, and merges it with the intervals after
  /// it that it overlaps or touches. Answers the resulting node.
  Node InsertForward(Node hint, Interval interval);

  /// One sweep of ascending entries against the intervals.
  template <typename Entries, typename Callback>
  void VisitEntriesInside(const Entries& entries, Callback& callback) const {
    if (intervals_.empty()) {
      return;
    }
    auto current = intervals_.begin();
    std::uint64_t previous = 0;
    for (const auto& entry : entries) {
      const std::uint64_t id = entry.root_tile_id;
      if (id == previous) {
        continue;
      }
      previous = id;
      if (id < current->min) {
        continue;
      }
      while (current->max < id) {
        if (++current == intervals_.end()) {
          return;
        }
      }
      if (current->min <= id) {
        callback(entry);
      }
    }
  }

  std::list<Interval> intervals_;
};

}  // namespace tesk::quellan::datastore
