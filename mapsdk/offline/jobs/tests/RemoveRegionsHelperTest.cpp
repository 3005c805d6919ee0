/*
 * Runs the region removal helper against a recording catalog and checks which bundles it deletes,
 * which regions it reports and what it answers on failure or cancellation. Three entry points are
 * covered: removal of installed regions, removal of bundles by layer group, and undo of a
 * prefetch. A test scripts the catalog, builds a helper with region records, makes the call, then
 * compares the answer with the recorded deletions and with the region callbacks gathered in
 * `called_`. Most expectations therefore rest on two logs, the catalog's events and the callback
 * list.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "mapsdk/offline/jobs/RemoveRegionsHelper.h"
#include "mapsdk/offline/jobs/tests/RecordingRemovalCatalog.h"
#include "tests/support/LogCapture.h"

namespace tesk::quellan::datastore::removal_test {
namespace {

using geo::TileKey;

// The same number serves as a region's tile, as an index root and, in decimal, as the id in a
// deletion event.
std::uint64_t Q(std::int32_t x, std::int32_t y, std::int32_t level) { return TileKey(x, y, level).ToQuadKey64(); }

// The default group "g" matches the index key most tests use, so a region and its index meet
// without naming the group.
MapRegionStatus Region(std::uint64_t id, std::optional<std::uint64_t> parent, std::vector<std::uint64_t> tiles,
                       std::vector<std::string> groups = {"g"}) {
  MapRegionStatus region;
  region.id = id;
  region.parent_id = parent;
  region.tiles = std::move(tiles);
  region.layer_groups = std::move(groups);
  return region;
}

class RemoveRegionsHelperTest : public RemovalCatalogFixture {
 protected:
  RemoveRegionsHelper MakeHelper(std::vector<MapRegionStatus> regions, client::CancellationContext context = {}) {
    return RemoveRegionsHelper(std::move(regions), std::move(context),
                               [this](std::uint64_t id, const std::vector<std::uint64_t>& keep) {
                                 called_.emplace_back(id, keep);
                               });
  }

  // Lists attempts in call order, including those scripted to fail.
  std::vector<std::string> Deleted() const { return catalog_->Events("delete"); }
  std::vector<std::uint64_t> CalledIds() const {
    std::vector<std::uint64_t> ids;
    for (const auto& call : called_) {
      ids.push_back(call.first);
    }
    return ids;
  }

  static std::string Tile(std::uint64_t id) { return "delete tile g " + std::to_string(id); }

  // Tests that run more than one scenario assign a new catalog here, which drops the old events
  // and script together.
  std::unique_ptr<RecordingRemovalCatalog> catalog_ = MakeRecording();
  std::vector<std::pair<std::uint64_t, std::vector<std::uint64_t>>> called_;
};

TEST_F(RemoveRegionsHelperTest, SharedBundlesGoOnceAndCoveredChildrenDeleteNothing) {
  const std::uint64_t a = Q(0, 0, 4);
  const std::uint64_t b = Q(1, 0, 4);
  const std::uint64_t c = Q(2, 0, 4);
  const auto index = MakeRemovalIndex({a, b, c});
  // Regions 10 and 11 share b, and 12 is a child of 10 whose tile a already belongs to its parent.
  // Five tile mentions must therefore come down to three deletions, while all three regions are
  // still reported.
  auto helper = MakeHelper({Region(10, std::nullopt, {a, b}), Region(11, std::nullopt, {b, c}), Region(12, 10, {a})});

  const auto answer = helper.RemoveRegionsData({{"g", index}}, *catalog_, {10, 11, 12}, {},
                                               CatalogMetadataType::kQuadTrees, false);

  ASSERT_TRUE(answer.IsSuccessful());
  EXPECT_EQ(answer.GetResult(), (std::vector<std::uint64_t>{10, 11, 12}));
  EXPECT_EQ(CalledIds(), (std::vector<std::uint64_t>{10, 11, 12}));
  std::vector<std::string> expected{Tile(a), Tile(b), Tile(c)};
  // Only the first two lines are sorted, so c has to come last: region 10 accounts for a and b,
  // and region 11 adds just c because b is already gone.
  std::sort(expected.begin(), expected.begin() + 2);
  EXPECT_EQ(Deleted(), expected);
}

TEST_F(RemoveRegionsHelperTest, KeepRegionSparesItsTilesAndItsTileSetOnlyWithConfiguration) {
  // Keep region 3 holds a level-5 tile; with virtual tiling at level 2 over
  // levels 2 and 3 its tile set reaches the level-3 bundle beside it.
  const std::uint64_t own = Q(0, 0, 5);
  const std::uint64_t beside = Q(1, 1, 3);
  const std::uint64_t other = Q(2, 2, 3);
  const auto index = MakeRemovalIndex({own, beside, other});
  struct Case {
    bool configured;
    std::vector<std::string> deleted;
  };
  // With a configuration the keep region spares own and beside, leaving one deletion. Without one
  // it spares just its own tile, so beside goes as well.
  for (const Case& test : {Case{true, {Tile(other)}}, Case{false, {Tile(beside), Tile(other)}}}) {
    SCOPED_TRACE(test.configured);
    // A new catalog for each case keeps the first case's deletions out of the second's comparison.
    catalog_ = MakeRecording();
    // The null configuration makes the catalog answer kNotFound, and the removal must still
    // succeed.
    catalog_->configuration = test.configured ? MakeRemovalConfiguration("g", {2, 3}, 2) : nullptr;
    auto helper = MakeHelper({Region(7, std::nullopt, {Q(0, 0, 2), Q(1, 1, 2)}), Region(3, std::nullopt, {own})});
    const auto answer =
        helper.RemoveRegionsData({{"g", index}}, *catalog_, {7}, {3}, CatalogMetadataType::kQuadTrees, true);
    ASSERT_TRUE(answer.IsSuccessful());
    EXPECT_EQ(answer.GetResult(), std::vector<std::uint64_t>{7});
    std::vector<std::string> expected = test.deleted;
    std::sort(expected.begin(), expected.end());
    std::vector<std::string> deleted = Deleted();
    std::sort(deleted.begin(), deleted.end());
    EXPECT_EQ(deleted, expected);
  }
  // Checked after the loop because `called_` is not cleared between the cases, so it covers both.
  EXPECT_TRUE(called_.empty()) << "skip_callback calls nobody";
}

TEST_F(RemoveRegionsHelperTest, RegionNotHeldIsNotReportedAndAloneAnswersUnknown) {
  test::LogCapture log;
  // The records hold 3 and 4 while the request names 7, so there is nothing to remove even though
  // the index has a bundle for region 3.
  auto helper = MakeHelper({Region(3, std::nullopt, {Q(0, 0, 4)}), Region(4, std::nullopt, {Q(1, 0, 4)})});
  const auto answer = helper.RemoveRegionsData({{"g", MakeRemovalIndex({Q(0, 0, 4)})}}, *catalog_, {7}, {3, 4},
                                               CatalogMetadataType::kQuadTrees, false);
  ASSERT_FALSE(answer.IsSuccessful());
  EXPECT_EQ(answer.GetError(), Error::kUnknown);
  EXPECT_TRUE(called_.empty());
  EXPECT_TRUE(Deleted().empty());
  // The log line carries both id lists, which is what tells a maintainer which request found no
  // region.
  EXPECT_TRUE(log.Contains("regions_to_remove=[7], protected_regions=[3, 4]"));
}

TEST_F(RemoveRegionsHelperTest, CancelledRemovalTouchesOnlyRegionsSharingDeletedBundles) {
  const std::uint64_t a = Q(0, 0, 4);
  const std::uint64_t b = Q(1, 0, 4);
  const std::uint64_t c = Q(2, 0, 4);
  const std::uint64_t d = Q(3, 0, 4);
  const RemoveRegionsHelper::IndexMap indexes{{"g", MakeRemovalIndex({a, b, c, d})}};
  client::CancellationContext context;
  // The hook cancels during the very first deletion. The helper holds its own copy of the context,
  // so the expected answer also relies on copies sharing one cancellation state.
  catalog_->on_delete = [&context] { context.CancelOperation(); };
  auto helper = MakeHelper({Region(10, std::nullopt, {a, b}), Region(11, std::nullopt, {b, c}),
                            Region(12, std::nullopt, {d})},
                           context);

  const auto answer =
      helper.RemoveRegionsData(indexes, *catalog_, {10, 11, 12}, {}, CatalogMetadataType::kQuadTrees, false);

  ASSERT_FALSE(answer.IsSuccessful());
  EXPECT_EQ(answer.GetError(), Error::kRequestCancelled);
  // Region 10 had begun, so it is finished and reported; cancellation takes effect before the next
  // region starts.
  EXPECT_EQ(CalledIds(), std::vector<std::uint64_t>{10});
  std::vector<std::string> deleted = Deleted();
  std::sort(deleted.begin(), deleted.end());
  // Both bundles of region 10 go although the cancel came with the first, so a started region is
  // not left half deleted here.
  std::vector<std::string> expected{Tile(a), Tile(b)};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(deleted, expected);
  // 11 was never started but lost the bundle it shares with 10; 12 is whole.
  EXPECT_EQ(helper.TouchedRegions(indexes, {10, 11, 12}), (std::set<std::uint64_t>{10, 11}));
  // Region 12 holds only d, which was not deleted, so asking for it alone yields an empty set.
  EXPECT_TRUE(helper.TouchedRegions(indexes, {12}).empty());
}

TEST_F(RemoveRegionsHelperTest, PartitionsMetadataDeletesRootAsDecimalPartition) {
  // The tile is the raw number 5 rather than a quadkey from Q, since partition metadata uses the
  // root itself as the partition id.
  auto helper = MakeHelper({Region(1, std::nullopt, {5})});
  const auto answer = helper.RemoveRegionsData({{"g", MakeRemovalIndex({5})}}, *catalog_, {1}, {},
                                               CatalogMetadataType::kPartitions, false);
  ASSERT_TRUE(answer.IsSuccessful());
  EXPECT_EQ(Deleted(), std::vector<std::string>{"delete partition g 5"});
}

TEST_F(RemoveRegionsHelperTest, ParentCycleInRecordsEnds) {
  const std::uint64_t tile = Q(3, 3, 4);
  // Regions 20 and 21 name each other as parent, and 22 hangs below 20. A walk up the parents that
  // did not notice repeats would never return.
  auto helper = MakeHelper({Region(20, 21, {}), Region(21, 20, {}), Region(22, 20, {tile})});
  const auto answer = helper.RemoveRegionsData({{"g", MakeRemovalIndex({tile})}}, *catalog_, {22}, {20, 21},
                                               CatalogMetadataType::kQuadTrees, false);
  ASSERT_TRUE(answer.IsSuccessful());
  // The keep regions 20 and 21 hold no tiles, so they spare nothing and the tile of 22 still goes.
  EXPECT_EQ(Deleted(), std::vector<std::string>{Tile(tile)});
}

TEST_F(RemoveRegionsHelperTest, FailedDeletionKeepsRegionUnreported) {
  const std::uint64_t a = Q(0, 0, 4);
  const std::uint64_t b = Q(1, 0, 4);
  // Only a is refused, so region 1 fails while region 2 can complete.
  catalog_->fail_deletes = {std::to_string(a)};
  auto helper = MakeHelper({Region(1, std::nullopt, {a}), Region(2, std::nullopt, {b})});
  const auto answer = helper.RemoveRegionsData({{"g", MakeRemovalIndex({a, b})}}, *catalog_, {1, 2}, {},
                                               CatalogMetadataType::kQuadTrees, false);
  // One failed region does not fail the call: the answer is a success that lists the regions
  // really removed, here just 2.
  ASSERT_TRUE(answer.IsSuccessful());
  EXPECT_EQ(answer.GetResult(), std::vector<std::uint64_t>{2});
  EXPECT_EQ(CalledIds(), std::vector<std::uint64_t>{2});
}

PrefetchSlice Slice(std::uint64_t region, const std::string& group, std::vector<std::uint64_t> roots) {
  PrefetchSlice slice;
  slice.region_id = region;
  slice.layer_group = std::make_shared<const std::string>(group);
  // The tile list grows at the front, so the roots are walked backwards to keep the caller's
  // order: {a, b} pushes b, then a, and reads a, b.
  for (auto it = roots.rbegin(); it != roots.rend(); ++it) {
    slice.tiles.push_front(TileKey::FromQuadKey64(*it));
  }
  return slice;
}

PrefetchSliceList Slices(std::vector<PrefetchSlice> list) {
  PrefetchSliceList slices;
  // Walked backwards for the same reason as the tiles in Slice, so the slices are handled in the
  // order the test wrote them.
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    slices.push_front(*it);
  }
  return slices;
}

TEST_F(RemoveRegionsHelperTest, RegionsBundlesGoPerGroupAndStopAtFirstFailingPair) {
  const std::uint64_t a = Q(0, 0, 4);
  const std::uint64_t b = Q(1, 0, 4);
  const std::uint64_t c = Q(2, 0, 4);
  // Group "a" indexes a and b, group "b" indexes a and c. A region's tile therefore leads to a
  // deletion only in groups whose index has it as a root.
  catalog_->indexes = {{"b", MakeRemovalIndex({a, c})}, {"a", MakeRemovalIndex({a, b})}};
  // These records carry the default group "g", yet deletions are expected in "a" and "b": the
  // groups come from the argument, not from the region.
  const std::vector<MapRegionStatus> regions{Region(1, std::nullopt, {b}), Region(2, std::nullopt, {a, c})};
  const auto del = [](const char* group, std::uint64_t id) {
    return std::string("delete tile ") + group + " " + std::to_string(id);
  };

  // The groups are passed as b, a, so the expected order shows that the helper sorts them. In "a",
  // region 1 deletes b and region 2 deletes a; in "b", region 1 finds nothing and region 2 deletes
  // a and c.
  auto answer = RemoveRegionsHelper::RemoveRegionsBundles(regions, {"b", "a"}, *catalog_,
                                                          CatalogMetadataType::kQuadTrees);
  ASSERT_TRUE(answer.IsSuccessful());
  // Groups in ascending name order, regions in order; nothing protected.
  std::vector<std::string> first_region_a{del("a", b)};
  std::vector<std::string> second_region_a{del("a", a)};
  std::vector<std::string> second_region_b{del("b", a), del("b", c)};
  std::sort(second_region_b.begin(), second_region_b.end());
  std::vector<std::string> expected = first_region_a;
  expected.insert(expected.end(), second_region_a.begin(), second_region_a.end());
  expected.insert(expected.end(), second_region_b.begin(), second_region_b.end());
  std::vector<std::string> deleted = Deleted();
  // The first two deletions are compared in place. The last two belong to one region and group, so
  // their order between themselves is left open.
  std::sort(deleted.begin() + 2, deleted.end());
  EXPECT_EQ(deleted, expected);
  EXPECT_TRUE(catalog_->Events("protect").empty());

  // A failing deletion of region 2 in group "a" ends the work there.
  catalog_ = MakeRecording();
  catalog_->indexes = {{"b", MakeRemovalIndex({a, c})}, {"a", MakeRemovalIndex({a, b})}};
  // Region 1 uses only b and still succeeds; region 2 meets the refused a while group "a" is being
  // handled.
  catalog_->fail_deletes = {std::to_string(a)};
  test::LogCapture log;
  answer = RemoveRegionsHelper::RemoveRegionsBundles(regions, {"a", "b"}, *catalog_, CatalogMetadataType::kQuadTrees);
  ASSERT_FALSE(answer.IsSuccessful());
  EXPECT_EQ(answer.GetError(), Error::kUnknown);
  // The refused deletion is the last event. Group "b" would have added a and c, so their absence
  // shows that work stopped at the failing pair.
  EXPECT_EQ(Deleted(), (std::vector<std::string>{del("a", b), del("a", a)}));
  EXPECT_TRUE(log.Contains("Failed to remove bundles, region=2, layer_group=a, error="));

  // Unreadable indexes: the read's error, nothing deleted.
  catalog_ = MakeRecording();
  // The scripted error stands in for an index read that fails, so the helper has no roots to work
  // from.
  catalog_->indexes_error = Error::kNotFound;
  answer = RemoveRegionsHelper::RemoveRegionsBundles(regions, {"a"}, *catalog_, CatalogMetadataType::kPartitions);
  ASSERT_FALSE(answer.IsSuccessful());
  EXPECT_EQ(answer.GetError(), Error::kNotFound);
  EXPECT_TRUE(Deleted().empty());
  EXPECT_TRUE(log.Contains("Could not get offline indexes, error="));
}

TEST_F(RemoveRegionsHelperTest, PrefetchUndoWithoutSlicesCallsBackEveryIdWithKeepList) {
  // The index exists but is empty, so the index read succeeds and the outcome depends on the
  // missing slices alone.
  catalog_->indexes = {{"g", MakeRemovalIndex({})}};
  auto helper = MakeHelper({});
  const auto answer =
      helper.RemovePrefetchedData({"g"}, *catalog_, {}, {4, 5}, {9}, CatalogMetadataType::kQuadTrees);
  ASSERT_TRUE(answer.IsSuccessful());
  ASSERT_EQ(called_.size(), 2u);
  // Ids without slices have no bundles to delete, so they close at once, in the order given and
  // each with the same keep list.
  EXPECT_EQ(called_[0], (std::pair<std::uint64_t, std::vector<std::uint64_t>>{4, {9}}));
  EXPECT_EQ(called_[1], (std::pair<std::uint64_t, std::vector<std::uint64_t>>{5, {9}}));
}

TEST_F(RemoveRegionsHelperTest, PrefetchUndoSliceWithoutIndexClosesRegionNotFound) {
  catalog_->indexes = {{"g", MakeRemovalIndex({Q(0, 0, 4)})}};
  auto helper = MakeHelper({});
  // Group "h" is requested but has no index, and the catalog leaves such names out of its answer.
  // The slice of region 4 therefore has nothing to be looked up in.
  const auto answer = helper.RemovePrefetchedData({"g", "h"}, *catalog_, Slices({Slice(4, "h", {Q(0, 0, 4)})}),
                                                  {4, 5}, {}, CatalogMetadataType::kQuadTrees);
  ASSERT_FALSE(answer.IsSuccessful());
  EXPECT_EQ(answer.GetError(), Error::kNotFound);
  // Region 4 is closed with a callback even though the answer is an error, and the work ends
  // before 5.
  EXPECT_EQ(CalledIds(), std::vector<std::uint64_t>{4}) << "the ids left get no callback";
  EXPECT_TRUE(Deleted().empty());
}

TEST_F(RemoveRegionsHelperTest, PrefetchUndoKeepsFirstFailureOfRegion) {
  const std::uint64_t a = Q(0, 0, 4);
  const std::uint64_t b = Q(1, 0, 4);
  catalog_->indexes = {{"g", MakeRemovalIndex({a, b})}};
  catalog_->fail_deletes = {std::to_string(a)};
  auto helper = MakeHelper({});
  // Region 4 has two slices: the first fails on a, the second succeeds on b. The later success
  // must not hide the earlier failure.
  const auto answer = helper.RemovePrefetchedData({"g"}, *catalog_, Slices({Slice(4, "g", {a}), Slice(4, "g", {b})}),
                                                  {4}, {}, CatalogMetadataType::kQuadTrees);
  ASSERT_FALSE(answer.IsSuccessful());
  EXPECT_TRUE(called_.empty()) << "the region keeps its journal entry while a bundle stays";
  // Both attempts are recorded in slice order, so a failure does not stop the other slices of the
  // same region.
  EXPECT_EQ(Deleted(), (std::vector<std::string>{Tile(a), Tile(b)}));
}

TEST_F(RemoveRegionsHelperTest, PrefetchUndoCancelledAnswersCancelledAndReportsNothing) {
  catalog_->indexes = {{"g", MakeRemovalIndex({Q(0, 0, 4)})}};
  client::CancellationContext context;
  // Cancelled before the helper is even built, so this covers the check made ahead of any
  // deletion.
  context.CancelOperation();
  auto helper = MakeHelper({}, context);
  const auto answer = helper.RemovePrefetchedData({"g"}, *catalog_, Slices({Slice(4, "g", {Q(0, 0, 4)})}), {4, 5},
                                                  {}, CatalogMetadataType::kQuadTrees);
  ASSERT_FALSE(answer.IsSuccessful());
  EXPECT_EQ(answer.GetError(), Error::kRequestCancelled);
  // Region 5 has no slice and would otherwise be called back without any work, so cancellation
  // also holds back the ids that have nothing to undo.
  EXPECT_TRUE(called_.empty());
  EXPECT_TRUE(Deleted().empty());
}

TEST_F(RemoveRegionsHelperTest, PrefetchUndoCancelledBetweenRegionsReportsOnlyClosedOnes) {
  const std::uint64_t a = Q(0, 0, 4);
  const std::uint64_t b = Q(1, 0, 4);
  catalog_->indexes = {{"g", MakeRemovalIndex({a, b})}};
  client::CancellationContext context;
  // The cancel arrives while region 4's only bundle is being deleted, so 4 can still close but 5
  // must not start.
  catalog_->on_delete = [&context] { context.CancelOperation(); };
  auto helper = MakeHelper({}, context);
  // Id 6 has no slice, which shows that the ids without work are also skipped after a cancel
  // between regions.
  const auto answer = helper.RemovePrefetchedData({"g"}, *catalog_, Slices({Slice(4, "g", {a}), Slice(5, "g", {b})}),
                                                  {4, 5, 6}, {}, CatalogMetadataType::kQuadTrees);
  ASSERT_FALSE(answer.IsSuccessful());
  EXPECT_EQ(answer.GetError(), Error::kRequestCancelled);
  EXPECT_EQ(CalledIds(), std::vector<std::uint64_t>{4}) << "5 and 6 keep their entries, their bundles stay";
  EXPECT_EQ(Deleted(), std::vector<std::string>{Tile(a)});
}

}  // namespace
}  // namespace tesk::quellan::datastore::removal_test
