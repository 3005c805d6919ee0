#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "mapsdk/offline/common/IsRegionBanned.h"
#include "mapsdk/offline/common/JournalAlgorithmsQuery.h"
#include "mapsdk/offline/common/JournalText.h"
#include "mapsdk/offline/journal/JournalAlgorithmsModify.h"
#include "tests/support/LogCapture.h"

namespace {
namespace journal_modify_test {

namespace ds = tesk::quellan::datastore;
namespace journal = ds::journal;
using ds::JournalAlgorithmsModify;
using ds::RegionStatus;
using Configuration = ds::MapRegionsHelper::Configuration;
using Ids = std::vector<std::uint64_t>;
using IdSet = std::set<std::uint64_t>;
using Groups = std::vector<std::string>;

constexpr const char* kVkn = "map";
constexpr std::int64_t kVersion = 5;

/// A map package configuration and the sizes of its regions, built in code.
struct MapRegions {
  std::shared_ptr<Configuration> configuration = std::make_shared<Configuration>();
  std::shared_ptr<ds::MapRegionsHelper::RegionSizes> sizes = std::make_shared<ds::MapRegionsHelper::RegionSizes>();

  /// A region with a "rendering" size of `rendering` and a "routing" size of
  /// ten times that.
  MapRegions& Add(std::uint64_t id, std::uint64_t parent, Ids tiles, std::uint64_t rendering) {
    auto* region = configuration->add_regions();
    region->set_id(id);
    region->set_parent_id(parent);
    for (const std::uint64_t tile : tiles) {
      region->add_data_tiles(tile);
    }
    ds::RegionSize size;
    size.layer_groups = {{"rendering", rendering, 0}, {"routing", rendering * 10, 0}};
    (*sizes)[id] = size;
    return *this;
  }

  ds::MapRegionsHelper::MapRegionsData Data() const { return {configuration, sizes}; }
};

JournalAlgorithmsModify Modifier(journal::CommonJournal& journal, const MapRegions& regions,
                                 const std::string& vkn = kVkn, std::int64_t version = kVersion) {
  return JournalAlgorithmsModify(journal, vkn, version, regions.Data());
}

const journal::RegionCatalogEntry& EntryOf(const journal::CommonJournal& journal, std::uint64_t id) {
  static const journal::RegionCatalogEntry kMissing;
  const journal::RegionEntry* region = journal.FindRegion(id);
  const journal::RegionCatalogEntry* entry = region == nullptr ? nullptr : region->FindEntry(kVkn);
  EXPECT_NE(entry, nullptr) << "region " << id;
  return entry == nullptr ? kMissing : *entry;
}

Ids RegionIdsOf(const journal::CommonJournal& journal) {
  Ids ids;
  for (const auto& region : journal.regions) {
    ids.push_back(region.id);
  }
  return ids;
}

void InstallAll(journal::CommonJournal& journal) {
  for (auto& region : journal.regions) {
    for (auto& entry : region.catalogs) {
      entry.status = RegionStatus::kInstalled;
    }
  }
}

TEST(JournalModifyTest, AddingRegionsRecordsDescendantsAndIsIdempotent) {
  MapRegions regions;
  regions.Add(1, 0, {100, 101}, 10).Add(2, 1, {200}, 1).Add(3, 1, {300}, 3).Add(4, 2, {400}, 4).Add(7, 0, {700}, 7);
  journal::CommonJournal journal;
  Modifier(journal, regions).AddMapRegions({2, 3}, {"rendering"});

  EXPECT_EQ(RegionIdsOf(journal), (Ids{2, 4, 3}));
  EXPECT_EQ(journal.FindRegion(2)->parent_id, 1u);
  EXPECT_EQ(EntryOf(journal, 4).tiles, Ids{400});
  EXPECT_EQ(EntryOf(journal, 4).size_raw_bytes, 4u);
  EXPECT_EQ(EntryOf(journal, 4).status, RegionStatus::kPending);
  EXPECT_EQ(EntryOf(journal, 3).layer_groups, Groups{"rendering"});
  ASSERT_EQ(journal.catalogs.size(), 1u);
  EXPECT_EQ(journal.catalogs[0].vkn, kVkn);
  EXPECT_EQ(journal.catalogs[0].version, kVersion);
  EXPECT_EQ(journal.catalogs[0].metadata_type, ds::CatalogMetadataType::kPartitions);

  // A root keeps its parent id 0 in memory.
  Modifier(journal, regions).AddMapRegions({7}, {"rendering"});
  EXPECT_EQ(journal.FindRegion(7)->parent_id, 0u);

  InstallAll(journal);
  const journal::CommonJournal before = journal;
  Modifier(journal, regions).AddMapRegions({2, 3, 7}, {"rendering"});
  EXPECT_EQ(journal, before);
}

TEST(JournalModifyTest, LayerGroupsMergeIntoASortedUnion) {
  MapRegions regions;
  regions.Add(2, 1, {200}, 1);
  journal::CommonJournal journal;
  Modifier(journal, regions).AddMapRegions({2}, {"routing", "routing"});
  EXPECT_EQ(EntryOf(journal, 2).layer_groups, (Groups{"routing", "routing"}));
  EXPECT_EQ(EntryOf(journal, 2).size_raw_bytes, 20u);

  InstallAll(journal);
  Modifier(journal, regions).AddMapRegions({2}, {"routing", "routing"});
  EXPECT_EQ(EntryOf(journal, 2).layer_groups, Groups{"routing"});
  EXPECT_EQ(EntryOf(journal, 2).status, RegionStatus::kPending);
  EXPECT_EQ(EntryOf(journal, 2).size_raw_bytes, 10u);

  InstallAll(journal);
  Modifier(journal, regions).AddMapRegions({2}, {"rendering"});
  EXPECT_EQ(EntryOf(journal, 2).layer_groups, (Groups{"rendering", "routing"}));
  EXPECT_EQ(EntryOf(journal, 2).status, RegionStatus::kPending);
  EXPECT_EQ(EntryOf(journal, 2).size_raw_bytes, 11u);
}

TEST(JournalModifyTest, CatalogRecordAndRegionsTheConfigurationLacks) {
  MapRegions regions;
  regions.Add(2, 1, {200, 201}, 1);
  journal::CommonJournal journal;
  journal.catalogs.push_back({"master", 1, ds::CatalogMetadataType::kQuadTrees, {{kVkn, kVersion}}});

  tesk::test::LogCapture capture;
  Modifier(journal, regions).AddMapRegions({99}, {"rendering"});
  EXPECT_TRUE(journal.regions.empty());
  EXPECT_EQ(journal.catalogs.size(), 1u);
  EXPECT_TRUE(capture.Lines().empty());
  Modifier(journal, regions, kVkn, kVersion + 1).AddMapRegions({99}, {"rendering"});
  ASSERT_EQ(journal.catalogs.size(), 2u);
  EXPECT_EQ(journal.catalogs[1].version, kVersion + 1);

  // A recorded tile count that differs from the configuration's is kept.
  journal::RegionEntry recorded{2, 1, {{kVkn, 7, {"rendering"}, {200}, RegionStatus::kInstalled}}};
  journal.regions.push_back(recorded);
  Modifier(journal, regions).AddMapRegions({2}, {"rendering"});
  EXPECT_TRUE(capture.Contains("AddMapRegions, incorect number of data tiles in journal, related_region_id=2"));
  EXPECT_EQ(journal.regions[0], recorded);
}

TEST(JournalModifyTest, InstallingPromotesAncestorsWhoseChildrenAreAllInstalled) {
  // C 5 > P 9 > G 2, no siblings; only C is in the journal.
  MapRegions regions;
  regions.Add(2, 0, {20}, 2).Add(9, 2, {90, 91}, 9).Add(5, 9, {50}, 5);
  journal::CommonJournal journal;
  Modifier(journal, regions).AddMapRegions({5}, {"rendering"});
  EXPECT_EQ(Modifier(journal, regions).UpdateStatusToInstalled({5}), (IdSet{2, 5, 9}));

  EXPECT_EQ(RegionIdsOf(journal), (Ids{5, 2, 9}));
  EXPECT_EQ(journal.FindRegion(9)->parent_id, 2u);
  EXPECT_EQ(journal.FindRegion(2)->parent_id, 0u);
  const journal::RegionCatalogEntry expected_p{kVkn, 9, {"rendering"}, {90, 91}, RegionStatus::kInstalled};
  EXPECT_EQ(EntryOf(journal, 9), expected_p);
  EXPECT_EQ(EntryOf(journal, 2).size_raw_bytes, 2u);
  EXPECT_EQ(EntryOf(journal, 2).status, RegionStatus::kInstalled);
  EXPECT_EQ(EntryOf(journal, 5).status, RegionStatus::kInstalled);
}

TEST(JournalModifyTest, LongAncestorChainsArePromotedInOneCall) {
  // Ids grow towards the root in one chain and shrink in the other; each
  // region has one child. Rescanning from the smallest id after every
  // promotion would take quadratic time here.
  constexpr std::uint64_t kDepth = 20000;
  MapRegions regions;
  for (std::uint64_t level = 0; level < kDepth; ++level) {
    regions.Add(1000000 + level, level + 1 == kDepth ? 0 : 1000000 + level + 1, {level}, 1);
    regions.Add(3000000 - level, level + 1 == kDepth ? 0 : 3000000 - level - 1, {level}, 1);
  }
  journal::CommonJournal journal;
  Modifier(journal, regions).AddMapRegions({1000000, 3000000}, {"rendering"});
  ASSERT_EQ(journal.regions.size(), 2u);
  const IdSet installed = Modifier(journal, regions).UpdateStatusToInstalled({1000000, 3000000});
  EXPECT_EQ(installed.size(), 2 * kDepth);
  EXPECT_EQ(journal.regions.size(), 2 * kDepth);
  EXPECT_EQ(EntryOf(journal, 1000000 + kDepth - 1).status, RegionStatus::kInstalled);
  EXPECT_EQ(journal.FindRegion(3000000 - kDepth + 1)->parent_id, 0u);
}

TEST(JournalModifyTest, InstallingWaitsForEverySibling) {
  MapRegions regions;
  regions.Add(2, 0, {20}, 2).Add(9, 2, {90}, 9).Add(5, 9, {50}, 5).Add(6, 9, {60}, 6).Add(8, 6, {80}, 8);
  journal::CommonJournal journal;
  Modifier(journal, regions).AddMapRegions({5, 6}, {"rendering"});

  // Nothing is marked through an id the journal lacks.
  EXPECT_TRUE(Modifier(journal, regions).UpdateStatusToInstalled({77, 2}).empty());
  EXPECT_EQ(Modifier(journal, regions).UpdateStatusToInstalled({5}), IdSet{5});
  EXPECT_EQ(EntryOf(journal, 6).status, RegionStatus::kPending);
  // 6 takes its journal descendant 8 along; then 9 and 2 follow.
  EXPECT_EQ(Modifier(journal, regions).UpdateStatusToInstalled({6}), (IdSet{2, 6, 8, 9}));
  EXPECT_EQ(EntryOf(journal, 8).status, RegionStatus::kInstalled);
  EXPECT_EQ(EntryOf(journal, 9).status, RegionStatus::kInstalled);

  // A region of another catalog gets an entry of its own.
  journal.regions.push_back({40, 0, {{"other", 1, {}, {}, RegionStatus::kInstalled}}});
  regions.Add(40, 0, {400}, 4);
  EXPECT_EQ(Modifier(journal, regions).UpdateStatusToInstalled({40}), IdSet{40});
  EXPECT_EQ(EntryOf(journal, 40).tiles, Ids{400});
  EXPECT_EQ(EntryOf(journal, 40).status, RegionStatus::kInstalled);
}

TEST(JournalModifyTest, RegionsThatCannotGetAnEntryAreNotCreated) {
  MapRegions regions;
  regions.Add(2, 0, {20}, 2).Add(9, 2, {90}, 9).Add(5, 9, {50}, 5);
  journal::CommonJournal journal;
  journal.regions.push_back({5, 9, {{kVkn, 5, {"rendering"}, {50}, RegionStatus::kPending}}});
  const ds::MapRegionsHelper::MapRegionsData no_sizes{regions.configuration, nullptr};

  tesk::test::LogCapture capture;
  EXPECT_EQ(JournalAlgorithmsModify(journal, kVkn, kVersion, no_sizes).UpdateStatusToInstalled({5}),
            (IdSet{2, 5, 9}));
  EXPECT_TRUE(capture.Contains("CreateCatalogRegion, region size information is absent, vkn=map, region_id=9"));
  EXPECT_TRUE(
      capture.Contains("UpdateStatusToInstalled, Could not create catalog region catalogs, vkn=map, region_id=2"));
  // Only the region that was already there is left, now installed.
  EXPECT_EQ(RegionIdsOf(journal), Ids{5});
  EXPECT_EQ(EntryOf(journal, 5).status, RegionStatus::kInstalled);

  // Without layer groups for the catalog the promotion still happens.
  journal::CommonJournal bare;
  bare.regions.push_back({5, 9, {{kVkn, 0, {}, {}, RegionStatus::kPending}}});
  Modifier(bare, regions).UpdateStatusToInstalled({5});
  EXPECT_TRUE(capture.Contains("UpdateStatusToInstalled, failed to find installed layer groups, vkn='map'"));
  EXPECT_EQ(RegionIdsOf(bare), (Ids{5, 2, 9}));
  EXPECT_EQ(EntryOf(bare, 9).size_raw_bytes, 0u);
}

TEST(JournalModifyTest, LayerGroupsOfAWholeHierarchy) {
  MapRegions regions;
  regions.Add(1, 0, {10}, 1).Add(2, 1, {20}, 2).Add(3, 2, {30}, 3);
  journal::CommonJournal journal;
  Modifier(journal, regions).AddMapRegions({1}, {"rendering"});
  InstallAll(journal);
  journal.regions.push_back({4, 2, {{"other", 1, {}, {}, RegionStatus::kPending}}});
  // 5 and 6 name each other; the walk ends.
  journal.regions.push_back({5, 6, {{kVkn, 1, {}, {}, RegionStatus::kPending}}});
  journal.regions.push_back({6, 5, {{kVkn, 1, {}, {}, RegionStatus::kPending}}});

  tesk::test::LogCapture capture;
  Modifier(journal, regions).UpdateLayerGroups(2, {"routing", "rendering"});
  for (const std::uint64_t id : {1, 2, 3}) {
    EXPECT_EQ(EntryOf(journal, id).layer_groups, (Groups{"routing", "rendering"}));
    EXPECT_EQ(EntryOf(journal, id).size_raw_bytes, 11 * id);
    EXPECT_EQ(EntryOf(journal, id).status, RegionStatus::kInstalled);
  }
  EXPECT_TRUE(capture.Contains("UpdateLayerGroups, catalog for region not found, catalog=map, region_id=4"));

  Modifier(journal, regions).UpdateLayerGroups(5, {"routing"});
  EXPECT_TRUE(capture.Contains("CalculateSize, region not found, region_id=6"));
  EXPECT_EQ(EntryOf(journal, 6).layer_groups, Groups{"routing"});
}

TEST(JournalModifyTest, CalculateSizeCountsEachNamedGroup) {
  MapRegions regions;
  regions.Add(1, 0, {10}, 3);
  journal::CommonJournal journal;
  const JournalAlgorithmsModify modifier = Modifier(journal, regions);
  const struct {
    std::uint64_t id;
    Groups groups;
    std::uint64_t size;
    const char* line;
  } cases[] = {
      {1, {}, 0, nullptr},
      {1, {"rendering", "routing", "rendering"}, 36, nullptr},
      {1, {"isa", "routing"}, 30, "CalculateSize, layer group not found, layer_group=isa, region_id=1"},
      {2, {}, 0, "CalculateSize, region not found, region_id=2"},
  };
  for (const auto& c : cases) {
    tesk::test::LogCapture capture;
    EXPECT_EQ(modifier.CalculateSize(c.id, c.groups, regions.sizes), c.size);
    EXPECT_EQ(capture.Lines().size(), c.line == nullptr ? 0u : 1u);
    if (c.line != nullptr) {
      EXPECT_TRUE(capture.Contains(c.line));
    }
  }
  tesk::test::LogCapture capture;
  EXPECT_EQ(modifier.CalculateSize(1, {"rendering"}, nullptr), 0u);
  EXPECT_TRUE(capture.Contains("CalculateSize, region not found, region_id=1"));
}

TEST(JournalModifyTest, PoliticalViewBansRegionsOfTheCatalog) {
  using Region = com::varnok::platform::schema::quellan::v1::configuration::Region;
  const auto make_region = [](const Groups& views, const Groups& exceptions) {
    Region region;
    for (const auto& view : views) {
      region.add_political_view_ids(view);
    }
    for (const auto& exception : exceptions) {
      region.add_political_view_id_exceptions(exception);
    }
    return region;
  };
  const struct {
    Groups views;
    Groups exceptions;
    std::optional<std::string> view;
    bool banned;
  } rules[] = {
      {{}, {}, std::nullopt, false},     {{"IN"}, {}, std::nullopt, true},   {{"IN", "PK"}, {}, "PK", false},
      {{"IN"}, {}, "CN", true},          {{"in"}, {}, "IN", true},           {{}, {"CN"}, "CN", true},
      {{}, {"CN"}, "IN", false},         {{}, {"CN"}, std::nullopt, false},  {{"IN"}, {"IN"}, "IN", false},
  };
  for (const auto& rule : rules) {
    EXPECT_EQ(ds::IsRegionBanned(make_region(rule.views, rule.exceptions), rule.view), rule.banned)
        << rule.views.size() << " views, " << rule.exceptions.size() << " exceptions, " << rule.view.value_or("none");
  }

  MapRegions regions;
  regions.Add(1, 0, {10}, 1).Add(2, 0, {20}, 2).Add(4, 0, {40}, 4);
  regions.configuration->mutable_regions(0)->add_political_view_ids("IN");
  regions.configuration->mutable_regions(2)->add_political_view_ids("IN");
  journal::CommonJournal journal;
  Modifier(journal, regions).AddMapRegions({1, 2}, {"rendering"});
  journal.regions.push_back({3, 0, {{kVkn, 1, {}, {}, RegionStatus::kInstalled}}, true});
  journal.regions.push_back({4, 0, {{"other", 1, {}, {}, RegionStatus::kInstalled}}, false});

  tesk::test::LogCapture capture;
  Modifier(journal, regions).UpdatePoliticalView(std::nullopt);
  EXPECT_TRUE(capture.Contains("UpdatePoliticalView, can't find a region, region=3"));
  EXPECT_TRUE(journal.FindRegion(1)->banned);
  EXPECT_FALSE(journal.FindRegion(2)->banned);
  EXPECT_TRUE(journal.FindRegion(3)->banned);
  EXPECT_FALSE(journal.FindRegion(4)->banned);
  const auto statuses = ds::JournalAlgorithmsQuery(journal, kVkn).GetRegionStatuses({}, false);
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_EQ(statuses[0].id, 2u);

  Modifier(journal, regions).UpdatePoliticalView("IN");
  EXPECT_FALSE(journal.FindRegion(1)->banned);
}

}  // namespace journal_modify_test
}  // namespace
