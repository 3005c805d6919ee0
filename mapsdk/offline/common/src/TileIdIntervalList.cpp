#include "mapsdk/offline/common/TileIdIntervalList.h"

#include <iterator>
#include <limits>

namespace tesk::quellan::datastore {
namespace {

constexpr std::uint64_t kLargestId = std::numeric_limits<std::uint64_t>::max();
/// The deepest level that a 64-bit tile id can name.
constexpr std::uint32_t kDeepestLevel = 31;

/// `min` > `hi` + 1: an interval starting at `min` neither overlaps nor
/// touches one ending at `hi`. Written so that `hi` at the largest id cannot
/// wrap.
bool StartsAfter(std::uint64_t min, std::uint64_t hi) { return hi != kLargestId && min > hi + 1; }

/// `max` + 1 >= `lo`: an interval ending at `max` overlaps or touches one
/// starting at `lo`.
bool Reaches(std::uint64_t max, std::uint64_t lo) { return lo == 0 || max >= lo - 1; }

}  // namespace

void TileIdIntervalList::Insert(std::uint64_t id) { InsertBackward(intervals_.end(), {id, id}); }

std::vector<TileIdIntervalList::Interval> TileIdIntervalList::Intervals() const {
  return {intervals_.begin(), intervals_.end()};
}

TileIdIntervalList::Node TileIdIntervalList::InsertBackward(Node hint, Interval interval) {
  Node position = hint;
  // Callers pass a hint at or after the place; going forward first keeps the
  // order even when one does not.
  while (position != intervals_.end() && !StartsAfter(position->min, interval.max)) {
    ++position;
  }
  while (position != intervals_.begin() && StartsAfter(std::prev(position)->min, interval.max)) {
    --position;
  }
  const Node inserted = intervals_.insert(position, interval);
  Node first = inserted;
  while (first != intervals_.begin() && Reaches(std::prev(first)->max, interval.min)) {
    --first;
  }
  if (first != inserted) {
    inserted->min = std::min(first->min, interval.min);
    inserted->max = std::max({interval.max, first->max, std::prev(inserted)->max});
    intervals_.erase(first, inserted);
  }
  return inserted;
}

TileIdIntervalList::Node TileIdIntervalList::InsertForward(Node hint, Interval interval) {
  Node position = hint;
  while (position != intervals_.begin() && Reaches(std::prev(position)->max, interval.min)) {
    --position;
  }
  while (position != intervals_.end() && !Reaches(position->max, interval.min)) {
    ++position;
  }
  const Node inserted = intervals_.insert(position, interval);
  Node last = inserted;
  for (Node next = std::next(inserted); next != intervals_.end() && !StartsAfter(next->min, interval.max); ++next) {
    last = next;
  }
  if (last != inserted) {
    last->min = std::min({interval.min, last->min, std::next(inserted)->min});
    last->max = std::max(interval.max, last->max);
    intervals_.erase(inserted, last);
  }
  return last;
}

TileIdIntervalList TileIdIntervalList::WithAncestors(std::uint32_t min_level) const {
  TileIdIntervalList result = *this;
  auto& list = result.intervals_;
  if (list.empty()) {
    return result;
  }
  // From the last interval towards the first: each parent lands before the
  // interval it belongs to, so the walk meets it later and adds its parent
  // in turn.
  Node current = std::prev(list.end());
  Node hint = list.end();
  while (TileKeyLevel(current->max) >= min_level) {
    const Interval parent{current->min >> 2, current->max >> 2};
    // Only an interval holding id 0 or 1, or one spanning levels, reaches its
    // own parent; the merge then takes it in, and the walk goes on before
    // the merged interval instead of revisiting it.
    const bool merges_current = !StartsAfter(current->min, parent.max);
    const Node inserted = result.InsertBackward(hint, parent);
    hint = std::next(inserted);
    const Node walked = merges_current ? inserted : current;
    if (walked == list.begin()) {
      break;
    }
    current = std::prev(walked);
  }
  return result;
}

TileIdIntervalList TileIdIntervalList::DescendantsDownTo(std::uint32_t level) const {
  TileIdIntervalList result;
  level = std::min(level, kDeepestLevel);
  if (level == 0) {
    return result;
  }
  // The last id of `level`, and the first id after the level above it.
  const std::uint64_t last = (std::uint64_t{1} << (2 * level + 1)) - 1;
  const std::uint64_t limit = std::uint64_t{1} << (2 * level - 1);
  const auto children = [&](const Interval& interval) {
    return Interval{interval.min << 2, interval.max >= limit ? last : (interval.max << 2) + 3};
  };
  for (const Interval& interval : intervals_) {
    if (interval.min >= limit) {
      break;
    }
    result.InsertBackward(result.intervals_.end(), children(interval));
  }
  auto& list = result.intervals_;
  Node hint = list.begin();
  // The walk meets the children it adds, which lie after the interval being
  // expanded, until they reach `level`.
  for (Node current = list.begin(); current != list.end() && current->min < limit; ++current) {
    const Interval next_level = children(*current);
    if (Reaches(current->max, next_level.min)) {
      // Only id 0, or an interval spanning levels, reaches its own children:
      // widen it in place so that the node being walked stays.
      current->max = std::max(current->max, next_level.max);
      Node after = std::next(current);
      while (after != list.end() && !StartsAfter(after->min, current->max)) {
        current->max = std::max(current->max, after->max);
        after = list.erase(after);
      }
      hint = current;
      continue;
    }
    hint = result.InsertForward(hint, next_level);
  }
  return result;
}

}  // namespace tesk::quellan::datastore
