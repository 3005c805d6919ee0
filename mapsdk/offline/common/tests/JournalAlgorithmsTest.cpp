/*
 * Checks the region hierarchy code on small hand-built journals: the installed-region query, the
 * collection of regions to remove, the index walks and the top-bit test on ids. Line() returns a
 * fresh journal by value, which matters because CollectRegionsToRemove changes statuses in the
 * journal it is given. Results whose order counts are compared as vectors, collected hierarchies
 * as sets. Removal is judged both by the returned ids and by the journal left behind.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "mapsdk/offline/common/DataStructureType.h"
#include "mapsdk/offline/common/JournalAlgorithmsBase.h"
#include "mapsdk/offline/common/JournalAlgorithmsQuery.h"
#include "mapsdk/offline/common/JournalRegionIndex.h"
#include "mapsdk/offline/common/VirtualRegionId.h"

namespace {
namespace journal_algorithms_test {

using tesk::quellan::datastore::IsVirtualRegionId;
using tesk::quellan::datastore::JournalAlgorithmsBase;
using tesk::quellan::datastore::JournalAlgorithmsQuery;
using tesk::quellan::datastore::JournalRegionIndex;
using tesk::quellan::datastore::RegionStatus;
namespace journal = tesk::quellan::datastore::journal;
using Ids = std::vector<std::uint64_t>;
using IdSet = std::set<std::uint64_t>;

constexpr RegionStatus kInstalled = RegionStatus::kInstalled;
constexpr RegionStatus kPending = RegionStatus::kPending;

// The size is a fixed 10, and layer groups and tiles stay empty, because these tests turn only on
// names and statuses.
journal::RegionCatalogEntry Entry(const std::string& vkn, RegionStatus status) {
  journal::RegionCatalogEntry entry;
  entry.vkn = vkn;
  entry.status = status;
  entry.size_raw_bytes = 10;
  return entry;
}

// A parent of nullopt makes a root. The parent id is not checked against anything, so tests can
// build cycles and orphans with it.
journal::RegionEntry Region(std::uint64_t id, std::optional<std::uint64_t> parent,
                            std::vector<journal::RegionCatalogEntry> catalogs) {
  journal::RegionEntry region;
  region.id = id;
  region.parent_id = parent;
  region.catalogs = std::move(catalogs);
  return region;
}

/// Grandparent 1 > parent 2 > children 3 and 4 > grandchild 5, and a
/// separate region 9. Catalog "a" holds all but 4; "b" holds 2 and 4.
journal::CommonJournal Line() {
  journal::CommonJournal journal;
  journal.regions = {
      Region(1, std::nullopt, {Entry("a", kInstalled)}),
      Region(2, 1, {Entry("b", kInstalled), Entry("a", kInstalled)}),
      Region(3, 2, {Entry("a", kPending)}),
      Region(4, 2, {Entry("b", kInstalled)}),
      Region(5, 3, {Entry("a", kInstalled)}),
      Region(9, std::nullopt, {Entry("a", kInstalled)}),
  };
  return journal;
}

// Returns the first matching entry. When none matches, the non-fatal failure is what fails the
// test: the kPending returned afterwards could otherwise satisfy a caller that expects pending.
RegionStatus StatusOf(const journal::CommonJournal& journal, std::uint64_t id, const std::string& vkn) {
  for (const auto& region : journal.regions) {
    if (region.id == id) {
      for (const auto& entry : region.catalogs) {
        if (entry.vkn == vkn) {
          return entry.status;
        }
      }
    }
  }
  ADD_FAILURE() << "no entry of " << vkn << " in region " << id;
  return kPending;
}

TEST(JournalAlgorithmsQueryTest, InstalledRegionsOfOneCatalogInJournalOrder) {
  journal::CommonJournal journal = Line();
  // Index 4 is region 5. It stays in the expected list below, so a ban does not hide a region from
  // this query.
  journal.regions[4].banned = true;
  // A second entry of the catalog counts as well as the first.
  journal.regions.push_back(Region(7, std::nullopt, {Entry("a", kPending), Entry("a", kInstalled)}));
  // Names must match exactly: neither the longer "ab" nor the upper-case "A" counts as "a", so 8
  // is absent from the result.
  journal.regions.push_back(Region(8, std::nullopt, {Entry("ab", kInstalled), Entry("A", kInstalled)}));
  // Region 3 is missing because its entry is pending. Region 7 comes after 9 because the result
  // follows journal position, not id.
  EXPECT_EQ(JournalAlgorithmsQuery(journal, "a").GetInstalledRegions(), (Ids{1, 2, 5, 9, 7}));
  EXPECT_EQ(JournalAlgorithmsQuery(journal, "b").GetInstalledRegions(), (Ids{2, 4}));
  EXPECT_TRUE(JournalAlgorithmsQuery(journal, "c").GetInstalledRegions().empty());
  EXPECT_TRUE(JournalAlgorithmsQuery(journal::CommonJournal{}, "a").GetInstalledRegions().empty());
}

TEST(JournalAlgorithmsBaseTest, RegionsToRemoveAreTheHierarchyMarkedPending) {
  // Each case starts from ids, leaves out those in keep and expects the collected set. From 3 the
  // climb gives 2 and 1 and the descent gives 5. Keeping 2 drops only that region: the climb from
  // 5 still passes through it to reach 1. Region 4 has no "a" itself, yet its ancestors 2 and 1 do
  // and are collected.
  const struct {
    const char* name;
    Ids ids;
    Ids keep;
    IdSet collected;
  } cases[] = {
      // Ancestors and descendants, not siblings' subtrees; 4 holds no "a".
      {"child", {3}, {}, {1, 2, 3, 5}},
      {"parent", {2}, {}, {1, 2, 3, 5}},
      {"keep the parent", {5}, {2}, {1, 3, 5}},
      {"two starts", {5, 9}, {}, {1, 2, 3, 5, 9}},
      {"only another catalog's", {4}, {}, {1, 2}},
      {"unknown id", {77}, {}, {}},
      {"nothing asked", {}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    journal::CommonJournal journal = Line();
    // Region 3 is already pending in Line() and is still collected, so the returned set is not a
    // list of status changes.
    EXPECT_EQ(JournalAlgorithmsBase(journal, "a").CollectRegionsToRemove(c.ids, c.keep), c.collected);
    // Exactly the collected regions' entries of "a" changed, to pending.
    journal::CommonJournal expected = Line();
    for (auto& region : expected.regions) {
      for (auto& entry : region.catalogs) {
        if (entry.vkn == "a" && c.collected.count(region.id) != 0) {
          entry.status = kPending;
        }
      }
    }
    // Comparing whole journals also catches a changed "b" entry or a touched region outside the
    // set.
    EXPECT_EQ(journal, expected);
  }
}

TEST(JournalAlgorithmsBaseTest, OnlyTheFirstEntryOfTheCatalogIsMarked) {
  journal::CommonJournal journal;
  // Two regions share id 1 and the first holds "a" twice, so three entries could match. Just the
  // first entry of the first region may change.
  journal.regions = {Region(1, std::nullopt, {Entry("a", kInstalled), Entry("a", kInstalled)}),
                     Region(1, std::nullopt, {Entry("a", kInstalled)})};
  EXPECT_EQ(JournalAlgorithmsBase(journal, "a").CollectRegionsToRemove({1}, {}), (IdSet{1}));
  EXPECT_EQ(journal.regions[0].catalogs[0].status, kPending);
  EXPECT_EQ(journal.regions[0].catalogs[1].status, kInstalled);
  EXPECT_EQ(journal.regions[1].catalogs[0].status, kInstalled);
}

TEST(JournalAlgorithmsBaseTest, ParentCyclesEnd) {
  // 1 and 2 name each other; 3 is its own parent; 4 hangs below the cycle.
  journal::CommonJournal journal;
  journal.regions = {Region(1, 2, {Entry("a", kInstalled)}), Region(2, 1, {Entry("a", kInstalled)}),
                     Region(3, 3, {Entry("a", kInstalled)}), Region(4, 1, {Entry("a", kInstalled)})};
  // The climb from 4 reaches 1, then 2, whose parent 1 was already visited, so it stops there.
  // Region 3 is unconnected and must keep its status.
  EXPECT_EQ(JournalAlgorithmsBase(journal, "a").CollectRegionsToRemove({4}, {}), (IdSet{1, 2, 4}));
  EXPECT_EQ(StatusOf(journal, 3, "a"), kInstalled);
  // As its own parent, 3 is both ancestor and descendant of itself, yet the walk ends and the set
  // holds it once.
  EXPECT_EQ(JournalAlgorithmsBase(journal, "a").CollectRegionsToRemove({3}, {}), (IdSet{3}));
  EXPECT_EQ(StatusOf(journal, 3, "a"), kPending);
}

TEST(JournalRegionIndexTest, WalksProduceInTheirOrderAndFilter) {
  const journal::CommonJournal journal = Line();
  const JournalRegionIndex index(journal);
  IdSet down;
  // The downward walk includes its starting region, here 2.
  index.WalkDown(2, down);
  EXPECT_EQ(down, (IdSet{2, 3, 4, 5}));
  IdSet up;
  // The upward walk leaves its starting region out: 5 is not in the result, while 3, 2 and 1 are.
  index.WalkUp(5, up);
  EXPECT_EQ(up, (IdSet{1, 2, 3}));
  // The filter leaves out regions without "b" but walks through them.
  IdSet filtered;
  // The line of 5 is 3, 2 and 1, of which 2 alone holds "b". Region 4 holds it too, but as a
  // sibling of 3 it is not on that line.
  index.CollectHierarchy(5, filtered, [](const journal::RegionEntry& region) {
    for (const auto& entry : region.catalogs) {
      if (entry.vkn == "b") {
        return true;
      }
    }
    return false;
  });
  EXPECT_EQ(filtered, (IdSet{2}));
  // A down walk from an id the journal lacks produces nothing, even when
  // regions name it as their parent.
  journal::CommonJournal orphans;
  orphans.regions = {Region(11, 10, {}), Region(12, 10, {})};
  IdSet none;
  JournalRegionIndex(orphans).WalkDown(10, none);
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(JournalRegionIndex(orphans).Find(10), nullptr);
  // An absent parent does not keep a region from being found by its own id.
  ASSERT_NE(JournalRegionIndex(orphans).Find(12), nullptr);
}

TEST(VirtualRegionIdTest, TheTopBitMarksAVirtualRegion) {
  EXPECT_FALSE(IsVirtualRegionId(0));
  // This is the largest id with a clear top bit; adding one gives the smallest virtual id.
  EXPECT_FALSE(IsVirtualRegionId((std::uint64_t{1} << 63) - 1));
  EXPECT_TRUE(IsVirtualRegionId(std::uint64_t{1} << 63));
  EXPECT_TRUE(IsVirtualRegionId(15111698898069266861ull));
}

}  // namespace journal_algorithms_test
}  // namespace
