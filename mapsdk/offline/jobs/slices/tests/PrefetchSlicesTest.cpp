#include <algorithm>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "com/varnok/platform/schema/quellan/v1/index/LayerGroupIndex.pb.h"
#include "mapsdk/offline/jobs/slices/BuildDataSlices.h"
#include "mapsdk/offline/jobs/slices/MakeDataSliceView.h"
#include "mapsdk/offline/jobs/slices/PrefetchSliceQueue.h"

namespace tesk::quellan::datastore {
namespace {
namespace prefetch_slices_test {

using geo::TileKey;
using MapPackages = prefetch_slices::MapPackageConfiguration;

constexpr std::size_t kHandle = 4;

std::shared_ptr<const BundlesIndex> IndexOf(std::vector<TileKey> roots) {
  auto message = std::make_shared<BundlesIndex::LayerGroupIndex>();
  std::vector<std::uint64_t> ids;
  for (const TileKey& root : roots) {
    ids.push_back(root.ToQuadKey64());
  }
  std::sort(ids.begin(), ids.end());
  for (const std::uint64_t id : ids) {
    message->add_bundle_roots(id);
    message->add_bundle_sizes(100);
  }
  return std::make_shared<const BundlesIndex>(message);
}

void AddRegion(MapPackages& packages, std::uint64_t id, std::uint64_t parent, const std::vector<TileKey>& tiles) {
  auto* region = packages.add_regions();
  region->set_id(id);
  region->set_parent_id(parent);
  for (const TileKey& tile : tiles) {
    region->add_data_tiles(tile.ToQuadKey64());
  }
}

/// Level-10 tiles of row 0 from column `from`, `count` of them.
std::vector<TileKey> Row0(std::uint32_t from, std::uint32_t count) {
  std::vector<TileKey> tiles;
  for (std::uint32_t column = from; column < from + count; ++column) {
    tiles.emplace_back(0, column, 10);
  }
  return tiles;
}

std::vector<std::uint32_t> Columns(const PrefetchSlice& slice) {
  std::vector<std::uint32_t> columns;
  for (const TileKey& tile : slice.tiles) {
    columns.push_back(tile.Column());
  }
  return columns;
}

std::vector<const PrefetchSlice*> InOrder(const PrefetchSliceList& slices) {
  std::vector<const PrefetchSlice*> list;
  for (const PrefetchSlice& slice : slices) {
    list.push_back(&slice);
  }
  return list;
}

TEST(PrefetchSlicesTest, ChunksReadFromTheFrontDescend) {
  auto packages = std::make_shared<MapPackages>();
  AddRegion(*packages, 1, 0, Row0(0, 7));
  // A bundle the region does not touch stays out.
  const prefetch_slices::BundleIndexes indexes{{"routing", IndexOf([] {
                                                  auto roots = Row0(0, 7);
                                                  roots.emplace_back(5, 5, 10);
                                                  return roots;
                                                }())}};
  RegionsProgress progress({1});
  PrefetchSliceList slices;
  BuildDataSlices(progress, kHandle, indexes, packages, nullptr, {1}, {"routing"}, 3, slices);

  const auto list = InOrder(slices);
  ASSERT_EQ(list.size(), 3U);
  EXPECT_EQ(Columns(*list[0]), (std::vector<std::uint32_t>{6}));
  EXPECT_EQ(Columns(*list[1]), (std::vector<std::uint32_t>{5, 4, 3}));
  EXPECT_EQ(Columns(*list[2]), (std::vector<std::uint32_t>{2, 1, 0}));
  EXPECT_FALSE(list[0]->first);
  EXPECT_FALSE(list[1]->first);
  EXPECT_TRUE(list[2]->first);
  for (const PrefetchSlice* slice : list) {
    EXPECT_EQ(slice->catalog_handle, kHandle);
    EXPECT_EQ(slice->region_id, 1U);
    EXPECT_EQ(slice->layer_group, list[0]->layer_group);  // one shared string
  }
  EXPECT_EQ(progress.GetAllStatuses(), (std::vector<CommonRegionStatus>{{1, 0, 7, 0, false}}));

  // Without a limit, and with 0 taken as 1.
  for (const auto& [size, count] : {std::pair{-1, 1U}, std::pair{0, 7U}}) {
    PrefetchSliceList other;
    RegionsProgress fresh({1});
    BuildDataSlices(fresh, kHandle, indexes, packages, nullptr, {1}, {"routing"}, size, other);
    EXPECT_EQ(static_cast<std::size_t>(std::distance(other.begin(), other.end())), count) << size;
    EXPECT_EQ(fresh.GetAllStatuses().front().total, 7U) << size;
  }
}

TEST(PrefetchSlicesTest, CoverageTakesAncestorsAndDescendantsOfDataTiles) {
  auto packages = std::make_shared<MapPackages>();
  AddRegion(*packages, 1, 0, {TileKey(2, 2, 4)});
  const TileKey ancestor = TileKey(2, 2, 4).ChangedLevelTo(2);
  const TileKey descendant = TileKey(2, 2, 4).GetChild(3);
  const TileKey elsewhere(9, 9, 4);
  const prefetch_slices::BundleIndexes indexes{{"g", IndexOf({ancestor, descendant, elsewhere})}};
  RegionsProgress progress({1});
  PrefetchSliceList slices;
  BuildDataSlices(progress, kHandle, indexes, packages, nullptr, {1}, {"g"}, -1, slices);
  ASSERT_EQ(InOrder(slices).size(), 1U);
  EXPECT_EQ(std::vector<TileKey>(slices.front().tiles.begin(), slices.front().tiles.end()),
            (std::vector<TileKey>{descendant, ancestor}));
}

TEST(PrefetchSlicesTest, FirstFlagSkipsLayerGroupsWithoutBundles) {
  auto packages = std::make_shared<MapPackages>();
  AddRegion(*packages, 1, 0, Row0(0, 2));
  const prefetch_slices::BundleIndexes indexes{{"empty", IndexOf({TileKey(7, 7, 10)})}, {"full", IndexOf(Row0(0, 2))}};
  RegionsProgress progress({1});
  PrefetchSliceList slices;
  // "unindexed" has no bundle index: it gives nothing at all.
  BuildDataSlices(progress, kHandle, indexes, packages, nullptr, {1}, {"unindexed", "empty", "full"}, 1, slices);
  const auto list = InOrder(slices);
  ASSERT_EQ(list.size(), 2U);
  EXPECT_EQ(*list[1]->layer_group, "full");
  EXPECT_TRUE(list[1]->first);
  EXPECT_FALSE(list[0]->first);
  EXPECT_EQ(progress.GetAllStatuses().front().total, 2U);
}

TEST(PrefetchSlicesTest, LeavesAreTheDeepestRegionsDepthFirst) {
  // 1 -> {2 -> {4, 5}, 3}; 6 names 7 as parent and 7 names 6 (a cycle).
  auto packages = std::make_shared<MapPackages>();
  AddRegion(*packages, 1, 0, {});
  AddRegion(*packages, 2, 1, {});
  AddRegion(*packages, 3, 1, Row0(3, 1));
  AddRegion(*packages, 4, 2, Row0(4, 1));
  AddRegion(*packages, 5, 2, Row0(5, 1));
  AddRegion(*packages, 6, 7, Row0(6, 1));
  AddRegion(*packages, 7, 6, Row0(7, 1));
  const prefetch_slices::BundleIndexes indexes{{"g", IndexOf(Row0(0, 8))}};
  RegionsProgress progress({1, 6, 99});
  PrefetchSliceList slices;
  BuildDataSlices(progress, kHandle, indexes, packages, nullptr, {1, 6, 99}, {"g"}, -1, slices);

  // The last built first: leaves 4, 5, 3 of region 1, then the cycle's end.
  std::vector<std::uint64_t> regions;
  for (const PrefetchSlice& slice : slices) {
    regions.push_back(slice.region_id);
  }
  std::reverse(regions.begin(), regions.end());
  EXPECT_EQ(regions[0], 4U);
  EXPECT_EQ(regions[1], 5U);
  EXPECT_EQ(regions[2], 3U);
  EXPECT_EQ(regions.size(), 4U);
  EXPECT_EQ(progress.GetLeafRegionIds().size(), 4U);
  // A region missing from the map packages keeps its all-zero status.
  const auto statuses = progress.GetAllStatuses();
  ASSERT_EQ(statuses.size(), 3U);
  EXPECT_EQ(statuses[0].total, 3U);
  EXPECT_EQ(statuses[1].total, 1U);
  EXPECT_EQ(statuses[2], (CommonRegionStatus{99, 0, 0, 0, false}));
}

TEST(PrefetchSlicesTest, SharedLeafIsSlicedOnceAndCountsInBoth) {
  // Requested: the parent 1 and its leaf 2; leaf 3 belongs to 1 only.
  auto packages = std::make_shared<MapPackages>();
  AddRegion(*packages, 1, 0, {});
  AddRegion(*packages, 2, 1, Row0(0, 2));
  AddRegion(*packages, 3, 1, Row0(2, 3));
  const prefetch_slices::BundleIndexes indexes{{"g", IndexOf(Row0(0, 5))}};
  RegionsProgress progress({1, 2});
  PrefetchSliceList slices;
  BuildDataSlices(progress, kHandle, indexes, packages, nullptr, {1, 2}, {"g"}, -1, slices);
  EXPECT_EQ(InOrder(slices).size(), 2U);
  EXPECT_EQ(progress.GetAllStatuses(),
            (std::vector<CommonRegionStatus>{{1, 0, 5, 0, false}, {2, 0, 2, 0, false}}));

  EXPECT_EQ(progress.OnBundleDone(2), (CommonRegionStatus{2, 1, 2, 0, false}));
  progress.AddBytes(2, 40);
  EXPECT_EQ(progress.GetRequestedStatuses(2),
            (std::vector<CommonRegionStatus>{{1, 1, 5, 40, false}, {2, 1, 2, 40, false}}));
  EXPECT_EQ(progress.OnBundleDone(77), CommonRegionStatus{});
}

TEST(PrefetchSlicesTest, ViewShowsOneCatalogAndExactLayerGroup) {
  auto packages = std::make_shared<MapPackages>();
  AddRegion(*packages, 1, 0, Row0(0, 3));
  const prefetch_slices::BundleIndexes indexes{{"g", IndexOf(Row0(0, 3))}, {"G", IndexOf(Row0(0, 1))}};
  const std::size_t none = static_cast<std::size_t>(-1);
  RegionsProgress estimate;
  RegionsProgress job;
  PrefetchSliceList slices;
  BuildDataSlices(estimate, none, indexes, packages, nullptr, {1}, {"g", "G"}, 2, slices);
  BuildDataSlices(job, kHandle, indexes, packages, nullptr, {1}, {"g"}, 2, slices);

  std::vector<std::uint32_t> seen;
  MakeDataSliceView(slices, none, "g")->ForEach([&](const TileKey& tile) { seen.push_back(tile.Column()); });
  EXPECT_EQ(seen, (std::vector<std::uint32_t>{2, 1, 0}));
  seen.clear();
  MakeDataSliceView(slices, none, "G")->ForEach([&](const TileKey& tile) { seen.push_back(tile.Column()); });
  EXPECT_EQ(seen, (std::vector<std::uint32_t>{0}));
}

TEST(PrefetchSlicesTest, QueueKeepsTakenSlicesAlive) {
  PrefetchSliceQueue queue;
  EXPECT_FALSE(queue.TakeNext().has_value());
  auto packages = std::make_shared<MapPackages>();
  AddRegion(*packages, 1, 0, Row0(0, 3));
  RegionsProgress progress({1});
  BuildDataSlices(progress, kHandle, {{"g", IndexOf(Row0(0, 3))}}, packages, nullptr, {1}, {"g"}, 1, queue.Pending());
  EXPECT_TRUE(queue.HasCatalog(kHandle));
  EXPECT_FALSE(queue.HasCatalog(kHandle + 1));

  std::vector<PrefetchSlice*> taken;
  while (auto slice = queue.TakeNext()) {
    taken.push_back(&slice->get());
  }
  ASSERT_EQ(taken.size(), 3U);
  EXPECT_FALSE(queue.HasCatalog(kHandle));
  EXPECT_EQ(taken[0]->tiles.front().Column(), 2U);
  EXPECT_EQ(taken[2]->tiles.front().Column(), 0U);
  EXPECT_TRUE(taken[2]->first);
}

TEST(RegionsProgressTest, MarkUnfinishedMergeAndTake) {
  RegionsProgress progress({3, 1, 3});
  progress.RequestedStatus(1).total = 5;
  progress.RequestedStatus(1).processed = 5;
  progress.RequestedStatus(3).total = 5;
  progress.RequestedStatus(3).processed = 3;
  progress.RequestedStatus(4);
  progress.MarkUnfinished(true);
  const auto statuses = progress.GetAllStatuses();
  ASSERT_EQ(statuses.size(), 3U);
  EXPECT_FALSE(statuses[0].paused);  // 5 of 5
  EXPECT_TRUE(statuses[1].paused);   // 3 of 5
  EXPECT_TRUE(statuses[2].paused);   // 0 of 0

  RegionsProgress left;
  left.AddContainer(10, 7);
  left.AddContainer(10, 3);
  left.LeafStatus(10).total = 2;
  RegionsProgress right;
  right.AddContainer(10, 3);
  right.AddContainer(10, 5);
  right.LeafStatus(10).total = 4;
  right.RequestedStatus(5).bytes = 9;
  right.RequestedStatus(5).paused = true;
  for (const std::uint64_t id : {3, 5, 7}) {
    left.RequestedStatus(id);
  }
  left.Merge(right);
  std::vector<std::uint64_t> containers;
  for (const auto& status : left.GetRequestedStatuses(10)) {
    containers.push_back(status.region_id);
  }
  EXPECT_EQ(containers, (std::vector<std::uint64_t>{3, 5, 7}));
  EXPECT_EQ(left.OnBundleDone(10), (CommonRegionStatus{10, 1, 6, 0, false}));
  EXPECT_EQ(left.GetRequestedStatuses(10)[1], (CommonRegionStatus{5, 1, 0, 9, false}));

  const RegionsProgress taken = left.Take();
  EXPECT_TRUE(left.GetAllStatuses().empty());
  EXPECT_TRUE(left.GetLeafRegionIds().empty());
  EXPECT_EQ(taken.GetLeafRegionIds(), (std::vector<std::uint64_t>{10}));
  EXPECT_EQ(taken.GetAllStatuses().size(), 3U);
}

}  // namespace prefetch_slices_test
}  // namespace
}  // namespace tesk::quellan::datastore
