/*
 * Asks JournalAlgorithmsQuery about single catalogs in journals parsed from JSON text, covering
 * versions, configuration checks, region sums, hierarchy walks and pending updates. FromJson
 * produces the journal, which stays in a local variable while queries built on it are used;
 * several tests share kLinkedJournal. Where an answer is just false or a shorter list, a
 * LogCapture created before the call shows which rule was responsible, so the log wording is
 * pinned too.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mapsdk/offline/common/JournalAlgorithmsQuery.h"
#include "mapsdk/offline/common/JournalText.h"
#include "tests/support/LogCapture.h"

namespace {
namespace journal_query_test {

using tesk::quellan::datastore::CatalogLinkInternalType;
using tesk::quellan::datastore::CatalogMetadataType;
using tesk::quellan::datastore::CommitPolicy;
using tesk::quellan::datastore::JournalAlgorithmsQuery;
using tesk::quellan::datastore::ParseJournal;
using tesk::quellan::datastore::RegionStatus;
namespace journal = tesk::quellan::datastore::journal;
using Ids = std::vector<std::uint64_t>;
using Linked = JournalAlgorithmsQuery::LinkedCatalogs;

// The check is non-fatal: unreadable text is reported together with its content, and the test
// carries on with the empty journal of a failed parse.
journal::CommonJournal FromJson(const std::string& text) {
  auto read = ParseJournal(text);
  EXPECT_TRUE(read.IsSuccessful()) << text;
  return read.MoveResult();
}

// Counts matching lines, not occurrences, for tests where one warning too many is an error.
// Holding the lines in one local keeps both iterators in the same container.
std::size_t CountLines(const tesk::test::LogCapture& capture, const std::string& text) {
  const auto lines = capture.Lines();
  return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
    return line.find(text) != std::string::npos;
  }));
}

/// "map" at 10 links "linked" (only a dependency, at 3) and "patch"; "other"
/// stands alone. Region 1 holds an installed "map" entry of 100 bytes and a
/// pending "linked" one of 50; region 2 a "linked" entry only; region 3 an
/// installed "map" entry without tiles before an "other" entry.
const char* const kLinkedJournal = R"({"catalogs":[)"
    R"({"vkn":"map","version":10,"metadata_type":"quad_trees","dependencies":[)"
    R"({"vkn":"linked","version":3,"metadata_type":"quad_trees","type":"indirect"},)"
    R"({"vkn":"patch","version":4}]},)"
    R"({"vkn":"other","version":7,"metadata_type":"partitions"}],)"
    R"("regions":[)"
    R"({"id":1,"catalogs":[)"
    R"({"vkn":"map","status":"installed","size_raw_bytes":100,"layer_groups":["rendering"],"tiles":[11]},)"
    R"({"vkn":"linked","status":"pending","size_raw_bytes":50,"layer_groups":["routing"],"tiles":[12]}]},)"
    R"({"id":2,"parent_id":1,"catalogs":[)"
    R"({"vkn":"linked","status":"installed","size_raw_bytes":5,"layer_groups":["isa"],"tiles":[21]}]},)"
    R"({"id":3,"parent_id":1,"catalogs":[)"
    R"({"vkn":"map","status":"installed","size_raw_bytes":0,"layer_groups":[],"tiles":[]},)"
    R"({"vkn":"linked","status":"installed","size_raw_bytes":7,"layer_groups":["isa","b"],"tiles":[31]}]}]})";

TEST(JournalQueryTest, EmptyJournalAnswersNothingAndAcceptsAnyConfiguration) {
  const journal::CommonJournal empty;
  const JournalAlgorithmsQuery query(empty, "map");
  EXPECT_TRUE(query.HasNoRegions());
  EXPECT_TRUE(query.GetRegionIds().empty());
  EXPECT_TRUE(query.GetLayerGroups().empty());
  EXPECT_EQ(query.GetCatalogVersion(), std::nullopt);
  // Partitions is the answer for a catalog the journal does not know, unlike a known dependency
  // without a stored type, which reads as quad trees.
  EXPECT_EQ(query.GetMetadataType(), CatalogMetadataType::kPartitions);
  EXPECT_TRUE(query.GetCatalogRegionHierarchy({1, 2}).empty());
  EXPECT_TRUE(query.GetRegionStatuses({}, false).empty());
  // With no catalog recorded there is nothing to contradict, so even version -1 and an unknown
  // link pass.
  EXPECT_TRUE(query.IsConfigurationValid(-1, {{"x", CatalogLinkInternalType::kIndirect}}));
  EXPECT_FALSE(JournalAlgorithmsQuery::GetPendingUpdateParameters(empty, empty).has_value());
}

TEST(JournalQueryTest, CatalogRecordedOnlyAsADependency) {
  const journal::CommonJournal journal = FromJson(kLinkedJournal);
  const JournalAlgorithmsQuery linked(journal, "linked");
  // There is no catalog record for "linked"; the 3 comes from the dependency list of "map".
  EXPECT_EQ(linked.GetCatalogVersion(), 3);
  EXPECT_EQ(linked.GetMetadataType(), CatalogMetadataType::kQuadTrees);
  // A dependency without a stored metadata type reads as quad trees.
  EXPECT_EQ(JournalAlgorithmsQuery(journal, "patch").GetMetadataType(), CatalogMetadataType::kQuadTrees);
  EXPECT_EQ(JournalAlgorithmsQuery(journal, "other").GetMetadataType(), CatalogMetadataType::kPartitions);

  // Looking up a dependency returns the catalog that lists it, not a record of the dependency
  // itself.
  const journal::CatalogEntry* master = journal.FindCatalog("linked", 3);
  ASSERT_NE(master, nullptr);
  EXPECT_EQ(master->vkn, "map");
  EXPECT_EQ(journal.FindCatalog("linked", 4), nullptr);
  // Name and version must match within one record: 3 belongs to the dependency, while "map" itself
  // is at 10.
  EXPECT_EQ(journal.FindCatalog("map", 3), nullptr);
  // Comparing addresses shows that the result points into the journal's own list and is not a
  // copy.
  EXPECT_EQ(journal.FindCatalog("other", 7), &journal.catalogs[1]);

  tesk::test::LogCapture capture;
  // Version 3 is the recorded one and is still refused, because "linked" belongs to "map" and
  // cannot be configured as a catalog of its own.
  EXPECT_FALSE(linked.IsConfigurationValid(3, {}));
  EXPECT_TRUE(capture.Contains(
      "IsConfigurationValid issue, catalog found in dependecies, vkn='linked', master vkn='map'"));
}

TEST(JournalQueryTest, ConfigurationChecksInTheirOrder) {
  const journal::CommonJournal journal = FromJson(kLinkedJournal);
  // The journal stores "patch" without a type, which reads as indirect. This list calls it an
  // update patch and is still accepted, so link types are not compared.
  const Linked both{{"linked", CatalogLinkInternalType::kIndirect}, {"patch", CatalogLinkInternalType::kUpdatePatch}};
  // Some cases break two rules to show which is reported. "nosuch" passes although its links
  // belong to "map", so an unknown catalog ends the checks first. In "linked master" the
  // dependency "patch" is missing as well, but the complaint is about "other", so linked catalogs
  // are examined before missing dependencies.
  const struct {
    const char* name;
    const char* vkn;
    std::int64_t version;
    Linked linked;
    const char* line;  // null: valid
  } cases[] = {
      {"all dependencies linked", "map", 10, both, nullptr},
      {"an extra linked catalog", "map", 10,
       {{"linked", CatalogLinkInternalType::kIndirect}, {"patch", CatalogLinkInternalType::kIndirect},
        {"new", CatalogLinkInternalType::kIndirect}},
       nullptr},
      {"unknown catalog", "nosuch", 1, both, nullptr},
      {"version", "map", 11, both,
       "IsConfigurationValid issue, version mismatch detected, catalog='map', journal version=10 provided "
       "version=11"},
      {"linked master", "map", 10,
       {{"linked", CatalogLinkInternalType::kIndirect}, {"other", CatalogLinkInternalType::kIndirect}},
       "IsConfigurationValid issue, user provided linked catalog is a master catalog, vkn='other'"},
      {"linked to another master", "other", 7, {{"patch", CatalogLinkInternalType::kIndirect}},
       "IsConfigurationValid issue, user provided linked catalog is a dependency of other catalog, "
       "master_vkn='map', vkn='patch'"},
      {"dependency missing", "map", 10, {{"linked", CatalogLinkInternalType::kIndirect}},
       "IsConfigurationValid issue, dependency not found, vkn='map', dependency='patch'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new capture per case keeps an earlier case's lines from satisfying this one.
    tesk::test::LogCapture capture;
    EXPECT_EQ(JournalAlgorithmsQuery(journal, c.vkn).IsConfigurationValid(c.version, c.linked), c.line == nullptr);
    if (c.line != nullptr) {
      EXPECT_TRUE(capture.Contains(c.line));
    } else {
      // A valid configuration must log nothing at all.
      EXPECT_TRUE(capture.Lines().empty());
    }
  }
}

TEST(JournalQueryTest, RegionStatusesSumTheCatalogAndItsLinkedCatalogs) {
  const journal::CommonJournal journal = FromJson(kLinkedJournal);
  const JournalAlgorithmsQuery query(journal, "map");

  // Sizes add up over the catalog and its links, and one pending entry makes the region pending.
  // Region 1 gives 100 + 50 = 150 and is pending although its "map" entry is installed.
  const auto with_link = query.GetRegionStatuses({{"linked", CatalogLinkInternalType::kIndirect}}, false);
  ASSERT_EQ(with_link.size(), 3u);
  EXPECT_EQ(with_link[0].id, 1u);
  EXPECT_EQ(with_link[0].status, RegionStatus::kPending);
  EXPECT_EQ(with_link[0].size_raw_bytes, 150u);
  // Tiles and groups are not merged: "map" has its own here, so tile 12 and "routing" of the
  // linked entry stay out.
  EXPECT_EQ(with_link[0].tiles, Ids{11});
  EXPECT_EQ(with_link[0].layer_groups, std::vector<std::string>{"rendering"});
  // Region 2 holds only the linked catalog; region 3 takes tiles and groups
  // from the linked entry, since the catalog's own has none.
  EXPECT_EQ(with_link[1].id, 2u);
  EXPECT_EQ(with_link[1].parent_id, 1u);
  EXPECT_EQ(with_link[2].id, 3u);
  EXPECT_EQ(with_link[2].status, RegionStatus::kInstalled);
  // The catalog's own entry adds 0 and the linked one 7.
  EXPECT_EQ(with_link[2].size_raw_bytes, 7u);
  EXPECT_EQ(with_link[2].tiles, Ids{31});
  EXPECT_EQ(with_link[2].layer_groups, (std::vector<std::string>{"isa", "b"}));

  // Without the link, region 2 drops out, and region 1 is installed again with its own 100 bytes.
  const auto alone = query.GetRegionStatuses({}, false);
  ASSERT_EQ(alone.size(), 2u);
  EXPECT_EQ(alone[0].id, 1u);
  EXPECT_EQ(alone[0].status, RegionStatus::kInstalled);
  EXPECT_EQ(alone[0].size_raw_bytes, 100u);
  EXPECT_EQ(alone[0].parent_id, std::nullopt);
  EXPECT_EQ(alone[1].id, 3u);
  EXPECT_TRUE(alone[1].tiles.empty());

  // This list has no notion of links: region 2 holds just "linked" and is absent.
  EXPECT_EQ(query.GetRegionIds(), (Ids{1, 3}));
  EXPECT_EQ(query.GetInstalledRegions(), (Ids{1, 3}));
  EXPECT_EQ(query.GetLayerGroups(), std::vector<std::string>{"rendering"});
  // The groups of regions 1, 2 and 3 are joined, sorted and freed of duplicates; "isa" occurs in
  // two regions and appears once.
  EXPECT_EQ(JournalAlgorithmsQuery(journal, "linked").GetLayerGroups(),
            (std::vector<std::string>{"b", "isa", "routing"}));
  EXPECT_FALSE(query.HasNoRegions());
  // "other" is recorded as a catalog, but no region has an entry for it, and the entries are what
  // count.
  EXPECT_TRUE(JournalAlgorithmsQuery(journal, "other").HasNoRegions());
}

TEST(JournalQueryTest, BannedRegionsAreSkippedWithOneWarningPerCall) {
  journal::CommonJournal journal = FromJson(kLinkedJournal);
  // The flag is set after parsing because the journal text does not carry it.
  journal.regions[0].banned = true;
  const JournalAlgorithmsQuery query(journal, "map");
  tesk::test::LogCapture capture;
  // Status and size queries log this same line, so the counts below grow across both kinds of call
  // within one capture.
  const std::string line = "GetInstalledMapRegions, skip banned region, region=1";
  EXPECT_EQ(query.GetRegionStatuses({}, false).size(), 1u);
  EXPECT_EQ(CountLines(capture, line), 1u);
  EXPECT_EQ(query.GetRegionSizes({}, false).size(), 1u);
  EXPECT_EQ(CountLines(capture, line), 2u);
  // Skipped even for a catalog the region does not hold.
  EXPECT_TRUE(JournalAlgorithmsQuery(journal, "other").GetRegionStatuses({}, false).empty());
  EXPECT_EQ(CountLines(capture, line), 3u);

  // Passing true includes banned regions, marks them in the result and logs no warning, which is
  // why the count stays at 3.
  const auto sizes = query.GetRegionSizes({}, true);
  ASSERT_EQ(sizes.size(), 2u);
  EXPECT_TRUE(sizes[0].banned);
  EXPECT_FALSE(sizes[1].banned);
  EXPECT_EQ(query.GetRegionStatuses({}, true).size(), 2u);
  EXPECT_EQ(CountLines(capture, line), 3u);
  // The banned region still counts as installed.
  EXPECT_EQ(query.GetInstalledRegions(), (Ids{1, 3}));
}

TEST(JournalQueryTest, HierarchyWalksEndOnCyclesAndSkipUnknownStarts) {
  // 1 and 2 name each other; 5 and 6 name 40, which no region has.
  const journal::CommonJournal journal = FromJson(
      R"({"regions":[{"id":1,"parent_id":2,"catalogs":[{"vkn":"map"}]},)"
      R"({"id":2,"parent_id":1,"catalogs":[{"vkn":"map"}]},)"
      R"({"id":3,"parent_id":2,"catalogs":[{"vkn":"other"}]},)"
      R"({"id":4,"parent_id":3,"catalogs":[{"vkn":"map"}]},)"
      R"({"id":5,"parent_id":40,"catalogs":[{"vkn":"map"}]},)"
      R"({"id":6,"parent_id":40,"catalogs":[{"vkn":"map"}]}]})");
  const JournalAlgorithmsQuery query(journal, "map");
  // From 1 the walk meets 2, then 3 and 4 below it, and stops when 2 leads back to 1. Region 3
  // holds just "other" and is left out.
  EXPECT_EQ(query.GetCatalogRegionHierarchy({1}), (Ids{1, 2, 4}));
  // The climb goes on through 3, which lacks the catalog.
  EXPECT_EQ(query.GetCatalogRegionHierarchy({4}), (Ids{1, 2, 4}));
  // A start without the catalog is itself left out, but its relatives are still returned.
  EXPECT_EQ(query.GetCatalogRegionHierarchy({3}), (Ids{1, 2, 4}));
  EXPECT_TRUE(query.GetCatalogRegionHierarchy({40}).empty());
  // The unknown 40 adds nothing, and the climb from 5 ends at its absent parent, so 6 is not
  // reached as a sibling.
  EXPECT_EQ(query.GetCatalogRegionHierarchy({40, 5}), (Ids{5}));
  EXPECT_TRUE(JournalAlgorithmsQuery(journal, "other").GetCatalogRegionHierarchy({5}).empty());
}

TEST(JournalQueryTest, PendingUpdateNamesTheFirstCatalogWhoseVersionMoved) {
  // Four situations are mixed: "zeta" and "beta" moved, "alpha" is at 2 on both sides although it
  // changes from dependency to catalog, and "gamma" is gone from the current journal.
  const journal::CommonJournal backup = FromJson(
      R"({"catalogs":[{"vkn":"zeta","version":1},)"
      R"({"vkn":"beta","version":5,"dependencies":[{"vkn":"alpha","version":2}]},)"
      R"({"vkn":"gamma","version":9}]})");
  const journal::CommonJournal current = FromJson(
      R"({"catalogs":[{"vkn":"zeta","version":2},{"vkn":"beta","version":6},{"vkn":"alpha","version":2}],)"
      R"("regions":[{"id":1,"catalogs":[{"vkn":"beta","layer_groups":["routing","isa"]}]},)"
      R"({"id":2,"catalogs":[{"vkn":"beta","layer_groups":["isa"]}]}]})");
  const auto pending = JournalAlgorithmsQuery::GetPendingUpdateParameters(backup, current);
  ASSERT_TRUE(pending.has_value());
  // "zeta" stands first in both journals and also moved, from 1 to 2, so list position does not
  // decide; "beta" sorts before it by name.
  EXPECT_EQ(pending->catalog_vkn, "beta");
  EXPECT_EQ(pending->base_version, 5);
  EXPECT_EQ(pending->target_version, 6);
  // The groups come from the current journal's regions, as the backup has none, and are sorted
  // with the repeated "isa" listed once.
  EXPECT_EQ(pending->layer_groups, (std::vector<std::string>{"isa", "routing"}));
  EXPECT_EQ(pending->commit_policy, CommitPolicy::kOnFirstRegion);
  // A catalog missing on one side never qualifies.
  EXPECT_FALSE(JournalAlgorithmsQuery::GetPendingUpdateParameters(backup, journal::CommonJournal{}).has_value());
  // A journal compared with itself has no moved version, so there is no pending update.
  EXPECT_FALSE(JournalAlgorithmsQuery::GetPendingUpdateParameters(backup, backup).has_value());
}

}  // namespace journal_query_test
}  // namespace
