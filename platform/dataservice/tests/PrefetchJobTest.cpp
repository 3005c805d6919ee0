/*
 * Runs a prefetch chain, from metadata queries through an optional filter to tile downloads, and
 * checks its single answer and its progress statuses. Start() scripts the query answers; the tiles
 * they find are merged and fetched by a fake download function, and AppendTile turns each outcome
 * into a result entry. Callbacks can run on pool threads, so they record under mutex_ and signal
 * through promises on which the tests wait. The last two tests call job methods directly to fix an
 * order of events that scheduling would leave open.
 */
#include <gtest/gtest.h>

#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/core/thread/ThreadPoolTaskScheduler.h"
#include "platform/dataservice/read/PrefetchStatus.h"
#include "platform/dataservice/read/PrefetchTileResult.h"
#include "platform/dataservice/read/SubQuadsResult.h"
#include "platform/dataservice/read/jobs/PrefetchJob.h"
#include "tests/support/Gate.h"
#include "tests/support/LogCapture.h"

namespace tesk::dataservice::read {
namespace {

using TileJob = QueryMetadataJob<geo::TileKey, geo::TileKey, PrefetchTilesResult, SubQuadsResponse, PrefetchStatus>;
using TileDownloadJob = TileJob::DownloadJob;

const geo::TileKey kA(0, 0, 1);
const geo::TileKey kB(0, 1, 1);
const geo::TileKey kC(1, 0, 1);

SubQuadsResponse Found(SubQuadsResult result) { return SubQuadsResponse(std::move(result), {0, 100}); }

// A failed download becomes an entry that carries its error, so one lost tile does not fail the
// whole prefetch.
void AppendTile(DataResponse response, const geo::TileKey& tile, PrefetchTilesResult& result) {
  result.push_back(response.IsSuccessful() ? std::make_shared<PrefetchTileResult>(tile, client::ApiNoResult())
                                           : std::make_shared<PrefetchTileResult>(tile, response.GetError()));
}

// One prefetch chain over the tile instance with scripted query answers.
// Downloads of handles that start with "bad" fail; every download costs 10
// bytes. What reaches the callbacks is recorded.
class PrefetchJobTest : public ::testing::Test {
 protected:
  std::shared_ptr<TileDownloadJob> DownloadJob() {
    return std::make_shared<TileDownloadJob>(
        [this](const std::string& handle, client::CancellationContext context) {
          {
            // The lock covers the recording only. A download that waited at the gate below with
            // the mutex held would block the other callbacks.
            std::lock_guard<std::mutex> lock(mutex_);
            downloaded_.push_back(handle);
            download_contexts_.emplace(handle, context);
          }
          if (handle == "slow") {
            slow_gate_.Wait();
          }
          if (handle.rfind("bad", 0) == 0) {
            return DataResponse(client::ApiError(503, "unavailable"), {0, 10});
          }
          return DataResponse(std::make_shared<std::vector<std::uint8_t>>(), {0, 10});
        },
        AppendTile,
        [this](PrefetchTilesResponse response) {
          std::lock_guard<std::mutex> lock(mutex_);
          answers_.push_back(response);
          // A promise can be set only once, and a second set_value() would throw. Later answers
          // are still added to the list, where the size check in Answer() finds them.
          if (answers_.size() == 1) {
            answered_.set_value();
          }
        },
        [this](PrefetchStatus status) {
          std::lock_guard<std::mutex> lock(mutex_);
          statuses_.push_back(status);
          if (statuses_.size() == 1) {
            first_status_.set_value();
          }
        });
  }

  // Starts the chain; query i answers `answers[i]`.
  void Start(TaskSink& sink, std::vector<SubQuadsResponse> answers, TileJob::FilterFunc filter = nullptr) {
    std::vector<geo::TileKey> queries;
    // The column carries the number of the query. The query function reads it back to pick its
    // answer, so the order in which the queries run does not matter.
    for (std::uint32_t i = 0; i < answers.size(); ++i) {
      queries.emplace_back(0, i, 5);
    }
    StartPrefetchJob<TileJob>(
        DownloadJob(), queries,
        [answers = std::move(answers)](geo::TileKey query, client::CancellationContext) {
          return answers.at(query.Column());
        },
        std::move(filter), sink, 100, context_);
  }

  // Works once per promise, since get_future() throws on a second call. A test that needs another
  // answer has to replace answered_ first, as the case loop below does.
  PrefetchTilesResponse Answer() {
    EXPECT_EQ(answered_.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    std::lock_guard<std::mutex> lock(mutex_);
    EXPECT_EQ(answers_.size(), 1u);
    return answers_.front();
  }

  static void ExpectCancelled(const client::ApiError& error) {
    EXPECT_EQ(error.GetErrorCode(), client::ErrorCode::kCancelled);
    EXPECT_EQ(error.GetHttpStatus(), -5);
    EXPECT_EQ(error.GetMessage(), "Cancelled");
  }

  client::CancellationContext context_;
  test::Gate slow_gate_;
  std::mutex mutex_;
  std::vector<std::string> downloaded_;
  std::map<std::string, client::CancellationContext> download_contexts_;
  std::vector<PrefetchTilesResponse> answers_;
  std::vector<PrefetchStatus> statuses_;
  std::promise<void> answered_;
  std::promise<void> first_status_;
};

TEST_F(PrefetchJobTest, ReportsEveryItemAndCountsTheFailedOne) {
  test::LogCapture log;
  TaskSink sink(std::make_shared<thread::ThreadPoolTaskScheduler>(4));
  Start(sink, {Found({{kA, "a"}, {kB, "bad"}}), Found({{kC, "c"}})});
  const auto answer = Answer();
  ASSERT_TRUE(answer.IsSuccessful());
  ASSERT_EQ(answer.GetResult().size(), 3u);
  std::size_t failed = 0;
  for (const auto& entry : answer.GetResult()) {
    if (!entry->IsSuccessful()) {
      ++failed;
      EXPECT_EQ(entry->GetTileKey(), kB);
      EXPECT_EQ(entry->GetError().GetHttpStatus(), 503);
    }
  }
  EXPECT_EQ(failed, 1u);
  // Each download gives one status, the failed one included, and they must all be recorded before
  // the answer for this size to hold.
  ASSERT_EQ(statuses_.size(), 3u);
  for (std::size_t i = 0; i < statuses_.size(); ++i) {
    EXPECT_EQ(statuses_[i].completed_tiles, i + 1);
    EXPECT_EQ(statuses_[i].total_tiles, 3u);
    // Both queries are counted before the first download ends, so the first status has at least 2
    // * 100 = 200 bytes, and the number never falls after that.
    EXPECT_GE(statuses_[i].transferred_bytes, i == 0 ? 200u : statuses_[i - 1].transferred_bytes);
  }
  // Two queries and three downloads make 2 * 100 + 3 * 10 = 230; the bytes of the failed download
  // count as well.
  EXPECT_EQ(statuses_.back().transferred_bytes, 230u);
  EXPECT_TRUE(log.Contains("Starting queries, requests=2"));
  EXPECT_TRUE(log.Contains("Starting download, requests=3"));
  EXPECT_TRUE(log.Contains("Download complete, succeeded=2, failed=1"));
}

TEST_F(PrefetchJobTest, FirstAnswerForAKeyWins) {
  TaskSink sink(nullptr);
  // Both queries find kA. The handle of the first answer stays and "second" is never downloaded,
  // while kB from the second answer is still added.
  Start(sink, {Found({{kA, "first"}}), Found({{kA, "second"}, {kB, "b"}})});
  const auto answer = Answer();
  ASSERT_TRUE(answer.IsSuccessful());
  EXPECT_EQ(answer.GetResult().size(), 2u);
  EXPECT_EQ(downloaded_, (std::vector<std::string>{"first", "b"}));
}

TEST_F(PrefetchJobTest, EndsEarlyWithoutDownloads) {
  const client::ApiError network(-1, "network down");
  struct Case {
    const char* name;
    std::vector<SubQuadsResponse> answers;
    bool filter_all;
    bool cancel_first;
    std::optional<client::ErrorCode> error;
  };
  // An ordinary query error takes precedence over a cancelled query, and a cancelled query fails
  // the job even though another one found a tile. Finding nothing, or filtering everything out, is
  // a success with an empty result.
  const std::vector<Case> cases = {
      {"query error wins over a cancelled query",
       {SubQuadsResponse(network, {}), SubQuadsResponse(client::ApiError::Cancelled(), {})}, false, false, network.GetErrorCode()},
      {"cancelled query", {Found({{kA, "a"}}), SubQuadsResponse(client::ApiError::Cancelled(), {})}, false, false,
       client::ErrorCode::kCancelled},
      {"filter removes all", {Found({{kA, "a"}})}, true, false, std::nullopt},
      {"nothing found", {Found({})}, false, false, std::nullopt},
      {"context cancelled before start", {Found({{kA, "a"}})}, false, true, client::ErrorCode::kCancelled},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one fixture, so the context, the promise and the answers are renewed for
    // each. downloaded_ and statuses_ are left to add up, so the two checks after the loop cover
    // every case.
    context_ = client::CancellationContext();
    answered_ = std::promise<void>();
    answers_.clear();
    if (c.cancel_first) {
      context_.CancelOperation();
    }
    TaskSink sink(nullptr);
    Start(sink, c.answers, c.filter_all ? TileJob::FilterFunc([](SubQuadsResult& result) { result.clear(); }) : nullptr);
    const auto answer = Answer();
    if (c.error) {
      ASSERT_FALSE(answer.IsSuccessful());
      EXPECT_EQ(answer.GetError().GetErrorCode(), *c.error);
      if (*c.error == network.GetErrorCode()) {
        EXPECT_EQ(answer.GetError().GetMessage(), "network down");
      }
    } else {
      ASSERT_TRUE(answer.IsSuccessful());
      EXPECT_TRUE(answer.GetResult().empty());
    }
  }
  EXPECT_TRUE(downloaded_.empty());
  EXPECT_TRUE(statuses_.empty());
}

// The cancel reaches the download still running (or not yet started); the
// one that ended has left its stage, which holds nothing of it, and is not
// cancelled.
TEST_F(PrefetchJobTest, CancelWhileDownloadingGivesFailedEntries) {
  TaskSink sink(std::make_shared<thread::ThreadPoolTaskScheduler>(4));
  Start(sink, {Found({{kA, "a"}, {kB, "slow"}})});
  // "slow" is held at its gate, so the first status can only come from "a".
  ASSERT_EQ(first_status_.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // The cancel has to come before the gate opens. The slow download returns data without an error
  // and could otherwise end as a success; after the cancel its entry is a cancelled one all the
  // same.
  context_.CancelOperation();
  slow_gate_.Open();
  const auto answer = Answer();
  ASSERT_TRUE(answer.IsSuccessful());
  ASSERT_EQ(answer.GetResult().size(), 2u);
  EXPECT_EQ(answer.GetResult()[0]->GetTileKey(), kA);
  EXPECT_TRUE(answer.GetResult()[0]->IsSuccessful());
  EXPECT_EQ(answer.GetResult()[1]->GetTileKey(), kB);
  ExpectCancelled(answer.GetResult()[1]->GetError());
  std::lock_guard<std::mutex> lock(mutex_);
  ASSERT_EQ(download_contexts_.count("a"), 1u);
  EXPECT_FALSE(download_contexts_.at("a").IsCancelled());
  // The cancel may come before a worker reaches this download, and then no context was recorded
  // for it.
  if (download_contexts_.count("slow") != 0) {
    EXPECT_TRUE(download_contexts_.at("slow").IsCancelled());
  }
}

TEST_F(PrefetchJobTest, RefusedDownloadsAnswerCancelledOnce) {
  // The sink is closing (its destructor waits for the queued query) when
  // the query's answer arrives, so it refuses every download.
  test::LogCapture log;
  auto scheduler = std::make_shared<thread::ThreadPoolTaskScheduler>(1);
  test::Gate worker_gate;
  // Occupies the only worker, so the query queued by Start() cannot run and the sink still has it
  // when it closes.
  scheduler->EnqueueTask([&worker_gate] { worker_gate.Wait(std::chrono::seconds(30)); }, 1000);
  auto sink = std::make_unique<TaskSink>(scheduler);
  auto job = std::make_shared<TileJob>([](geo::TileKey, client::CancellationContext) { return Found({}); }, nullptr,
                                       DownloadJob(), *sink, context_, 100);
  job->Start({kA});
  std::thread destroyer([&sink] { sink.reset(); });
  // This line shows that the sink has begun to close. Without the wait, the answer below could
  // arrive while the sink still accepts downloads.
  EXPECT_FALSE(log.WaitForLine([](const std::string& line) {
                    return line.find("Finishing, canceling 1 tasks.") != std::string::npos;
                  }).empty());
  // Stands in for the queued query, which never gets to run. It must come before the gate opens,
  // because the job uses the sink, which lasts only as long as its destructor is held up.
  job->CompleteQuery(Found({{kA, "a"}, {kB, "b"}}));
  worker_gate.Open();
  destroyer.join();
  const auto answer = Answer();
  ASSERT_FALSE(answer.IsSuccessful());
  ExpectCancelled(answer.GetError());
  // Nothing in the test cancels this context; the refused downloads lead the job to do it.
  EXPECT_TRUE(context_.IsCancelled());
  EXPECT_TRUE(downloaded_.empty());
}

TEST_F(PrefetchJobTest, DownloadsEndingAfterTheAnswerOnlyCount) {
  auto job = DownloadJob();
  job->Initialize(2, {});
  job->Finish(client::ApiError::Cancelled());
  // Two late results, one good and one cancelled. Neither brings a status or changes the answer
  // already given.
  job->CompleteDownload(kA, DataResponse(std::make_shared<std::vector<std::uint8_t>>(), {}));
  job->CompleteDownload(kB, DataResponse(client::ApiError::Cancelled(), {}));
  // A second Finish() adds no second answer, which the size check in Answer() confirms.
  job->Finish(PrefetchTilesResult{});
  const auto answer = Answer();
  ExpectCancelled(answer.GetError());
  EXPECT_TRUE(statuses_.empty());
}

}  // namespace
}  // namespace tesk::dataservice::read
