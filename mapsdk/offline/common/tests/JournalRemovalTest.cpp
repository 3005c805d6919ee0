/*
 * Parses small JSON journals, runs region removals or a version update on them through
 * JournalAlgorithmsBase, and checks what is left in the journal and, in some tests, what was
 * logged. Each JournalAlgorithmsBase is a temporary built on a journal and one catalog name. Its
 * effect is read back from that same journal object, so later calls in a test start from what
 * earlier ones left. EntriesOf, RegionIds and CatalogNames flatten the journal into vectors in
 * journal order, so the expectations pin the order as well as the content.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "mapsdk/offline/common/JournalAlgorithmsBase.h"
#include "mapsdk/offline/common/JournalText.h"
#include "tests/support/LogCapture.h"

namespace {
namespace journal_removal_test {

using tesk::quellan::datastore::CatalogMetadataType;
using tesk::quellan::datastore::JournalAlgorithmsBase;
using tesk::quellan::datastore::ParseJournal;
using tesk::quellan::datastore::SerializeJournal;
namespace journal = tesk::quellan::datastore::journal;
using Ids = std::vector<std::uint64_t>;

// A parse failure is recorded with the journal text but does not stop the test, because gtest's
// fatal ASSERT macros need a function that returns void. MoveResult therefore runs either way.
journal::CommonJournal ReadJournal(const std::string& text) {
  auto read = ParseJournal(text);
  EXPECT_TRUE(read.IsSuccessful()) << text;
  return read.MoveResult();
}

/// One region's entries as "vkn:status:size" items, for compact checks.
std::vector<std::string> EntriesOf(const journal::CommonJournal& journal, std::uint64_t id) {
  std::vector<std::string> entries;
  // An id the journal lacks gives an empty vector, just like a region without entries. RegionIds
  // is what tells the two apart.
  if (const journal::RegionEntry* region = journal.FindRegion(id)) {
    for (const auto& entry : region->catalogs) {
      // Any status other than kInstalled is printed as "p", and so is an entry whose JSON names no
      // status.
      const bool installed = entry.status == tesk::quellan::datastore::RegionStatus::kInstalled;
      entries.push_back(entry.vkn + (installed ? ":i:" : ":p:") + std::to_string(entry.size_raw_bytes));
    }
  }
  return entries;
}

Ids RegionIds(const journal::CommonJournal& journal) {
  Ids ids;
  for (const auto& region : journal.regions) {
    ids.push_back(region.id);
  }
  return ids;
}

std::vector<std::string> CatalogNames(const journal::CommonJournal& journal) {
  std::vector<std::string> names;
  for (const auto& catalog : journal.catalogs) {
    names.push_back(catalog.vkn);
  }
  return names;
}

/// Parent 1 > child 2 > grandchild 3; "map" holds all three, "other" the
/// parent and the grandchild; 8 stands apart with "map".
const char* const kLine = R"({"catalogs":[{"vkn":"map","version":1},{"vkn":"other","version":1}],"regions":[)"
    R"({"id":1,"catalogs":[{"vkn":"map","status":"installed","size_raw_bytes":10},)"
    R"({"vkn":"other","status":"installed","size_raw_bytes":10}]},)"
    R"({"id":2,"parent_id":1,"catalogs":[{"vkn":"map","status":"installed","size_raw_bytes":10}]},)"
    R"({"id":3,"parent_id":2,"catalogs":[{"vkn":"other","status":"installed","size_raw_bytes":10},)"
    R"({"vkn":"map","status":"installed","size_raw_bytes":10}]},)"
    R"({"id":8,"catalogs":[{"vkn":"map","status":"installed","size_raw_bytes":10}]}]})";

TEST(JournalRemovalTest, RemovingAChildTakesTheCatalogOutOfItsWholeLine) {
  journal::CommonJournal journal = ReadJournal(kLine);
  // The capture has to exist before the removal runs, since the message is logged during that
  // call.
  tesk::test::LogCapture capture;
  JournalAlgorithmsBase(journal, "map").RemoveMapRegion(2, {});
  EXPECT_EQ(RegionIds(journal), (Ids{1, 3, 8}));
  EXPECT_EQ(EntriesOf(journal, 1), std::vector<std::string>{"other:i:10"});
  EXPECT_EQ(EntriesOf(journal, 3), std::vector<std::string>{"other:i:10"});
  EXPECT_EQ(EntriesOf(journal, 8), std::vector<std::string>{"map:i:10"});
  EXPECT_TRUE(capture.Contains("RemoveMapRegion, remove region as it does not contain any catalogs, region_id=2"));
  // "map" stays listed here because region 8 still holds it.
  EXPECT_EQ(CatalogNames(journal), (std::vector<std::string>{"map", "other"}));

  // The last region of a master without dependencies takes its entry along.
  JournalAlgorithmsBase(journal, "map").RemoveMapRegions({8});
  EXPECT_EQ(RegionIds(journal), (Ids{1, 3}));
  EXPECT_EQ(CatalogNames(journal), std::vector<std::string>{"other"});
}

TEST(JournalRemovalTest, KeptRegionsAndUnknownIds) {
  journal::CommonJournal journal = ReadJournal(kLine);
  // The second argument lists regions to leave alone. Region 3 loses "map" but stays through
  // "other", its parent 2 loses its only entry and goes, and the kept region 1 still has both
  // catalogs.
  JournalAlgorithmsBase(journal, "map").RemoveMapRegion(3, {1});
  EXPECT_EQ(RegionIds(journal), (Ids{1, 3, 8}));
  EXPECT_EQ(EntriesOf(journal, 1), (std::vector<std::string>{"map:i:10", "other:i:10"}));
  EXPECT_EQ(EntriesOf(journal, 3), std::vector<std::string>{"other:i:10"});

  // An id the journal lacks changes no region; the catalog clean-up runs
  // all the same and drops an empty master.
  journal::CommonJournal empty_master = ReadJournal(kLine);
  empty_master.catalogs.push_back({"empty", 4, CatalogMetadataType::kPartitions, {}});
  // The serialized text covers the whole journal, so the comparison also notices changes that the
  // three helpers do not show.
  const std::string before = SerializeJournal(empty_master);
  // Nothing changes although "empty" has no regions: the clean-up looks only at the catalog the
  // algorithms object was built for. The same call made for "empty" drops that master.
  JournalAlgorithmsBase(empty_master, "map").RemoveMapRegion(77, {});
  EXPECT_EQ(SerializeJournal(empty_master), before);
  JournalAlgorithmsBase(empty_master, "empty").RemoveMapRegion(77, {});
  EXPECT_EQ(CatalogNames(empty_master), (std::vector<std::string>{"map", "other"}));

  // Started after the earlier calls, so the two messages can only come from the removal for
  // "nosuch". Region 1 exists but has no such entry, which gives the first message; the clean-up
  // still runs and gives the second.
  tesk::test::LogCapture capture;
  JournalAlgorithmsBase(empty_master, "nosuch").RemoveMapRegion(1, {});
  EXPECT_TRUE(capture.Contains("RemoveMapRegion, catalog for region not found, catalog=nosuch, region_id=1"));
  EXPECT_TRUE(capture.Contains("CleanCatalogHierarchy, the catalog is not found in the journal, vkn_=nosuch"));
}

// A master and its dependencies form one entry in the catalog list, and that entry must stay as
// long as a region holds any of them. CatalogNames reads only the top level, so "linked" never
// shows up in it.
TEST(JournalRemovalTest, LinkedCatalogsKeepTheHierarchyWhileAnyHoldsRegions) {
  const char* const text = R"({"catalogs":[{"vkn":"map","version":1,"dependencies":[{"vkn":"linked","version":1}]}],)"
                           R"("regions":[{"id":1,"catalogs":[{"vkn":"map","size_raw_bytes":1},)"
                           R"({"vkn":"linked","size_raw_bytes":1}]},)"
                           R"({"id":2,"catalogs":[{"vkn":"linked","size_raw_bytes":1}]}]})";
  journal::CommonJournal journal = ReadJournal(text);
  // Region 2 held nothing but "linked" and goes. Region 1 still has "map", which keeps both the
  // region and the master.
  JournalAlgorithmsBase(journal, "linked").RemoveMapRegions({1, 2});
  EXPECT_EQ(RegionIds(journal), Ids{1});
  EXPECT_EQ(CatalogNames(journal), std::vector<std::string>{"map"});

  // The master's last region goes while the linked catalog still holds one.
  journal = ReadJournal(text);
  // Region 1 loses "map" but keeps "linked", so no region holds the master itself any more and its
  // entry survives on the dependency alone. Removing "linked" from both regions then empties the
  // journal.
  JournalAlgorithmsBase(journal, "map").RemoveMapRegion(1, {});
  EXPECT_EQ(CatalogNames(journal), std::vector<std::string>{"map"});
  JournalAlgorithmsBase(journal, "linked").RemoveMapRegions({1, 2});
  EXPECT_TRUE(journal.regions.empty());
  EXPECT_TRUE(journal.catalogs.empty());
}

// Removing "map" from region 1 also takes it from the children 2, 3 and 4, and then clears entries
// of other top-level catalogs that are both pending and of size 0. "other" survives in region 2
// because it is installed, and in region 3 because its size is 5. Regions 1 and 4 are left with no
// entries and go. Region 9 has the same kind of empty entry but lies outside the hierarchy, so it
// is untouched.
TEST(JournalRemovalTest, ClearingDropsOnlyEmptyPendingEntriesAroundTheTouchedRegions) {
  // "dep" is only a dependency of "other", so its entries are never cleared.
  journal::CommonJournal journal = ReadJournal(
      R"({"catalogs":[{"vkn":"map","version":1},)"
      R"({"vkn":"other","version":1,"dependencies":[{"vkn":"dep","version":1}]}],"regions":[)"
      R"({"id":1,"catalogs":[{"vkn":"map","status":"installed","size_raw_bytes":3},{"vkn":"other"}]},)"
      R"({"id":2,"parent_id":1,"catalogs":[{"vkn":"map"},{"vkn":"other","status":"installed"},{"vkn":"dep"}]},)"
      R"({"id":3,"parent_id":1,"catalogs":[{"vkn":"map"},{"vkn":"other","size_raw_bytes":5}]},)"
      R"({"id":4,"parent_id":1,"catalogs":[{"vkn":"other"}]},)"
      R"({"id":9,"catalogs":[{"vkn":"other"}]}]})");
  tesk::test::LogCapture capture;
  JournalAlgorithmsBase(journal, "map").RemoveMapRegion(1, {});
  EXPECT_TRUE(capture.Contains("RemoveMapRegion, catalog for region not found, catalog=map, region_id=4"));
  // The prefix matters: after losing "map", region 1 still had its "other" entry, so it is the
  // clearing step that finds it empty and removes it.
  EXPECT_TRUE(capture.Contains(
      "ClearRegionsHierarchy, remove region as it does not contain any catalogs, region_id=1"));
  EXPECT_EQ(RegionIds(journal), (Ids{2, 3, 9}));
  EXPECT_EQ(EntriesOf(journal, 2), (std::vector<std::string>{"other:i:0", "dep:p:0"}));
  EXPECT_EQ(EntriesOf(journal, 3), std::vector<std::string>{"other:p:5"});
  EXPECT_EQ(EntriesOf(journal, 9), std::vector<std::string>{"other:p:0"});
  EXPECT_EQ(CatalogNames(journal), std::vector<std::string>{"other"});
}

// Regions 1 and 2 name each other as parent and region 3 names itself, so a walk along the parents
// that did not notice repeats would never end. Returning from the calls is part of what is tested.
TEST(JournalRemovalTest, ParentCyclesEndTheRemoval) {
  journal::CommonJournal journal = ReadJournal(
      R"({"catalogs":[{"vkn":"map","version":1}],"regions":[)"
      R"({"id":1,"parent_id":2,"catalogs":[{"vkn":"map"},{"vkn":"x","size_raw_bytes":1}]},)"
      R"({"id":2,"parent_id":1,"catalogs":[{"vkn":"map"}]},{"id":3,"parent_id":3,"catalogs":[{"vkn":"map"}]}]})");
  JournalAlgorithmsBase(journal, "map").RemoveMapRegion(1, {});
  EXPECT_EQ(RegionIds(journal), (Ids{1, 3}));
  // "x" is pending but has size 1, and that entry is what keeps region 1 in the journal.
  EXPECT_EQ(EntriesOf(journal, 1), std::vector<std::string>{"x:p:1"});
  JournalAlgorithmsBase(journal, "map").RemoveMapRegion(3, {});
  EXPECT_EQ(RegionIds(journal), Ids{1});
}

// "linked" appears twice, first as a dependency of "map" and then as a top-level entry. The update
// stops at the first match, so only the dependency gets version 9 and the later entry keeps 3. An
// unknown name changes nothing.
TEST(JournalRemovalTest, CatalogVersionGoesToTheFirstEntryNamingTheCatalog) {
  const char* const text = R"({"catalogs":[{"vkn":"map","version":1,"metadata_type":"quad_trees",)"
                           R"("dependencies":[{"vkn":"linked","version":2,"metadata_type":"quad_trees"}]},)"
                           R"({"vkn":"linked","version":3,"metadata_type":"quad_trees"}]})";
  const struct {
    const char* vkn;
    std::int64_t map_version, dependency_version, linked_version;
  } cases[] = {
      {"map", 9, 2, 3},
      {"linked", 1, 9, 3},
      {"nosuch", 1, 2, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.vkn);
    // Parsed anew for each case, so that an update from one case cannot leak into the next.
    journal::CommonJournal journal = ReadJournal(text);
    JournalAlgorithmsBase(journal, c.vkn).UpdateCatalogVersion(9);
    EXPECT_EQ(journal.catalogs[0].version, c.map_version);
    EXPECT_EQ(journal.catalogs[0].dependencies[0].version, c.dependency_version);
    EXPECT_EQ(journal.catalogs[1].version, c.linked_version);
    // The new version 9 differs from every version in the text, so it marks the updated entry. The
    // metadata type must turn into kPartitions exactly there and stay as it was elsewhere.
    EXPECT_EQ(journal.catalogs[0].metadata_type == CatalogMetadataType::kPartitions, c.map_version == 9);
    EXPECT_EQ(journal.catalogs[0].dependencies[0].metadata_type == CatalogMetadataType::kPartitions,
              c.dependency_version == 9);
    EXPECT_EQ(journal.catalogs[1].metadata_type, CatalogMetadataType::kQuadTrees);
  }
}

}  // namespace journal_removal_test
}  // namespace
