/*
 * Drives ClearCatalogHelper, which removes an old catalog version's tiles and partitions from the
 * cache while the new version's data stays protected. A test fills the recording catalogs old_
 * (version 7) and new_ (version 8) with bundle indexes, calls Init to build a plan of tile slices
 * and "index" partitions, then runs it with StepClear or brackets it with ProtectNewData and
 * ReleaseNewData. The catalogs log each protect, release and delete as a text event, and the tests
 * compare those lists, so wording and order both count. Events are often cleared after Init or
 * just before a helper is destroyed, so that what follows shows only the call under test.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mapsdk/catalog/UpdateRepository.h"
#include "mapsdk/catalog/tests/MemoryCacheHelper.h"
#include "mapsdk/offline/jobs/ClearCatalogHelper.h"
#include "mapsdk/offline/jobs/tests/RecordingRemovalCatalog.h"
#include "tests/support/LogCapture.h"

namespace tesk::quellan::datastore::removal_test {
namespace {

using geo::TileKey;
using Package = ClearCatalogHelper::MapPackageConfiguration;

/// Counts the compactions.
class CountingCacheHelper : public test::MemoryCacheHelper {
 public:
  // Only counts and does not call the base class, so a test reads the number of requested
  // compactions from the counter.
  void Optimize() override { ++optimized; }
  int optimized = 0;
};

// The default group "g" matches the group the fixture configures, so most tests pass only an id
// and tiles. Both lists are taken by value and moved into the region.
MapRegionStatus ClearRegion(std::uint64_t id, std::vector<std::uint64_t> tiles, std::vector<std::string> groups = {"g"}) {
  MapRegionStatus region;
  region.id = id;
  region.tiles = std::move(tiles);
  region.layer_groups = std::move(groups);
  return region;
}

// One row of a map package. `previous` names the old regions that this one replaces; left empty,
// the region stands for the old region with its own id, as {1, 0, {}} does for region 1.
struct PackageRegion {
  std::uint64_t id;
  std::uint64_t parent;
  std::vector<std::uint64_t> previous;
};

// The order of `regions` is kept in the package, and it matters: BuildRegionGroups orders its
// groups by it.
std::shared_ptr<Package> MakePackage(const std::vector<PackageRegion>& regions) {
  auto package = std::make_shared<Package>();
  for (const PackageRegion& region : regions) {
    auto* added = package->add_regions();
    added->set_id(region.id);
    added->set_parent_id(region.parent);
    for (std::uint64_t id : region.previous) {
      added->add_previous_ids(id);
    }
  }
  return package;
}

/// `count` level-8 bundle roots in a row.
std::vector<std::uint64_t> Row(std::int32_t count, std::int32_t y = 0) {
  // The row number keeps two sets apart: Row(450) lies in y=0 and Row(2, 1) in y=1, so bundles to
  // keep are never among those to remove.
  std::vector<std::uint64_t> roots;
  for (std::int32_t x = 0; x < count; ++x) {
    roots.push_back(TileKey(x, y, 8).ToQuadKey64());
  }
  return roots;
}

class ClearCatalogHelperTest : public RemovalCatalogFixture {
 protected:
  // Both versions share one configuration with level 8 only and no virtual tiling level, so by
  // default a region tile and its bundle root are the same tile. Tests about tiling replace it
  // before Init.
  ClearCatalogHelperTest() {
    old_->configuration = MakeRemovalConfiguration("g", {8}, std::nullopt);
    new_->configuration = old_->configuration;
  }

  /// Old region 1 (450 bundles) replaced by new region 1 (2 bundles, kept).
  bool InitOneRegion(std::vector<std::uint64_t> new_ids = {1}) {
    // 450 is more than two full steps of 200, so the tile phase takes exactly three StepClear
    // calls; the tests that loop three times before looking at partitions rely on this number.
    const auto old_roots = Row(450);
    const auto keep_roots = Row(2, 1);
    old_->indexes = {{"g", MakeRemovalIndex(old_roots)}};
    new_->indexes = {{"g", MakeRemovalIndex(keep_roots)}};
    std::vector<MapRegionStatus> new_regions;
    for (std::uint64_t id : new_ids) {
      // Each id gets the same keep tiles, so more ids change which regions a slice waits for, not
      // what it keeps.
      new_regions.push_back(ClearRegion(id, keep_roots));
    }
    // The package row {1, 0, {}} pairs old region 1 with new region 1. Group "g" in the new
    // version's list adds one "index" partition to the plan, cleared after the tiles.
    return helper_.Init(NonOwningPtr<UlvoCatalog>(old_.get()), NonOwningPtr<UlvoCatalog>(new_.get()),
                        {ClearRegion(1, old_roots)}, std::move(new_regions), {"g"}, {"g"},
                        MakePackage({{1, 0, {}}}), cache_, CatalogMetadataType::kQuadTrees,
                        CatalogMetadataType::kQuadTrees);
  }

  // Versions 7 and 8 reappear in the expected log texts and in the timestamp key, so changing them
  // here breaks those checks.
  std::unique_ptr<RecordingRemovalCatalog> old_ = MakeRecording(7);
  std::unique_ptr<RecordingRemovalCatalog> new_ = MakeRecording(8);
  std::shared_ptr<CountingCacheHelper> cache_ = std::make_shared<CountingCacheHelper>();
  // Declared last so that it is destroyed first. It holds non-owning pointers to the catalogs, and
  // its destructor may still release protections on new_, which therefore has to outlive it.
  ClearCatalogHelper helper_;
};

// Without a plan a step fails, yet the answer still carries a default Progress, so a caller can
// read the result next to the error.
TEST_F(ClearCatalogHelperTest, StepBeforeInitAnswersUnknown) {
  test::LogCapture log;
  const auto answer = helper_.StepClear();
  ASSERT_FALSE(answer.IsSuccessful());
  EXPECT_EQ(answer.GetError(), Error::kUnknown);
  EXPECT_EQ(answer.GetResult(), ClearCatalogHelper::Progress{});
  EXPECT_TRUE(log.Contains("Not initialized"));
}

TEST_F(ClearCatalogHelperTest, SliceGoesInStepsOf200WithKeepTilesProtectedAround) {
  ASSERT_TRUE(InitOneRegion());
  // Init may have touched the catalogs; from here the lists hold only what the steps do.
  old_->events.clear();
  new_->events.clear();
  std::vector<std::uint64_t> done;
  for (int step = 0; step < 3; ++step) {
    // The argument lists the installed regions. The slice belongs to new region 1, so it may run.
    const auto answer = helper_.StepClear(std::vector<std::uint64_t>{1});
    ASSERT_TRUE(answer.IsSuccessful());
    done.push_back(answer.GetResult().tiles_done);
    // The first step protects the two keep tiles and does not release them yet: the slice still
    // has 250 tiles to go, and the protection has to span all its steps.
    if (step == 0) {
      EXPECT_EQ(new_->events, std::vector<std::string>{"protect tiles g 2 force"});
    }
  }
  // The counts add up over the steps, and the last one takes only the rest: 200, then 400, then
  // 450.
  EXPECT_EQ(done, (std::vector<std::uint64_t>{200, 400, 450}));
  EXPECT_EQ(old_->Events("delete tile").size(), 450u);
  // One protect and one release for the whole slice, not a pair per step. The release comes with
  // the step that finishes it, after which the slice leaves the plan.
  EXPECT_EQ(new_->events, (std::vector<std::string>{"protect tiles g 2 force", "release tiles g 2 force"}));
  EXPECT_TRUE(helper_.GetSlices().empty());
}

TEST_F(ClearCatalogHelperTest, SliceWaitsForItsRegionsToBeInstalled) {
  ASSERT_TRUE(InitOneRegion());
  // An empty list means that nothing is installed, unlike calling StepClear without an argument,
  // which holds no slice back. The slice waits for new region 1: the step succeeds with
  // in_progress false and deletes nothing.
  const auto waiting = helper_.StepClear(std::vector<std::uint64_t>{});
  ASSERT_TRUE(waiting.IsSuccessful());
  EXPECT_FALSE(waiting.GetResult().in_progress);
  EXPECT_EQ(waiting.GetResult().tiles_done, 0u);
  EXPECT_TRUE(old_->Events("delete").empty());
  // Waiting leaves the plan intact, so the same slice starts at its first tile once region 1 is
  // listed.
  const auto later = helper_.StepClear(std::vector<std::uint64_t>{1});
  ASSERT_TRUE(later.IsSuccessful());
  EXPECT_TRUE(later.GetResult().in_progress);
  EXPECT_EQ(later.GetResult().tiles_done, 200u);
}

TEST_F(ClearCatalogHelperTest, PartitionsGoProtectDeleteReleaseThenTimestamp) {
  ASSERT_TRUE(InitOneRegion());
  const std::string timestamp = MakeReleaseTimestampKey(kCatalog, 7);
  cache_->Lock();
  // Parentheses make this a vector of one byte with value 49, not two elements. The value is not
  // read back; the test only looks at whether the key is still there.
  ASSERT_TRUE(cache_->Put(timestamp, std::make_shared<std::vector<std::uint8_t>>(1, 49)));
  for (int step = 0; step < 3; ++step) {
    ASSERT_TRUE(helper_.StepClear().IsSuccessful());
  }
  // Three steps used up the tiles, and tile steps do not compact the cache.
  EXPECT_EQ(cache_->optimized, 0);
  // The keep tiles were protected in the first step, so this refusal hits only the partition.
  new_->fail_protects = {"g"};
  new_->events.clear();
  const auto refused = helper_.StepClear();
  ASSERT_FALSE(refused.IsSuccessful());
  EXPECT_EQ(refused.GetError(), Error::kUnknown);
  // The new version's partition is protected before the old one is deleted; a refusal therefore
  // stops the step with nothing lost.
  EXPECT_TRUE(old_->Events("delete partition").empty());
  new_->fail_protects.clear();
  new_->events.clear();
  // The refused step did not advance the plan, so the next call tries the same partition again and
  // completes it.
  const auto last = helper_.StepClear();
  ASSERT_TRUE(last.IsSuccessful());
  EXPECT_EQ(last.GetResult().partitions_done, 1u);
  EXPECT_EQ(last.GetResult().partitions_total, 1u);
  EXPECT_EQ(new_->events, (std::vector<std::string>{"protect partition index g", "release partition index g"}));
  EXPECT_EQ(old_->Events("delete partition"), std::vector<std::string>{"delete partition index g"});
  // One partition step, one compaction. The timestamp of version 7 goes only now, when none of its
  // planned data is left to clear.
  EXPECT_EQ(cache_->optimized, 1);
  EXPECT_FALSE(cache_->Contains(timestamp));
}

TEST_F(ClearCatalogHelperTest, EveryPartitionStepOptimizesAndOnlyTheLastRemovesTimestamp) {
  // 201 layer groups in both versions plan 201 "index" partitions: two
  // partition steps after the one tile step of the group that has bundles.
  std::vector<std::string> groups;
  for (int i = 0; i < 201; ++i) {
    // Starting at 1000 gives all names the same length, g1000 to g1200, so text order equals
    // number order.
    groups.push_back("g" + std::to_string(1000 + i));
  }
  old_->configuration = MakeRemovalConfiguration(groups.front(), {8}, std::nullopt);
  new_->configuration = old_->configuration;
  // Only the first group has bundles, three of them, which fit into a single tile step.
  old_->indexes = {{groups.front(), MakeRemovalIndex(Row(3))}};
  ASSERT_TRUE(helper_.Init(NonOwningPtr<UlvoCatalog>(old_.get()), NonOwningPtr<UlvoCatalog>(new_.get()),
                           {ClearRegion(1, Row(3), {groups.front()})}, {}, groups, groups, MakePackage({{1, 0, {}}}),
                           cache_, CatalogMetadataType::kQuadTrees, CatalogMetadataType::kQuadTrees));
  ASSERT_EQ(helper_.GetProgress().partitions_total, 201u);
  const std::string timestamp = MakeReleaseTimestampKey(kCatalog, 7);
  cache_->Lock();
  ASSERT_TRUE(cache_->Put(timestamp, std::make_shared<std::vector<std::uint8_t>>(1, 49)));

  ASSERT_TRUE(helper_.StepClear().IsSuccessful());
  EXPECT_EQ(cache_->optimized, 0);
  const auto first = helper_.StepClear();
  ASSERT_TRUE(first.IsSuccessful());
  // Partitions also go in steps of 200: this step takes 200 of 201 and compacts, but the timestamp
  // has to stay because one partition is still due.
  EXPECT_EQ(first.GetResult().partitions_done, 200u);
  EXPECT_EQ(cache_->optimized, 1);
  EXPECT_TRUE(cache_->Contains(timestamp));
  const auto last = helper_.StepClear();
  ASSERT_TRUE(last.IsSuccessful());
  EXPECT_EQ(last.GetResult().partitions_done, 201u);
  EXPECT_EQ(cache_->optimized, 2);
  EXPECT_FALSE(cache_->Contains(timestamp));
  EXPECT_EQ(old_->Events("delete partition index").size(), 201u);
}

TEST_F(ClearCatalogHelperTest, PlanWithoutPartitionsRemovesTimestampWithItsLastTiles) {
  // 250 tiles need two steps, so the test can see the timestamp survive the first and go with the
  // second.
  const auto roots = Row(250);
  old_->indexes = {{"g", MakeRemovalIndex(roots)}};
  // The new version's group list is empty, and "index" partitions are planned from that list, so
  // the plan has none and ends with its tiles.
  ASSERT_TRUE(helper_.Init(NonOwningPtr<UlvoCatalog>(old_.get()), NonOwningPtr<UlvoCatalog>(new_.get()),
                           {ClearRegion(1, roots)}, {}, {"g"}, {}, MakePackage({{1, 0, {}}}), cache_,
                           CatalogMetadataType::kQuadTrees, CatalogMetadataType::kQuadTrees));
  ASSERT_EQ(helper_.GetProgress().partitions_total, 0u);
  const std::string timestamp = MakeReleaseTimestampKey(kCatalog, 7);
  cache_->Lock();
  ASSERT_TRUE(cache_->Put(timestamp, std::make_shared<std::vector<std::uint8_t>>(1, 49)));
  // Failures are chosen by the id as text, here the first bundle's key in decimal.
  old_->fail_deletes = {std::to_string(roots.front())};
  test::LogCapture log;

  const auto first = helper_.StepClear();
  ASSERT_TRUE(first.IsSuccessful());
  EXPECT_EQ(first.GetResult().tiles_done, 200u);
  EXPECT_TRUE(cache_->Contains(timestamp));
  const auto last = helper_.StepClear();
  ASSERT_TRUE(last.IsSuccessful());
  EXPECT_EQ(last.GetResult().tiles_done, 250u);
  EXPECT_EQ(last.GetResult().tiles_total, 250u);
  EXPECT_FALSE(cache_->Contains(timestamp)) << "the old version's record goes with its last tiles";
  // A failed removal still counts as done; the summary says what stays.
  EXPECT_TRUE(log.Contains(std::string("Old catalog data left in cache after clearing, catalog=") + kCatalog +
                           ", version=7, failed_tiles=1, failed_partitions=0"));
  // Compaction belongs to partition steps, and this plan has none.
  EXPECT_EQ(cache_->optimized, 0);
  // A step after the end is harmless to the plan: it succeeds and repeats the final progress.
  const auto after = helper_.StepClear();
  ASSERT_TRUE(after.IsSuccessful());
  EXPECT_EQ(after.GetResult(), last.GetResult());
}

/// Partition protections of the new catalog still held, from its events:
/// each accepted protect counts one, each release gives one back.
int HeldPartitionMarks(const RecordingRemovalCatalog& catalog) {
  int held = 0;
  // The trailing space keeps out events such as "protect partitions g 2", which mark keep tiles.
  // The id is the last word: "protect partition index a" gives "a".
  for (const std::string& event : catalog.Events("protect partition ")) {
    const std::string id = event.substr(event.rfind(' ') + 1);
    // The catalog records refused attempts too, so they are left out here. The check uses
    // fail_protects as it is now, so call this before changing that set.
    held += catalog.fail_protects.count(id) == 0 ? 1 : 0;
  }
  return held - static_cast<int>(catalog.Events("release partition ").size());
}

TEST_F(ClearCatalogHelperTest, PartitionRefusedAfterOthersLeavesNoPartitionProtected) {
  // New groups a, b and c plan "index" partitions c, b, a; a is refused.
  for (const bool one_go : {true, false}) {
    SCOPED_TRACE(one_go ? "ProtectNewData" : "StepClear");
    // Both rounds share new_, so its events and refusals have to be reset, or the second count
    // would include the first round's marks.
    new_->events.clear();
    new_->fail_protects.clear();
    {
      ClearCatalogHelper helper;
      old_->indexes = {{"g", MakeRemovalIndex(Row(3))}};
      new_->indexes = {{"a", MakeRemovalIndex({})}, {"b", MakeRemovalIndex({})}, {"c", MakeRemovalIndex({})}};
      ASSERT_TRUE(helper.Init(NonOwningPtr<UlvoCatalog>(old_.get()), NonOwningPtr<UlvoCatalog>(new_.get()),
                              {ClearRegion(1, Row(3))}, {ClearRegion(1, {})}, {"g"}, {"a", "b", "c"},
                              MakePackage({{1, 0, {}}}), cache_, CatalogMetadataType::kQuadTrees,
                              CatalogMetadataType::kQuadTrees));
      new_->events.clear();
      new_->fail_protects = {"a"};
      if (one_go) {
        EXPECT_FALSE(helper.ProtectNewData());
      } else {
        // Starts as a success so that the loop is entered. It ends at the first failure; the limit
        // of 10 only keeps a plan that never fails from looping on.
        ClearCatalogHelper::ProgressResponse answer{ClearCatalogHelper::Progress{}};
        for (int step = 0; step < 10 && answer.IsSuccessful(); ++step) {
          answer = helper.StepClear();
        }
        ASSERT_FALSE(answer.IsSuccessful());
        EXPECT_EQ(answer.GetError(), Error::kUnknown);
        // The failed answer carries an empty Progress, while the helper itself remembers that c
        // and b were done before a was refused.
        EXPECT_EQ(answer.GetResult(), ClearCatalogHelper::Progress{});
        EXPECT_EQ(helper.GetProgress().partitions_done, 2u);
      }
      EXPECT_EQ(new_->Events("protect partition"),
                (std::vector<std::string>{"protect partition index c", "protect partition index b",
                                          "protect partition index a"}));
      // Two protections were accepted, c and b, and both have to be back: 2 - 2 = 0.
      EXPECT_EQ(HeldPartitionMarks(*new_), 0);
    }
    // The helper is destroyed by now. Had its destructor released c and b again, the count would
    // be 2 - 4 = -2.
    EXPECT_EQ(HeldPartitionMarks(*new_), 0) << "nothing released twice on destruction";
  }
}

TEST_F(ClearCatalogHelperTest, ClearConfigurationOrderAndFailedDeleteGoesOn) {
  ASSERT_TRUE(InitOneRegion());
  // The first of the two deletions fails; the second is still tried and the call still answers
  // true.
  old_->fail_deletes = {"layer_descriptors"};
  EXPECT_TRUE(helper_.ClearConfiguration());
  EXPECT_EQ(old_->Events("delete partition configuration"),
            (std::vector<std::string>{"delete partition configuration layer_descriptors",
                                      "delete partition configuration layer_groups"}));
}

TEST_F(ClearCatalogHelperTest, DestructionMidwayReleasesProtectedKeepTiles) {
  {
    ClearCatalogHelper helper;
    old_->indexes = {{"g", MakeRemovalIndex(Row(450))}};
    new_->indexes = {{"g", MakeRemovalIndex(Row(2, 1))}};
    ASSERT_TRUE(helper.Init(NonOwningPtr<UlvoCatalog>(old_.get()), NonOwningPtr<UlvoCatalog>(new_.get()),
                            {ClearRegion(1, Row(450))}, {ClearRegion(1, Row(2, 1))}, {"g"}, {"g"}, MakePackage({{1, 0, {}}}),
                            cache_, CatalogMetadataType::kQuadTrees, CatalogMetadataType::kQuadTrees));
    // One step of three: 200 of 450 tiles are gone and the keep tiles are still protected when the
    // scope ends.
    ASSERT_TRUE(helper.StepClear().IsSuccessful());
    new_->events.clear();
  }
  EXPECT_EQ(new_->events, std::vector<std::string>{"release tiles g 2 force"});
}

TEST_F(ClearCatalogHelperTest, NewDataProtectedAndReleasedInOneGoLeavesPlanAsItIs) {
  // The new version's metadata type decides how keep tiles are marked: as tiles with "force" for
  // quad trees, as partitions without it for kPartitions.
  struct Case {
    CatalogMetadataType new_type;
    std::string protect_keep;
    std::string release_keep;
  };
  for (const Case& test : {Case{CatalogMetadataType::kQuadTrees, "protect tiles g 2 force", "release tiles g 2 force"},
                           Case{CatalogMetadataType::kPartitions, "protect partitions g 2", "release partitions g 2"}}) {
    SCOPED_TRACE(test.protect_keep);
    old_->events.clear();
    new_->events.clear();
    {
      ClearCatalogHelper helper;
      old_->indexes = {{"g", MakeRemovalIndex(Row(450))}};
      new_->indexes = {{"g", MakeRemovalIndex(Row(2, 1))}};
      ASSERT_TRUE(helper.Init(NonOwningPtr<UlvoCatalog>(old_.get()), NonOwningPtr<UlvoCatalog>(new_.get()),
                              {ClearRegion(1, Row(450))}, {ClearRegion(1, Row(2, 1))}, {"g"}, {"g"},
                              MakePackage({{1, 0, {}}}), cache_, CatalogMetadataType::kQuadTrees, test.new_type));
      // Taken before the calls, to show below that protecting and releasing neither delete
      // anything nor use up the plan.
      const auto before = helper.GetProgress();
      const std::size_t slices = helper.GetSlices().size();
      new_->events.clear();
      ASSERT_TRUE(helper.ProtectNewData());
      // Partitions are protected before keep tiles, and released in the same order.
      EXPECT_EQ(new_->events, (std::vector<std::string>{"protect partition index g", test.protect_keep}));
      helper.ReleaseNewData();
      EXPECT_EQ(new_->events, (std::vector<std::string>{"protect partition index g", test.protect_keep,
                                                        "release partition index g", test.release_keep}));
      EXPECT_TRUE(old_->Events("delete").empty());
      EXPECT_EQ(helper.GetProgress(), before);
      EXPECT_EQ(helper.GetSlices().size(), slices);
      EXPECT_EQ(std::distance(helper.GetPartitions().begin(), helper.GetPartitions().end()), 1);
      // Emptied inside the scope, so that anything found after it can only come from the
      // destructor.
      new_->events.clear();
    }
    EXPECT_TRUE(new_->events.empty()) << "released once, not again on destruction";
  }
}

// A run killed between protecting a partition of the new version and its
// release leaves the protection stored. The resumed clearing finds it
// protected (protecting it again adds nothing and answers false) and keeps
// it, in one go as step by step.
TEST_F(ClearCatalogHelperTest, APartitionLeftProtectedByAKilledRunIsKept) {
  ASSERT_TRUE(InitOneRegion());
  // Together these two settings mimic the leftover mark: protecting "g" answers false, yet the
  // catalog reports it as protected. The helper has to tell this from a real refusal.
  new_->already_protected = {"g"};
  new_->fail_protects = {"g"};
  EXPECT_TRUE(helper_.ProtectNewData());
  helper_.ReleaseNewData();

  cache_->Lock();
  for (int step = 0; step < 3; ++step) {
    ASSERT_TRUE(helper_.StepClear().IsSuccessful());
  }
  const auto last = helper_.StepClear();
  ASSERT_TRUE(last.IsSuccessful()) << ErrorToString(last.GetError());
  EXPECT_EQ(last.GetResult().partitions_done, 1u);
  EXPECT_EQ(old_->Events("delete partition"), std::vector<std::string>{"delete partition index g"});
}

// A partition another owner protected before the clearing (the catalog
// keeps its "index" partitions itself) stays protected: the clearing
// releases only what it protected, in one go and step by step.
TEST_F(ClearCatalogHelperTest, AProtectionTakenBeforeTheClearingIsNotReleased) {
  ASSERT_TRUE(InitOneRegion());
  new_->already_protected = {"g"};
  // This makes the catalog itself a holder of the mark, which is what sets this case apart from a
  // leftover one that nobody holds.
  ASSERT_TRUE(new_->ProtectIndexPartition("g"));
  ASSERT_TRUE(helper_.ProtectNewData());
  helper_.ReleaseNewData();
  cache_->Lock();
  // Three tile steps and one partition step, which is the whole plan.
  for (int step = 0; step < 4; ++step) {
    ASSERT_TRUE(helper_.StepClear().IsSuccessful());
  }
  EXPECT_EQ(old_->Events("delete partition"), std::vector<std::string>{"delete partition index g"});
  // The old partition is deleted although the helper adds no mark of its own; having added none,
  // it has none to give back.
  EXPECT_TRUE(new_->Events("protect partition index").empty());
  EXPECT_TRUE(new_->Events("release partition index").empty());
}

// An "index" partition found protected that the catalog does not hold for
// itself is the mark of an earlier run of the plan that could not give it
// back: this plan gives it back when it is done with it.
TEST_F(ClearCatalogHelperTest, AnIndexMarkNoCatalogHoldsIsGivenBackWithThePlansOwn) {
  ASSERT_TRUE(InitOneRegion());
  new_->already_protected = {"g"};
  // The mark exists already, so no protect event is recorded, but the helper takes it over and
  // releases it with its own.
  ASSERT_TRUE(helper_.ProtectNewData());
  EXPECT_TRUE(new_->Events("protect partition index").empty());
  helper_.ReleaseNewData();
  EXPECT_EQ(new_->Events("release partition index"), std::vector<std::string>{"release partition index g"});
}

TEST_F(ClearCatalogHelperTest, NewDataProtectionEndsWithPlanOrFailedPartition) {
  {
    ClearCatalogHelper helper;
    old_->indexes = {{"g", MakeRemovalIndex(Row(450))}};
    new_->indexes = {{"g", MakeRemovalIndex(Row(2, 1))}};
    ASSERT_TRUE(helper.Init(NonOwningPtr<UlvoCatalog>(old_.get()), NonOwningPtr<UlvoCatalog>(new_.get()),
                            {ClearRegion(1, Row(450))}, {ClearRegion(1, Row(2, 1))}, {"g"}, {"g"},
                            MakePackage({{1, 0, {}}}), cache_, CatalogMetadataType::kQuadTrees,
                            CatalogMetadataType::kQuadTrees));
    ASSERT_TRUE(helper.ProtectNewData());
    new_->events.clear();
  }
  // A plan dropped between the two calls gives its marks back.
  EXPECT_EQ(new_->events, (std::vector<std::string>{"release partition index g", "release tiles g 2 force"}));

  ASSERT_TRUE(InitOneRegion());
  new_->events.clear();
  // Set after Init, so the refusal meets ProtectNewData. Partitions come first there, so it stops
  // before any keep tile is marked, and with nothing accepted there is nothing to release.
  new_->fail_protects = {"g"};
  test::LogCapture log;
  EXPECT_FALSE(helper_.ProtectNewData());
  EXPECT_TRUE(log.Contains(std::string("Failed to protect partition, catalog=") + kCatalog +
                           ", version=8, partition_id=g, layer_id=index"));
  EXPECT_EQ(new_->events, std::vector<std::string>{"protect partition index g"}) << "no keep tile protected";
}

TEST(ClearCatalogPlanTest, RegionGroupsMergeAndSkipKeptParents) {
  // New 10 replaces old 1 and 2; new 11 replaces old 2 again and takes the
  // group to the end; parent 5 kept its id and yields no group.
  const auto package = MakePackage({{5, 0, {}}, {10, 5, {1, 2}}, {3, 0, {}}, {11, 5, {2}}});
  // Region 3 lists no previous ids and stands for itself. Region 10 opens the group {1, 2}; region
  // 11 shares old region 2, so it joins that group, which moves behind {3}.
  const auto groups = ClearCatalogHelper::BuildRegionGroups(*package, {1, 2, 3, 5});
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].old_region_ids, (std::set<std::uint64_t>{3}));
  EXPECT_EQ(groups[1].old_region_ids, (std::set<std::uint64_t>{1, 2}));
  EXPECT_EQ(groups[1].new_region_ids, (std::set<std::uint64_t>{10, 11}));
}

TEST_F(ClearCatalogHelperTest, KeepSetHoldsBundlesOfEitherVersionsTiling) {
  // The region's level-12 tile folds to a level-10 tile under virtual
  // tiling; the bundle beside it under that tile is reached only so.
  const std::uint64_t deep = TileKey(20, 20, 12).ToQuadKey64();
  // Halving coordinates per level, deep (20, 20, 12) becomes (5, 5, 10), and so does beside (11,
  // 10, 11). Without tiling, deep's own level-11 parent is (10, 10), so beside is not reached. far
  // folds to (0, 0, 10) and belongs to no region.
  const std::uint64_t beside = TileKey(11, 10, 11).ToQuadKey64();
  const std::uint64_t far = TileKey(0, 0, 11).ToQuadKey64();
  const auto tiled = MakeRemovalConfiguration("g", {10, 11, 12}, 10);
  const auto plain = MakeRemovalConfiguration("g", {10, 11, 12}, std::nullopt);
  struct Case {
    const char* name;
    UlvoCatalog::CatalogConfigurationPtr old_configuration;
    UlvoCatalog::CatalogConfigurationPtr new_configuration;
    std::vector<std::uint64_t> to_remove;
  };
  // Removal folds by the new configuration's tiling, so only the second case reaches beside. The
  // keep set folds by either version's, so both cases keep it. One bundle may be in both lists,
  // since one list is for the old version and the other for the new.
  for (const Case& test : {Case{"old version tiled", tiled, plain, {}},
                           Case{"new version tiled", plain, tiled, {beside}}}) {
    SCOPED_TRACE(test.name);
    ClearCatalogHelper helper;
    old_->configuration = test.old_configuration;
    new_->configuration = test.new_configuration;
    old_->indexes = {{"g", MakeRemovalIndex({beside})}};
    new_->indexes = {{"g", MakeRemovalIndex({beside, far})}};
    ASSERT_TRUE(helper.Init(NonOwningPtr<UlvoCatalog>(old_.get()), NonOwningPtr<UlvoCatalog>(new_.get()),
                            {ClearRegion(1, {deep})}, {ClearRegion(1, {deep})}, {"g"}, {"g"},
                            MakePackage({{1, 0, {}}}), cache_, CatalogMetadataType::kQuadTrees,
                            CatalogMetadataType::kQuadTrees));
    ASSERT_EQ(helper.GetSlices().size(), 1u);
    // Whatever the old version's removal takes, the new version keeps the
    // bundle its own tiling needs.
    EXPECT_EQ(helper.GetSlices().front().tiles_to_remove, test.to_remove);
    EXPECT_EQ(helper.GetSlices().front().tiles_to_keep, std::vector<std::uint64_t>{beside});
  }
}

TEST_F(ClearCatalogHelperTest, VirtualTilingLevelFoldsDeepTilesAndIndexPartitionsRunDescending) {
  // Old bundles under one level-10 tile: the region's level-12 and level-13
  // tiles fold into it with the new configuration's tiling at level 10.
  const std::uint64_t inside = TileKey(10, 10, 11).ToQuadKey64();
  // This folds to (0, 0, 10), outside the region, so it has to stay out of the removal list.
  const std::uint64_t beside = TileKey(0, 0, 11).ToQuadKey64();
  old_->indexes = {{"g", MakeRemovalIndex({inside, beside})}};
  new_->indexes = {{"a", MakeRemovalIndex({})}, {"b", MakeRemovalIndex({})}, {"c", MakeRemovalIndex({})}};
  // The old configuration has no tiling level, so the folding seen below can only come from this
  // one.
  new_->configuration = MakeRemovalConfiguration("g", {10, 11}, 10);
  // Both tiles fold to (5, 5, 10): 20 / 4 = 5 and 41 / 8 = 5 with the rest dropped. The bundle
  // under it is still listed once.
  const std::vector<std::uint64_t> deep{TileKey(20, 20, 12).ToQuadKey64(), TileKey(41, 41, 13).ToQuadKey64()};
  // The groups are passed as c, a, b on purpose: the expected c, b, a then shows that the plan
  // sorts them in descending order and does not just keep or reverse the input.
  ASSERT_TRUE(helper_.Init(NonOwningPtr<UlvoCatalog>(old_.get()), NonOwningPtr<UlvoCatalog>(new_.get()),
                           {ClearRegion(1, deep)}, {}, {"g"}, {"c", "a", "b"}, MakePackage({{2, 0, {1}}}), cache_,
                           CatalogMetadataType::kQuadTrees, CatalogMetadataType::kQuadTrees));
  ASSERT_FALSE(helper_.GetSlices().empty());
  EXPECT_EQ(helper_.GetSlices().front().tiles_to_remove, std::vector<std::uint64_t>{inside});
  std::vector<std::string> partitions;
  for (const auto& entry : helper_.GetPartitions()) {
    partitions.push_back(entry.layer + "/" + entry.partition_id);
  }
  EXPECT_EQ(partitions, (std::vector<std::string>{"index/c", "index/b", "index/a"}));
  EXPECT_EQ(helper_.GetProgress().partitions_total, 3u);
}

}  // namespace
}  // namespace tesk::quellan::datastore::removal_test
