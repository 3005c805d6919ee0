/*
 * Checks how undoing a cache update clears the data that update downloaded, and what it logs and
 * answers on each way out. The first tests call ClearDownloadedData directly with a scripted clear
 * helper, so each step's answer and the moment of a cancel are fixed. A second group puts a real
 * helper over two recording catalogs to see which tiles are deleted, protected and released. The
 * last group runs or cancels a real update job first and then runs the undo on it, since how far
 * the update got decides what there is to remove.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "mapsdk/catalog/tests/MemoryCacheHelper.h"
#include "mapsdk/offline/jobs/CacheUpdateCancellationJob.h"
#include "mapsdk/offline/jobs/ClearCatalogHelper.h"
#include "mapsdk/offline/jobs/tests/RecordingRemovalCatalog.h"
#include "mapsdk/offline/jobs/tests/UpdateJobFixture.h"
#include "tests/support/LogCapture.h"

namespace tesk::quellan::datastore {
namespace {
namespace update_undo_cases {

using Progress = ClearCatalogHelper::Progress;
using ProgressResponse = ClearCatalogHelper::ProgressResponse;

/// Answers its steps from a script and says when it is destroyed; `on_step`
/// runs after each step with the step's number (from 1).
class ScriptedClearHelper : public ClearCatalogHelper {
 public:
  // Keeps a reference to the flag, so the flag must outlive the helper. The tests declare it
  // before the helper for that reason.
  ScriptedClearHelper(std::vector<ProgressResponse> script, bool& destroyed)
      : script_(std::move(script)), destroyed_(destroyed) {}
  ~ScriptedClearHelper() override { destroyed_ = true; }

  ProgressResponse StepClear(const std::optional<std::vector<std::uint64_t>>& installed) override {
    // The undo must not pass a list of installed ids; every scripted step checks this.
    EXPECT_FALSE(installed.has_value());
    // Once the script runs out, its last answer is repeated, so a caller that steps too often gets
    // an answer instead of an exception. The script must hold at least one answer: with an empty
    // one, size() - 1 wraps around and at(0) throws.
    const ProgressResponse answer = script_.at(std::min(steps_, script_.size() - 1));
    ++steps_;
    // Runs before the answer is handed back, so a cancel made here is already in force when the
    // caller looks at this step's result.
    if (on_step) {
      on_step(steps_);
    }
    return answer;
  }

  std::function<void(std::size_t)> on_step;

 private:
  std::vector<ProgressResponse> script_;
  std::size_t steps_ = 0;
  bool& destroyed_;
};

// The totals are fixed at 12 tiles and 3 partitions, the same numbers that ProgressLine writes
// after the slashes. Change both together.
ProgressResponse Step(std::uint64_t tiles, std::uint64_t partitions, bool in_progress = true) {
  return Progress{12, tiles, 3, partitions, in_progress};
}

// The job id 4 is written into the text, so callers must pass 4 as the job id to
// ClearDownloadedData.
std::string ProgressLine(std::uint64_t tiles, std::uint64_t partitions) {
  return "[INFO] CacheUpdateCancellationJob - Clearing catalog version progress, job_id=4, tiles_status=[" +
         std::to_string(tiles) + "/12], partitions_status=[" + std::to_string(partitions) + "/3]";
}

// Cuts off whatever the logger puts before "[INFO]", so that whole lines can be compared. A
// matching line without that mark is kept uncut.
std::vector<std::string> LinesWith(const test::LogCapture& log, const std::string& text) {
  std::vector<std::string> found;
  for (const std::string& line : log.Lines()) {
    if (line.find(text) != std::string::npos) {
      found.push_back(line.substr(line.find("[INFO]") != std::string::npos ? line.find("[INFO]") : 0));
    }
  }
  return found;
}

TEST(CacheUpdateCancellationClearTest, ProgressIsLoggedAtMultiplesOfTheStepUntilAllIsDone) {
  // 12 tiles and 3 partitions: step 5. The script goes on past the end, so
  // a step after the last would show.
  bool destroyed = false;
  auto helper = std::make_unique<ScriptedClearHelper>(
      std::vector<ProgressResponse>{Step(5, 0), Step(8, 0), Step(10, 0), Step(12, 0), Step(12, 2), Step(12, 3)},
      destroyed);
  test::LogCapture log;
  // The default context is never cancelled here. The 4 appears in the log as job_id and the 9 as
  // base_handle_.
  EXPECT_TRUE(CacheUpdateCancellationJob::ClearDownloadedData(std::move(helper), {}, 4, 9));
  // Tiles and partitions count together: the six steps reach 5, 8, 10, 12, 14 and 15 of 15. Only
  // 5, 10 and 15 are multiples of 5, so three lines are expected. Comparing the whole list also
  // catches extra or repeated lines.
  EXPECT_EQ(LinesWith(log, "Clearing catalog version progress"),
            (std::vector<std::string>{ProgressLine(5, 0), ProgressLine(10, 0), ProgressLine(12, 3)}));
  EXPECT_TRUE(
      log.Contains("[INFO] CacheUpdateCancellationJob - The removal of downloaded data has finished, "
                   "base_handle_=9"));
  EXPECT_TRUE(destroyed);
}

TEST(CacheUpdateCancellationClearTest, EachWayOutGivesItsLineAndAnswer) {
  struct Case {
    const char* name;
    std::vector<ProgressResponse> script;
    // When false, a null helper is passed and the script is not used.
    bool has_helper;
    /// The step after which the own context is cancelled; 0 for none.
    std::size_t cancel_after;
    // How many times StepClear must be called. In the cancelled case it is 2 although the script
    // has three answers, which shows that no step follows the cancel.
    std::size_t steps;
    bool answer;
    std::string line;
  };
  const Case cases[] = {
      {"no helper: nothing was downloaded",
       {},
       false,
       0,
       0,
       true,
       "[WARN] CacheUpdateCancellationJob - Failed to remove prefetched data, base_handle_=9"},
      // The data left behind is not referenced once the journal is reverted;
      // the update is still undone.
      {"failed step",
       {Step(5, 0), ProgressResponse(Error::kCacheIO)},
       true,
       0,
       2,
       true,
       "[WARN] CacheUpdateCancellationJob - Failed to remove prefetched data, base_handle_=9"},
      {"no work left that may be cleared",
       {Step(5, 0), Step(5, 0, false)},
       true,
       0,
       2,
       true,
       "[INFO] CacheUpdateCancellationJob - The removal of downloaded data has finished, base_handle_=9"},
      {"cancelled while clearing",
       {Step(5, 0), Step(8, 0), Step(10, 0)},
       true,
       2,
       2,
       false,
       "[INFO] CacheUpdateCancellationJob - Removal downloaded data has been interrupted, base_handle_=9"},
  };
  for (const Case& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    // Made anew for each case, so the cancel of one case cannot reach the next.
    client::CancellationContext context;
    bool destroyed = false;
    std::size_t steps = 0;
    std::unique_ptr<ScriptedClearHelper> helper;
    if (test_case.has_helper) {
      helper = std::make_unique<ScriptedClearHelper>(test_case.script, destroyed);
      // Steps count from 1, so a cancel_after of 0 never matches and the context stays
      // uncancelled.
      helper->on_step = [&](std::size_t step) {
        steps = step;
        if (step == test_case.cancel_after) {
          context.CancelOperation();
        }
      };
    }
    test::LogCapture log;
    // The move gives up ownership, so the helper is gone once this statement ends. That is why the
    // step count is kept in a local variable and not read from the helper.
    EXPECT_EQ(CacheUpdateCancellationJob::ClearDownloadedData(std::move(helper), context, 4, 9), test_case.answer);
    EXPECT_EQ(steps, test_case.steps);
    EXPECT_TRUE(log.Contains(test_case.line));
    // Without a helper nothing sets the flag, so it must still be false; in the other cases the
    // helper must be destroyed, also after a failure or a cancel.
    EXPECT_EQ(destroyed, test_case.has_helper);
  }
}

/// A real clear helper whose own context is cancelled after its first step.
class CancelledAfterFirstStep : public ClearCatalogHelper {
 public:
  // Holds its own copy of the context. The test depends on copies sharing one cancel state,
  // because the copy given to the helper must stop the clearing that runs with the test's context.
  explicit CancelledAfterFirstStep(client::CancellationContext context) : context_(std::move(context)) {}

  ProgressResponse StepClear(const std::optional<std::vector<std::uint64_t>>& installed) override {
    ProgressResponse answer = ClearCatalogHelper::StepClear(installed);
    // The real step has finished its work by now, so the cancel falls between two steps and not
    // inside one.
    context_.CancelOperation();
    return answer;
  }

 private:
  client::CancellationContext context_;
};

class CacheUpdateCancellationReleaseTest : public removal_test::RemovalCatalogFixture {};

TEST_F(CacheUpdateCancellationReleaseTest, StopBetweenStepsReleasesTheTilesKeptForTheOtherVersion) {
  using removal_test::MakeRemovalConfiguration;
  using removal_test::MakeRemovalIndex;
  auto downloaded = MakeRecording(8);
  auto kept = MakeRecording(7);
  downloaded->configuration = MakeRemovalConfiguration("g", {8}, std::nullopt);
  kept->configuration = downloaded->configuration;
  std::vector<std::uint64_t> downloaded_roots;
  // More roots than one step deletes, so that work remains when the cancel comes after the first
  // step.
  for (std::int32_t x = 0; x < 450; ++x) {
    downloaded_roots.push_back(geo::TileKey(x, 0, 8).ToQuadKey64());
  }
  // These two tiles belong to the kept version; they are the 2 in the protect and release events
  // expected at the end.
  const std::vector<std::uint64_t> kept_roots = {geo::TileKey(0, 1, 8).ToQuadKey64(),
                                                 geo::TileKey(1, 1, 8).ToQuadKey64()};
  downloaded->indexes = {{"g", MakeRemovalIndex(downloaded_roots)}};
  kept->indexes = {{"g", MakeRemovalIndex(kept_roots)}};
  // Both versions use region id 1, the id also given to the region of the package below.
  const auto region = [](std::vector<std::uint64_t> tiles) {
    MapRegionStatus status;
    status.id = 1;
    status.tiles = std::move(tiles);
    status.layer_groups = {"g"};
    return status;
  };
  auto package = std::make_shared<ClearCatalogHelper::MapPackageConfiguration>();
  package->add_regions()->set_id(1);

  client::CancellationContext context;
  auto helper = std::make_unique<CancelledAfterFirstStep>(context);
  // The helper gets non-owning pointers, so both catalogs must stay alive until the clearing has
  // ended.
  ASSERT_TRUE(helper->Init(NonOwningPtr<UlvoCatalog>(downloaded.get()), NonOwningPtr<UlvoCatalog>(kept.get()),
                           {region(downloaded_roots)}, {region(kept_roots)}, {"g"}, {"g"}, package,
                           std::make_shared<test::MemoryCacheHelper>(), CatalogMetadataType::kQuadTrees,
                           CatalogMetadataType::kQuadTrees));
  // Drops what Init may have recorded, so the comparison at the end sees only the events of the
  // clearing itself.
  kept->events.clear();
  EXPECT_FALSE(CacheUpdateCancellationJob::ClearDownloadedData(std::move(helper), context, 4, 9));
  // Exactly one step's worth of deletes: a second step would have raised the count.
  EXPECT_EQ(downloaded->Events("delete tile").size(), 200u);
  // The mark of the interrupted slice does not outlive the undo.
  EXPECT_EQ(kept->events, (std::vector<std::string>{"protect tiles g 2 force", "release tiles g 2 force"}));
}

/// Undoing real update jobs of the update fixture.
class CacheUpdateCancellationJobTest : public update_job_test::UpdateJobFixture {};

TEST_F(CacheUpdateCancellationJobTest, UpdateThatNeverChangedDataHasNothingToRemove) {
  Install();
  auto job = MakeJob();
  job->Cancel(0);
  CacheUpdateCancellationJob undo(job);
  test::LogCapture log;
  // Having nothing to remove still counts as a completed undo: the answer is true, although the
  // log carries the same warning as the case without a helper above.
  EXPECT_TRUE(undo.Run());
  EXPECT_TRUE(log.Contains("[INFO] CacheUpdateCancellationJob - Starting to remove downloaded data, base_handle_=" +
                           std::to_string(base_)));
  EXPECT_TRUE(log.Contains("[WARN] CacheUpdateCancellationJob - Failed to remove prefetched data, base_handle_=" +
                           std::to_string(base_)));
  EXPECT_EQ(Installed(), (std::vector<std::uint64_t>{1, 2, 3, 4}));
}

TEST_F(CacheUpdateCancellationJobTest, UpdateThatSwitchedItsVersionOnlyLosesItsUnfinishedRegion) {
  Install();
  // With this policy the version is already switched when the run ends, which the assertion on
  // IsVersionSet confirms before the undo starts.
  auto job = MakeJob(Request(8, CommitPolicy::kOnFirstRegion));
  update_job_test::UpdateAnswers answers;
  ASSERT_TRUE(Run(job, answers).IsSuccessful());
  ASSERT_TRUE(job->IsVersionSet());
  job->Cancel(0);
  CacheUpdateCancellationJob undo(job);
  test::LogCapture log;
  EXPECT_TRUE(undo.Run());
  EXPECT_TRUE(log.Contains("No unfinished region to remove, job_id=0"));
  // None of the clearing lines may appear: once the version is switched, the downloaded data is
  // the installed data, and the offline version must stay at 8.
  EXPECT_FALSE(log.Contains("CacheUpdateCancellationJob -"));
  EXPECT_EQ(Installed(), (std::vector<std::uint64_t>{1, 2, 3, 4}));
  EXPECT_EQ(OfflineVersion(), 8);
}

TEST_F(CacheUpdateCancellationJobTest, UpdateCancelledBeforeItsSwitchHasItsTargetDataCleared) {
  Install();
  auto job = MakeJob(Request(8, CommitPolicy::kOnComplete));
  std::atomic<int> statuses{0};
  std::promise<CacheUpdateJob::Response> done;
  auto future = done.get_future();
  // Cancelled at its first report, after it began changing data and long
  // before its version switch.
  job->UpdateTask([&done](CacheUpdateJob::Response response) { done.set_value(std::move(response)); },
                  [&](MapRegionUpdateStatus) {
                    // Only the first report cancels; the counter is atomic because reports may
                    // come from another thread than the test's.
                    if (statuses++ == 0) {
                      job->Cancel(0);
                    }
                  },
                  journal_);
  // The update runs asynchronously, so the test waits for its final response, and the time limit
  // turns a hang into a failure.
  ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  ASSERT_EQ(future.get().GetError(), Error::kRequestCancelled);
  // Both conditions are needed to reach the clearing: an update that had not started would have
  // nothing to remove, and one that had switched would keep its data.
  ASSERT_TRUE(job->HasStartedUpdating());
  ASSERT_FALSE(job->IsVersionSet());

  CacheUpdateCancellationJob undo(job);
  test::LogCapture log;
  EXPECT_TRUE(undo.Run());
  EXPECT_TRUE(
      log.Contains("Created slices for removal, slices_count=3, tiles_count=3, catalog=" + Vkn() + ", version=8"));
  EXPECT_TRUE(
      log.Contains("[INFO] CacheUpdateCancellationJob - The removal of downloaded data has finished, "
                   "base_handle_=" +
                   std::to_string(base_)));
  EXPECT_FALSE(log.Contains("Failed to remove prefetched data"));
  // The installed version's data stays.
  for (const geo::TileKey& tile : LeafBundles()) {
    // Version 7 is still the offline version, so clearing the target version 8 must leave its
    // partitions in the cache.
    EXPECT_TRUE(manager_->GetCatalog(base_)->IsPartitionCached("A", tile.ToTileId())) << tile.ToTileId();
  }
  EXPECT_EQ(OfflineVersion(), 7);
}

TEST_F(CacheUpdateCancellationJobTest, TokenCancelsTheOwnContext) {
  auto job = MakeJob();
  CacheUpdateCancellationJob undo(job);
  // Cancelled before Run, so the undo finds its context already cancelled. It must answer false
  // and report an interruption, not the warning and the true answer given when there is nothing to
  // remove.
  undo.GetCancellationToken().Cancel();
  test::LogCapture log;
  EXPECT_FALSE(undo.Run());
  EXPECT_FALSE(log.Contains("Failed to remove prefetched data"));
  EXPECT_TRUE(log.Contains("Removal downloaded data has been interrupted, base_handle_=" + std::to_string(base_)));
}

}  // namespace update_undo_cases
}  // namespace
}  // namespace tesk::quellan::datastore
