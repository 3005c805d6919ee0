/*
 * Checks how a prefetch context merges single bundle results and the results of a sub-prefetch
 * into one running status and one final answer. A sub-prefetch is registered with its expected
 * tile count, and the returned id ties its later status reports and results to it. Status reports
 * move the progress numbers, while the answer waits for the results themselves or for an error.
 * Recorder collects what both callbacks receive, so the tests can look at the state after each
 * step.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "mapsdk/catalog/UlvoCatalogPrefetchContext.h"
#include "tests/support/LogCapture.h"

namespace tesk::quellan::datastore {
namespace {
namespace prefetch_context_test {

using dataservice::read::PrefetchStatus;
using dataservice::read::PrefetchTileResult;
using Results = UlvoCatalogPrefetchContext::Results;
using ResultsResponse = UlvoCatalogPrefetchContext::ResultsResponse;

// Records what a prefetch's two callbacks receive.
struct Recorder {
  std::vector<PrefetchStatus> statuses;
  std::vector<ResultsResponse> answers;

  // The total includes the tiles of sub-prefetches registered later. Both callbacks capture this
  // recorder, so it must outlive any use of the context. Without with_status the status callback
  // stays empty, which the context has to accept. The last argument, 7, is what GetPriority
  // returns.
  std::shared_ptr<UlvoCatalogPrefetchContext> Make(std::uint64_t total, std::uint64_t with_patches,
                                                   bool with_status = true) {
    UlvoCatalogPrefetchContext::StatusCallback status;
    if (with_status) {
      status = [this](PrefetchStatus value) { statuses.push_back(value); };
    }
    return std::make_shared<UlvoCatalogPrefetchContext>(
        "lg", total, with_patches, [this](ResultsResponse response) { answers.push_back(std::move(response)); },
        std::move(status), 7);
  }
};

// A tile result that succeeded without a payload. The column keeps the tiles apart.
PrefetchTileResult Done(std::uint32_t column) { return PrefetchTileResult(geo::TileKey(0, column, 14), client::ApiNoResult{}); }

// Builds results for consecutive columns: SubResults(10, 2) gives columns 10 and 11. The tests
// choose a start beyond the columns of their bundles, so no tile appears twice.
Results SubResults(std::uint32_t first, std::uint32_t count) {
  Results results;
  for (std::uint32_t i = 0; i < count; ++i) {
    results.push_back(std::make_shared<PrefetchTileResult>(Done(first + i)));
  }
  return results;
}

client::NetworkStatistics Traffic(std::uint64_t up, std::uint64_t down) { return client::NetworkStatistics(up, down); }

TEST(UlvoCatalogPrefetchContextTest, SumsBundlesAndSubPrefetchAndAnswersOnceWithEveryResult) {
  test::LogCapture log;
  Recorder recorder;
  // Five tiles in total: three bundles, and two that the sub-prefetch brings. Registering them
  // does not raise the total and sends no status.
  auto context = recorder.Make(5, 3);
  EXPECT_EQ(context->GetPriority(), 7U);
  const int sub = context->RegisterSubPrefetch(2);
  EXPECT_TRUE(recorder.statuses.empty());

  // The fields are completed tiles, total tiles and bytes. The reported total of 2 equals the
  // registered count, so the overall total stays 5.
  context->UpdateSubPrefetchStatus(sub, PrefetchStatus{0, 2, 100});
  ASSERT_EQ(recorder.statuses.size(), 1U);
  EXPECT_EQ(recorder.statuses.back().total_tiles, 5U);
  EXPECT_EQ(recorder.statuses.back().completed_tiles, 0U);

  // A failed patch is counted for the closing log line "1/3", where 3 is the number of bundles
  // with patches. It does not make the prefetch fail.
  context->IncrementFailedPatches();
  for (std::uint32_t i = 0; i < 3; ++i) {
    context->OnBundleResult(Done(i), Traffic(1, 10));
  }
  EXPECT_EQ(recorder.statuses.back().completed_tiles, 3U);
  EXPECT_EQ(recorder.statuses.back().total_tiles, 5U);
  // The sub-prefetch reported 100 bytes and each of the three bundles adds 1 + 10, so 100 + 3 * 11
  // = 133. Traffic in both directions counts.
  EXPECT_EQ(recorder.statuses.back().transferred_bytes, 133U);
  EXPECT_TRUE(recorder.answers.empty());

  context->UpdateSubPrefetchStatus(sub, PrefetchStatus{2, 2, 150});
  EXPECT_TRUE(recorder.answers.empty()) << "a status report never completes the prefetch";
  context->OnSubPrefetchResult(sub, ResultsResponse(SubResults(10, 2)));
  ASSERT_EQ(recorder.answers.size(), 1U);
  ASSERT_TRUE(recorder.answers[0].IsSuccessful());
  EXPECT_EQ(recorder.answers[0].GetResult().size(), 5U);
  EXPECT_TRUE(log.Contains("Failed patches 1/3"));

  // Answered: later reports reach nobody.
  const std::size_t statuses = recorder.statuses.size();
  context->OnBundleResult(Done(9), Traffic(0, 0));
  EXPECT_EQ(recorder.answers.size(), 1U);
  EXPECT_EQ(recorder.statuses.size(), statuses);
}

TEST(UlvoCatalogPrefetchContextTest, SubPrefetchWithoutStatusStillCompletes) {
  Recorder recorder;
  auto context = recorder.Make(3, 0, false);
  const int sub = context->RegisterSubPrefetch(2);
  context->OnBundleResult(Done(0), Traffic(0, 0));
  EXPECT_TRUE(recorder.answers.empty());
  // With no status callback and no status report, completion rests on the results alone: one
  // bundle and two tiles make the total of 3.
  context->OnSubPrefetchResult(sub, ResultsResponse(SubResults(1, 2)));
  ASSERT_EQ(recorder.answers.size(), 1U);
  EXPECT_TRUE(recorder.answers[0].IsSuccessful());
  EXPECT_EQ(recorder.answers[0].GetResult().size(), 3U);
}

TEST(UlvoCatalogPrefetchContextTest, SubPrefetchThatReportedItsLastStatusIsAwaitedForItsResults) {
  // A plain prefetch reports its last status before it answers; a bundle
  // that ends in between must not answer without the sub-prefetch's tiles.
  Recorder recorder;
  auto context = recorder.Make(3, 1);
  const int sub = context->RegisterSubPrefetch(2);
  context->UpdateSubPrefetchStatus(sub, PrefetchStatus{2, 2, 40});
  context->OnBundleResult(Done(0), Traffic(0, 0));
  // The status already shows 3 of 3, two tiles from the report and one bundle, while the answer is
  // still held back. Progress and completion are counted separately.
  EXPECT_EQ(recorder.statuses.back().completed_tiles, 3U);
  EXPECT_TRUE(recorder.answers.empty());
  context->OnSubPrefetchResult(sub, ResultsResponse(SubResults(1, 2)));
  ASSERT_EQ(recorder.answers.size(), 1U);
  ASSERT_TRUE(recorder.answers[0].IsSuccessful());
  EXPECT_EQ(recorder.answers[0].GetResult().size(), 3U);
}

TEST(UlvoCatalogPrefetchContextTest, LargerSubPrefetchRaisesTotalByDifference) {
  Recorder recorder;
  auto context = recorder.Make(4, 0);
  const int sub = context->RegisterSubPrefetch(2);
  // The sub-prefetch was registered with 2 tiles and now reports 5, so the total grows by the
  // difference: 4 + (5 - 2) = 7.
  context->UpdateSubPrefetchStatus(sub, PrefetchStatus{1, 5, 0});
  EXPECT_EQ(recorder.statuses.back().total_tiles, 7U);
  EXPECT_EQ(recorder.statuses.back().completed_tiles, 1U);
  context->OnBundleResult(Done(0), Traffic(0, 0));
  context->OnBundleResult(Done(1), Traffic(0, 0));
  // Both bundles are in, but five tiles of the sub-prefetch are still owed. Completion has to
  // follow the raised total, not the original 4.
  EXPECT_TRUE(recorder.answers.empty());
  context->OnSubPrefetchResult(sub, ResultsResponse(SubResults(5, 5)));
  ASSERT_EQ(recorder.answers.size(), 1U);
  EXPECT_EQ(recorder.answers[0].GetResult().size(), 7U);
}

TEST(UlvoCatalogPrefetchContextTest, FailedSubPrefetchEndsThePrefetchWithItsError) {
  test::LogCapture log;
  Recorder recorder;
  auto context = recorder.Make(4, 2);
  const int sub = context->RegisterSubPrefetch(2);
  context->OnBundleResult(Done(0), Traffic(0, 0));
  context->OnBundleResult(Done(1), Traffic(0, 0));
  // The error ends the prefetch at once, although bundles are still outstanding. The two results
  // already received are not delivered, as the answer holds the error instead.
  context->OnSubPrefetchResult(sub, ResultsResponse(client::ApiError(client::ErrorCode::kNotFound, "gone")));
  ASSERT_EQ(recorder.answers.size(), 1U);
  EXPECT_FALSE(recorder.answers[0].IsSuccessful());
  EXPECT_EQ(recorder.answers[0].GetError().GetMessage(), "gone");
  // A bundle that ends after the failure must not cause a second answer.
  context->OnBundleResult(Done(2), Traffic(0, 0));
  EXPECT_EQ(recorder.answers.size(), 1U);
  // The closing line about patches is written on the error path too.
  EXPECT_TRUE(log.Contains("Failed patches 0/2"));
}

TEST(UlvoCatalogPrefetchContextTest, SubPrefetchIdsDifferAcrossContexts) {
  Recorder recorder;
  auto first = recorder.Make(1, 0);
  auto second = recorder.Make(1, 0);
  // Both ids are the first of their context. A counter kept in each context and starting from the
  // same value would make them equal.
  EXPECT_NE(first->RegisterSubPrefetch(1), second->RegisterSubPrefetch(1));
}

}  // namespace prefetch_context_test
}  // namespace
}  // namespace tesk::quellan::datastore
