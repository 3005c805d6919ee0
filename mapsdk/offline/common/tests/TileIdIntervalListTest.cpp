#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <set>
#include <vector>

#include "mapsdk/offline/common/TileIdIntervalList.h"
#include "mapsdk/offline/common/TileKeyLevel.h"

namespace {
namespace interval_list_test {

using tesk::quellan::datastore::TileIdIntervalList;
using tesk::quellan::datastore::TileKeyLevel;
using Interval = TileIdIntervalList::Interval;

/// Any record with a root tile id will do; the bundle table's rows carry more.
struct Entry {
  std::uint64_t root_tile_id = 0;
  int tag = 0;
};

TileIdIntervalList ListOf(const std::vector<std::uint64_t>& ids) {
  TileIdIntervalList list;
  for (const auto id : ids) {
    list.Insert(id);
  }
  return list;
}

std::vector<Entry> EntriesOf(const std::vector<std::uint64_t>& ids) {
  std::vector<Entry> entries;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    entries.push_back({ids[i], static_cast<int>(i)});
  }
  return entries;
}

/// The tags of the visited entries, in visit order.
std::vector<int> Visit(const TileIdIntervalList& list, const std::vector<Entry>& entries, std::uint32_t min_level,
                       std::uint32_t max_level) {
  std::vector<int> visited;
  list.ForEachCovered(entries, [&](const Entry& entry) { visited.push_back(entry.tag); }, min_level, max_level);
  return visited;
}

bool IsProperAncestor(std::uint64_t ancestor, std::uint64_t tile) {
  while (tile > 1) {
    tile >>= 2;
    if (tile == ancestor) {
      return true;
    }
  }
  return false;
}

TEST(TileIdIntervalListTest, InsertKeepsDisjointAscendingIntervals) {
  const struct {
    std::vector<std::uint64_t> ids;
    std::vector<Interval> intervals;
  } cases[] = {
      {{5, 7, 6}, {{5, 7}}},
      {{9, 9}, {{9, 9}}},
      {{5, 6}, {{5, 6}}},
      {{9, 4}, {{4, 4}, {9, 9}}},
      {{20, 10, 30, 11, 29, 12}, {{10, 12}, {20, 20}, {29, 30}}},
      {{10, 12, 14, 11, 13}, {{10, 14}}},
      // The ends of the id range neither wrap nor merge with each other.
      {{std::numeric_limits<std::uint64_t>::max(), 0, std::numeric_limits<std::uint64_t>::max() - 1},
       {{0, 0}, {std::numeric_limits<std::uint64_t>::max() - 1, std::numeric_limits<std::uint64_t>::max()}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ListOf(c.ids).Intervals(), c.intervals) << ::testing::PrintToString(c.ids);
  }
}

TEST(TileIdIntervalListTest, MemberAncestorsAndDescendantsAreVisitedInTwoPasses) {
  // Tile 5 (level 1); 22 is its child, 26 a child of tile 6.
  const TileIdIntervalList list = ListOf({5});
  EXPECT_EQ(list.WithAncestors(0).Intervals(), (std::vector<Interval>{{0, 1}, {5, 5}}));
  EXPECT_EQ(list.DescendantsDownTo(2).Intervals(), (std::vector<Interval>{{20, 23}}));
  const auto entries = EntriesOf({1, 5, 22, 26});
  EXPECT_EQ(Visit(list, entries, 0, 31), (std::vector<int>{0, 1, 2}));
  // No descendant pass at level 0.
  EXPECT_EQ(Visit(list, entries, 0, 0), (std::vector<int>{0, 1}));
  // The list is unchanged by the passes.
  EXPECT_EQ(list.Intervals(), (std::vector<Interval>{{5, 5}}));
}

TEST(TileIdIntervalListTest, LevelBoundsLimitBothPasses) {
  // Tile 21 (level 2): with min_level 2 the ancestors reach level 1 only.
  const TileIdIntervalList deep = ListOf({21});
  EXPECT_EQ(deep.WithAncestors(2).Intervals(), (std::vector<Interval>{{5, 5}, {21, 21}}));
  EXPECT_EQ(Visit(deep, EntriesOf({1, 5, 21}), 2, 31), (std::vector<int>{1, 2}));
  // Tile 1 with descendants down to level 3: levels 1 to 3, in one interval
  // per level; max_level 2 stops a level earlier.
  const TileIdIntervalList root = ListOf({1});
  EXPECT_EQ(root.DescendantsDownTo(3).Intervals(), (std::vector<Interval>{{4, 7}, {16, 31}, {64, 127}}));
  EXPECT_EQ(Visit(root, EntriesOf({6, 17, 100}), 0, 2), (std::vector<int>{0, 1}));
  EXPECT_EQ(Visit(root, EntriesOf({6, 17, 100}), 0, 31), (std::vector<int>{0, 1, 2}));
}

TEST(TileIdIntervalListTest, EmptyInputsAndRepeatedEntries) {
  EXPECT_TRUE(Visit(ListOf({5}), {}, 0, 31).empty());
  EXPECT_TRUE(Visit(TileIdIntervalList(), EntriesOf({1, 5, 22}), 0, 31).empty());
  // Entries whose deepest level is 0 have no descendant pass.
  EXPECT_EQ(Visit(ListOf({1}), EntriesOf({1}), 0, 31), (std::vector<int>{0}));
  // Of a run of equal ids only the first is visited, once per pass; id 0
  // never.
  EXPECT_EQ(Visit(ListOf({5}), EntriesOf({0, 5, 5, 22, 22}), 0, 31), (std::vector<int>{1, 3}));
  // 5 is a member and also a descendant of member 1: visited in both passes.
  EXPECT_EQ(Visit(ListOf({1, 5}), EntriesOf({5, 5}), 0, 31), (std::vector<int>{0, 0}));
}

TEST(TileIdIntervalListTest, IdsThatNameNoTileEndAndStayOrdered) {
  // Outside ids: 0, ids between levels, one spanning levels, and ids of 2^63
  // and above. Nothing may loop, wrap or break the order.
  const std::vector<std::uint64_t> odd = {0,  2,  3,  8,  9,  15, std::uint64_t{1} << 63, ~std::uint64_t{0},
                                          ~std::uint64_t{0} - 5};
  TileIdIntervalList list = ListOf(odd);
  for (std::uint64_t id = 1; id < 100; ++id) {
    list.Insert(id);
  }
  for (const auto& expanded : {list.WithAncestors(0), list.WithAncestors(5), list.DescendantsDownTo(31),
                               list.DescendantsDownTo(40), ListOf({0}).DescendantsDownTo(3)}) {
    const auto intervals = expanded.Intervals();
    for (std::size_t i = 0; i < intervals.size(); ++i) {
      EXPECT_LE(intervals[i].min, intervals[i].max);
      if (i > 0) {
        EXPECT_GT(intervals[i].min, intervals[i - 1].max + 1);
      }
    }
  }
  std::vector<std::uint64_t> entry_ids = odd;
  std::sort(entry_ids.begin(), entry_ids.end());
  EXPECT_FALSE(Visit(list, EntriesOf(entry_ids), 0, 31).empty());
  EXPECT_FALSE(Visit(ListOf({0}), EntriesOf({1, 2, 3, 4}), 0, 31).empty());
}

/// What ForEachCovered must visit, straight from the definition: members and
/// their ancestors (down to level min_level - 1) in a first pass, then the
/// descendants of members of a level above the deepest entry level (bounded
/// by max_level) in a second.
std::vector<int> ExpectedVisits(const std::set<std::uint64_t>& members, const std::vector<Entry>& entries,
                                std::uint32_t min_level, std::uint32_t max_level) {
  std::uint64_t largest = 0;
  for (const auto& entry : entries) {
    largest = std::max(largest, entry.root_tile_id);
  }
  const std::uint32_t last_level = std::min(TileKeyLevel(largest), max_level);
  const auto in_first_pass = [&](std::uint64_t k) {
    if (members.count(k) != 0) {
      return true;
    }
    return std::any_of(members.begin(), members.end(), [&](std::uint64_t m) {
      return TileKeyLevel(m) >= min_level && IsProperAncestor(k, m) && TileKeyLevel(k) + 1 >= min_level;
    });
  };
  const auto in_second_pass = [&](std::uint64_t k) {
    return std::any_of(members.begin(), members.end(), [&](std::uint64_t m) {
      return TileKeyLevel(m) < last_level && IsProperAncestor(m, k) && TileKeyLevel(k) <= last_level;
    });
  };
  std::vector<int> visits;
  for (const auto& pass : {+[](bool first, bool) { return first; }, +[](bool, bool second) { return second; }}) {
    std::uint64_t previous = 0;
    for (const auto& entry : entries) {
      if (entry.root_tile_id == previous) {
        continue;
      }
      previous = entry.root_tile_id;
      if (pass(in_first_pass(previous), in_second_pass(previous))) {
        visits.push_back(entry.tag);
      }
    }
  }
  return visits;
}

std::uint64_t RandomTile(std::mt19937_64& random, std::uint32_t level) {
  const std::uint64_t first = std::uint64_t{1} << (2 * level);
  return first + random() % first;
}

TEST(TileIdIntervalListTest, VisitsMatchTheDefinitionOnRandomSets) {
  std::mt19937_64 random(20261216);
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    std::set<std::uint64_t> members;
    TileIdIntervalList list;
    const int member_count = 1 + static_cast<int>(random() % 6);
    for (int i = 0; i < member_count; ++i) {
      const std::uint64_t tile = RandomTile(random, static_cast<std::uint32_t>(random() % 5));
      // Runs of neighbours make intervals wider than one id.
      for (std::uint64_t k = 0; k < random() % 3 && TileKeyLevel(tile + k) == TileKeyLevel(tile); ++k) {
        members.insert(tile + k);
        list.Insert(tile + k);
      }
      members.insert(tile);
      list.Insert(tile);
    }
    std::vector<std::uint64_t> ids;
    for (int i = 0; i < 40; ++i) {
      ids.push_back(RandomTile(random, static_cast<std::uint32_t>(random() % 6)));
    }
    // Entries also hit the members and their relatives.
    for (const auto member : members) {
      ids.push_back(member);
      ids.push_back(member >> 2);
      ids.push_back(member * 4 + random() % 4);
    }
    std::sort(ids.begin(), ids.end());
    const auto entries = EntriesOf(ids);
    const std::uint32_t min_level = static_cast<std::uint32_t>(random() % 4);
    const std::uint32_t max_level = random() % 3 == 0 ? static_cast<std::uint32_t>(random() % 6) : 31;
    EXPECT_EQ(Visit(list, entries, min_level, max_level), ExpectedVisits(members, entries, min_level, max_level))
        << "min_level=" << min_level << " max_level=" << max_level;
  }
}

}  // namespace interval_list_test
}  // namespace
