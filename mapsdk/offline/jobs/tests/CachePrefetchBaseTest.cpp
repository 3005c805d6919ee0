/*
 * Drives a RecordingJob against a ScriptedCatalog and checks how a slice's bundles are requested,
 * counted and ended. MakeJob queues one slice, TakeNextSlice leaves out bundles already cached,
 * and DownloadSlice fetches the rest; the ends the job records are read back with WaitEnds and
 * Ends. The counts rest on one rule: the last bundle of the region is left for the job to count
 * later, so a successful slice of n bundles shows n - 1 processed. SetHold, Answer and TakeHeld
 * let a test choose how a download is answered, or lose it.
 */
#include <pthread.h>

#include <forward_list>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mapsdk/offline/jobs/tests/PrefetchBaseHarness.h"
#include "tests/support/LogCapture.h"

namespace tesk::quellan::datastore {
namespace {
namespace prefetch_base_cases {

using namespace prefetch_base_test;
using geo::TileKey;

std::vector<TileKey> RowTiles(std::size_t count) {
  std::vector<TileKey> tiles;
  for (std::uint32_t column = 0; column < count; ++column) {
    tiles.emplace_back(0, column, 14);
  }
  return tiles;
}

// The jobs point at catalog_ without owning it, so the fixture has to outlive them. Cases looped
// inside one test share the catalog, its request counts and the journal.
class CachePrefetchBaseTest : public catalog_test::CatalogFixture {
 protected:
  CachePrefetchBaseTest() {
    Catalog::CatalogSettings catalog_settings;
    // RecordQuadTrees writes the same 7 into its journal entry; the two have to change together,
    // or the entry describes another version than the catalog's.
    catalog_settings.version = 7;
    catalog_ = std::make_shared<ScriptedCatalog>(kCatalog, catalog_settings, settings_, true);
    lookup_.catalog = catalog_;
    EXPECT_EQ(helper_.Lock(), Error::kNone);
    journal_ = std::make_shared<MapRegionsCommonJournal>(lookup_, helper_);
  }

  /// A job over one slice of `tiles` (the last of region 1), whose region
  /// counts as many bundles as the slice holds.
  std::shared_ptr<RecordingJob> MakeJob(std::uint32_t task_count, const std::vector<TileKey>& tiles) {
    auto job = std::make_shared<RecordingJob>(NonOwningPtr<UlvoCatalog>(catalog_.get()), task_count,
                                              std::vector<std::uint64_t>{1});
    job->SetJournal(journal_);
    RegionsProgress progress({1});
    progress.AddContainer(1, 1);
    progress.LeafStatus(1).total = tiles.size();
    progress.RequestedStatus(1).total = tiles.size();
    job->SetProgress(std::move(progress));
    PrefetchSlice slice;
    slice.layer_group = std::make_shared<const std::string>("A");
    slice.region_id = 1;
    slice.tiles.assign(tiles.begin(), tiles.end());
    slice.first = true;
    job->Slices().Pending().push_front(std::move(slice));
    return job;
  }

  // A failed ASSERT_NE leaves only this function, not the test. With held answers DownloadSlice
  // returns before the slice has ended, hence the WaitEnds in the tests.
  static void Run(RecordingJob& job) {
    const auto next = job.TakeNextSlice();
    ASSERT_NE(next.slice, nullptr);
    job.DownloadSlice(*next.slice, client::CancellationContext());
  }

  // Puts the job on its whole-slice path: with this entry DownloadSlice makes one request for the
  // slice, without it one for each bundle. Call it before the download starts.
  void RecordQuadTrees() {
    const std::string vkn = catalog_->GetVkn().ToString();
    ASSERT_EQ(journal_->Modify([&vkn](journal::CommonJournal& journal) {
      journal::CatalogEntry entry;
      entry.vkn = vkn;
      entry.version = 7;
      entry.metadata_type = CatalogMetadataType::kQuadTrees;
      journal.catalogs.push_back(entry);
      return true;
    }),
              Error::kNone);
  }

  std::shared_ptr<ScriptedCatalog> catalog_;
  SingleCatalogLookup lookup_;
  test::MemoryCacheHelper helper_;
  std::shared_ptr<MapRegionsCommonJournal> journal_;
};

// The two spare lanes must not report ends of their own. Two bundles of 10 bytes give 20 bytes but
// 2 - 1 = 1 processed: the last bundle's bytes are added although its count is held back.
TEST_F(CachePrefetchBaseTest, SliceWithMoreLanesThanTilesEndsOnce) {
  auto job = MakeJob(4, RowTiles(2));
  Run(*job);
  const auto ends = job->WaitEnds(1);
  ASSERT_EQ(ends.size(), 1U);
  EXPECT_FALSE(ends[0].error.has_value());
  EXPECT_TRUE(ends[0].last);
  EXPECT_EQ(catalog_->Requested().size(), 2U);
  // The slice's last bundle is the job's to count.
  EXPECT_EQ(job->Leaf(1).processed, 1U);
  EXPECT_EQ(job->Leaf(1).bytes, 20U);
  EXPECT_EQ(job->Ends().size(), 1U);
}

// Taken literally, a task count of 0 would start no lane, and a slice without lanes would never
// end.
TEST_F(CachePrefetchBaseTest, TaskCountZeroStillRunsOneLane) {
  auto job = MakeJob(0, RowTiles(2));
  Run(*job);
  EXPECT_EQ(job->WaitEnds(1).size(), 1U);
  EXPECT_EQ(catalog_->Requested().size(), 2U);
}

// Taking the slice counts the 2 cached bundles at once; of the 3 downloaded, the last is held
// back, so processed goes from 2 to 2 + 2 = 4. Requests are compared in order: lanes draw bundles
// in slice order.
TEST_F(CachePrefetchBaseTest, CachedBundlesCountAndOnlyTheOthersAreFetched) {
  const auto tiles = RowTiles(5);
  // Cached: the first and one after the first missing bundle.
  catalog_->SetCached({tiles[0].ToTileId(), tiles[3].ToTileId()});
  auto job = MakeJob(2, tiles);
  const auto next = job->TakeNextSlice();
  ASSERT_NE(next.slice, nullptr);
  EXPECT_TRUE(next.finished_regions.empty());
  EXPECT_EQ(job->Leaf(1).processed, 2U);
  job->DownloadSlice(*next.slice, client::CancellationContext());
  ASSERT_EQ(job->WaitEnds(1).size(), 1U);
  EXPECT_EQ(catalog_->Requested(),
            (std::vector<std::string>{tiles[1].ToTileId(), tiles[2].ToTileId(), tiles[4].ToTileId()}));
  EXPECT_EQ(job->Leaf(1).processed, 4U);
}

// With nothing to fetch, no download end can finish the region, so TakeNextSlice has to name it
// itself. The count stops at 3 - 1 = 2.
TEST_F(CachePrefetchBaseTest, FullyCachedLastSliceFinishesItsRegion) {
  const auto tiles = RowTiles(3);
  catalog_->SetCached({tiles[0].ToTileId(), tiles[1].ToTileId(), tiles[2].ToTileId()});
  auto job = MakeJob(2, tiles);
  const auto next = job->TakeNextSlice();
  EXPECT_EQ(next.slice, nullptr);
  ASSERT_EQ(next.finished_regions.size(), 1U);
  EXPECT_EQ(next.finished_regions[0], (std::pair<std::uint64_t, std::size_t>{1, 0}));
  EXPECT_EQ(job->Leaf(1).processed, 2U);  // the last one is CompleteRegions'
  EXPECT_TRUE(catalog_->Requested().empty());
}

// Runs both orders: a 404 after a cancel replaces it, and a cancel after a 404 must not. Otherwise
// a real failure would be hidden behind a neighbouring lane's cancel.
TEST_F(CachePrefetchBaseTest, ACancelGivesWayToTheNextError) {
  const client::ApiError not_found(404, "missing");
  struct Case {
    bool cancel_first;
  };
  for (const Case& c : {Case{true}, Case{false}}) {
    catalog_->SetHold(true);
    const auto tiles = RowTiles(2);
    auto job = MakeJob(2, tiles);
    Run(*job);
    const DataResponse cancelled(client::ApiError::Cancelled());
    const DataResponse failed(not_found);
    catalog_->Answer(tiles[0].ToTileId(), c.cancel_first ? cancelled : failed, 2);
    catalog_->Answer(tiles[1].ToTileId(), c.cancel_first ? failed : cancelled);
    const auto ends = job->WaitEnds(1);
    ASSERT_EQ(ends.size(), 1U);
    ASSERT_TRUE(ends[0].error.has_value());
    EXPECT_EQ(ends[0].error->GetErrorCode(), client::ErrorCode::kNotFound) << c.cancel_first;
  }
}

// Each bundle is reported, but only some are logged. For 40 bundles a line at each multiple of 8
// gives 5 lines; for 200, one per 10 gives 20; for 7 there is one line at 5, the next multiple
// being past the total.
TEST_F(CachePrefetchBaseTest, ProgressLinesAreThinnedByRegionSize) {
  struct Case {
    std::size_t total;
    std::size_t lines;
    const char* first;
  };
  for (const Case& c : {Case{7, 1, "status=[5/7]"}, Case{40, 5, "status=[8/40]"}, Case{200, 20, "status=[10/200]"}}) {
    auto job = MakeJob(1, RowTiles(c.total));
    test::LogCapture log;
    job->AddTileProgress(1, c.total);
    std::vector<std::string> progress;
    for (const std::string& line : log.Lines()) {
      if (line.find("Region download progress: job_id=7, region_id=1, status=[") != std::string::npos) {
        progress.push_back(line);
      }
    }
    ASSERT_EQ(progress.size(), c.lines) << c.total;
    EXPECT_NE(progress.front().find(c.first), std::string::npos) << progress.front();
    EXPECT_EQ(job->Reports().size(), c.total);
  }
}

// The count follows the results in the answer, not the 5 tiles asked for: 5 results count 4, and 1
// result counts 0.
TEST_F(CachePrefetchBaseTest, WholeSliceCountsAllButOneResult) {
  RecordQuadTrees();
  for (const auto& [results, counted] : {std::pair<std::size_t, std::uint64_t>{5, 4}, {1, 0}}) {
    catalog_->SetWholeResults(results);
    auto job = MakeJob(3, RowTiles(5));
    Run(*job);
    ASSERT_EQ(job->WaitEnds(1).size(), 1U);
    EXPECT_FALSE(job->Ends()[0].error.has_value());
    EXPECT_EQ(job->Leaf(1).processed, counted) << results;
    EXPECT_EQ(job->Leaf(1).bytes, 50U);
  }
  EXPECT_EQ(catalog_->WholeRequests(), 2U);
  EXPECT_TRUE(catalog_->Requested().empty());
}

// One lane fixes the order: tile 0 arrives, tile 1 is cancelled, tile 2 is not asked for yet. The
// second run takes up 1 and 2, so the requests read 0, 1, 1, 2, and both runs together count 3 - 1
// = 2.
TEST_F(CachePrefetchBaseTest, AnInterruptedSliceFetchesOnlyWhatItLacks) {
  catalog_->SetHold(true);
  const auto tiles = RowTiles(3);
  auto job = MakeJob(1, tiles);
  Run(*job);
  catalog_->Answer(tiles[0].ToTileId(), DataResponse(std::make_shared<std::vector<std::uint8_t>>(1, 1)));
  // The pause cancels the next download before it reached the cache.
  catalog_->Answer(tiles[1].ToTileId(), DataResponse(client::ApiError::Cancelled()));
  ASSERT_EQ(job->WaitEnds(1).size(), 1U);
  EXPECT_TRUE(job->Ends()[0].error.has_value());

  catalog_->SetHold(false);
  Run(*job);  // the slice stays current
  ASSERT_EQ(job->WaitEnds(2).size(), 2U);
  EXPECT_FALSE(job->Ends()[1].error.has_value());
  EXPECT_EQ(catalog_->Requested(), (std::vector<std::string>{tiles[0].ToTileId(), tiles[1].ToTileId(),
                                                             tiles[1].ToTileId(), tiles[2].ToTileId()}));
  EXPECT_EQ(job->Leaf(1).processed, 2U);
}

// Nothing is expected after the callbacks: the test passes if calling them does not crash once the
// test has let go of the job.
TEST_F(CachePrefetchBaseTest, AnswersAfterTheJobIsGoneDoNothing) {
  catalog_->SetHold(true);
  auto job = MakeJob(2, RowTiles(2));
  Run(*job);
  auto held = catalog_->TakeHeld();
  ASSERT_EQ(held.size(), 2U);
  job.reset();
  for (auto& callback : held) {
    callback(DataResponse(std::make_shared<std::vector<std::uint8_t>>(1, 1), client::NetworkStatistics(0, 5)));
  }
}

// A catalog continuation that runs out of memory lets go of the download's
// callback unanswered; the slice must still end, with an error, or the job
// and its caller wait for good.
TEST_F(CachePrefetchBaseTest, ADownloadLetGoOfUnansweredEndsTheSliceWithAnError) {
  {
    SCOPED_TRACE("bundle by bundle");
    catalog_->SetHold(true);
    auto job = MakeJob(2, RowTiles(3));
    Run(*job);
    catalog_->TakeHeld();  // both lanes' callbacks dropped
    const auto ends = job->WaitEnds(1);
    ASSERT_EQ(ends.size(), 1U);
    ASSERT_TRUE(ends[0].error.has_value());
    EXPECT_EQ(ends[0].error->GetErrorCode(), client::ErrorCode::kUnknown);
    EXPECT_EQ(catalog_->Requested().size(), 2U);  // no bundle after the loss
    catalog_->SetHold(false);
  }
  {
    SCOPED_TRACE("whole slice");
    RecordQuadTrees();
    // On this path one lost callback stands for all 5 bundles, and no other lane is left that
    // could end the slice.
    catalog_->SetDropWhole(true);
    auto job = MakeJob(3, RowTiles(5));
    Run(*job);
    const auto ends = job->WaitEnds(1);
    ASSERT_EQ(ends.size(), 1U);
    ASSERT_TRUE(ends[0].error.has_value());
    EXPECT_EQ(ends[0].error->GetErrorCode(), client::ErrorCode::kUnknown);
  }
}

struct SmallStackRun {
  RecordingJob* job;
};

// Returns a pointer as pthread_create demands, which rules out ASSERT_ macros; a missing slice
// shows up in the test as zero ends instead.
void* RunOnSmallStack(void* argument) {
  auto* run = static_cast<SmallStackRun*>(argument);
  const auto next = run->job->TakeNextSlice();
  if (next.slice != nullptr) {
    run->job->DownloadSlice(*next.slice, client::CancellationContext());
  }
  return nullptr;
}

TEST_F(CachePrefetchBaseTest, CatalogAnsweringInsideTheCallKeepsTheStackFlat) {
  // 20,000 bundles answered inside the call, one lane, on a 1 MiB stack: a
  // lane that recursed once per bundle would overflow it many times over.
  auto job = MakeJob(1, RowTiles(20000));
  SmallStackRun run{job.get()};
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  // 1 << 20 is 1,048,576 bytes, about 52 for each of the 20,000 bundles. std::thread offers no way
  // to set a stack size.
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, 1 << 20), 0);
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attributes, &RunOnSmallStack, &run), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
  // Read without waiting: the catalog answers inside the call, so the slice has ended once
  // pthread_join returns.
  ASSERT_EQ(job->Ends().size(), 1U);
  EXPECT_FALSE(job->Ends()[0].error.has_value());
  EXPECT_EQ(job->Leaf(1).processed, 19999U);
}

}  // namespace prefetch_base_cases
}  // namespace
}  // namespace tesk::quellan::datastore
