/*
 * Runs whole tile prefetches over real threads, from the client call through index query and blob
 * download to the cache. ServeIndex sets up an index and its blobs, Prefetch waits for the
 * response, and Entries turns the result into text that can be compared in any order. Status
 * callbacks may come from pool threads, so a mutex guards what they record. The cancel tests use a
 * scheduler they can stall, which puts the cancel at a known point of the work instead of leaving
 * it to timing.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/geo/TileKeyOrder.h"
#include "platform/core/thread/ThreadPoolTaskScheduler.h"
#include "platform/dataservice/read/VersionedLayerClient.h"
#include "platform/dataservice/read/VersionedLayerClientImpl.h"
#include "platform/dataservice/tests/LayerFixture.h"
#include "tests/support/Gate.h"
#include "tests/support/LogCapture.h"

namespace tesk::dataservice::read {
namespace {

const geo::TileKey kTile(9000, 12345, 14);
// At(10) is the index root for kTile: with depth 4 it covers levels 10 to 14.
geo::TileKey At(std::int32_t level) { return kTile.ChangedLevelTo(level); }

// A caller's own scheduler: a few threads over one queue, in order. The
// enqueue numbered `held_enqueue` (from 1) opens `holding` and waits for
// `release` before it queues its task, as a thread preempted while it
// queues work would.
class HoldingScheduler : public thread::TaskScheduler {
 public:
  // The threads start in the constructor body, when the mutex, the queue and the flags already
  // exist. A held_enqueue of 0 holds nothing, since counting starts at 1.
  HoldingScheduler(std::size_t threads, std::size_t held_enqueue) : held_enqueue_(held_enqueue) {
    for (std::size_t i = 0; i < threads; ++i) {
      threads_.emplace_back([this] { Work(); });
    }
  }

  // Tasks still queued are run before the threads end, because a worker leaves once the queue is
  // empty and not as soon as stop_ is set.
  ~HoldingScheduler() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Setting the flag under the lock keeps a worker from missing it between testing its
      // condition and going to sleep. The lock is given up before the joins, as the workers need
      // it to finish.
      stop_ = true;
    }
    queued_.notify_all();
    for (auto& thread : threads_) {
      thread.join();
    }
  }

  using thread::TaskScheduler::EnqueueTask;
  // The priority is ignored and tasks start in queue order, which the count of enqueues in the
  // cancel test relies on.
  void EnqueueTask(CallFuncType&& task, std::uint32_t) override {
    bool hold = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Counting under the lock gives each call its own number, so exactly one call can match.
      hold = ++enqueued_ == held_enqueue_;
    }
    if (hold) {
      // Waiting happens outside the lock; otherwise the other threads could neither queue nor
      // fetch tasks while this call is held.
      holding.Open();
      release.Wait();
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    queued_.notify_one();
  }

  test::Gate holding;
  test::Gate release;

 private:
  // Runs tasks until stopped and nothing is left.
  void Work() {
    for (;;) {
      CallFuncType task;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        // The condition covers spurious wakeups as well as work queued before this thread started
        // to wait.
        queued_.wait(lock, [this] { return stop_ || !tasks_.empty(); });
        // An empty queue after the wait means that stop_ is set.
        if (tasks_.empty()) {
          return;
        }
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      // The task runs with the lock released because it may queue further tasks, and locking the
      // same std::mutex twice on one thread is undefined.
      task();
    }
  }

  const std::size_t held_enqueue_;
  std::mutex mutex_;
  std::condition_variable queued_;
  std::deque<CallFuncType> tasks_;
  std::size_t enqueued_ = 0;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

// Tile prefetches of layer "L" at catalog version 7 on a 4-thread pool.
class PrefetchTilesTest : public LayerFixture {
 protected:
  // The scheduler has to be in settings_ before the client is built from them.
  PrefetchTilesTest() {
    settings_.task_scheduler = std::make_shared<thread::ThreadPoolTaskScheduler>(4);
    client_ = std::make_unique<VersionedLayerClientImpl>(catalog_, kLayer, 7, settings_);
  }

  // The index rooted at `root` lists these tiles with their handles; each
  // handle's blob is the handle's text.
  void ServeIndex(const geo::TileKey& root, const std::vector<std::pair<geo::TileKey, std::string>>& tiles) {
    std::string subs;
    for (const auto& [tile, handle] : tiles) {
      // The comma goes in front of each entry but the first. With no tiles the list stays "[]",
      // which is a valid index without data and not a missing one.
      subs += std::string(subs.empty() ? "" : ",") + R"({"subQuadKey":")" +
              std::to_string(tile.GetSubQuadKey64(tile.Level() - root.Level())) + R"(","dataHandle":")" + handle +
              R"("})";
      service_.SetBlob(kLayer, handle, "data of " + handle);
    }
    service_.SetQuadTree(kLayer, root.ToTileId(), 4, R"({"subQuads":[)" + subs + R"(],"parentQuads":[]})");
  }

  // The callback locks because reports may come from several pool threads. Tests read statuses_
  // without the lock once this returns, so they count on the last report coming before the
  // response.
  PrefetchTilesResponse Prefetch(PrefetchTilesRequest request) {
    statuses_.clear();
    return client_
        ->PrefetchTiles(std::move(request),
                        [this](PrefetchStatus status) {
                          std::lock_guard<std::mutex> lock(mutex_);
                          statuses_.push_back(status);
                        })
        .GetFuture()
        .get();
  }

  // Each entry as "<tile id>:ok" or "<tile id>:<code>:<message>".
  static std::multiset<std::string> Entries(const PrefetchTilesResponse& response) {
    // Downloads finish in no fixed order on four threads, so a multiset is compared; unlike a set
    // it still shows a tile reported twice.
    std::multiset<std::string> entries;
    for (const auto& entry : response.GetResult()) {
      // The code is the number of the enumerator, so a tile failing with code 9 reads "<tile
      // id>:9:Not found".
      entries.insert(entry->GetTileKey().ToTileId() + ":" +
                        (entry->IsSuccessful() ? "ok"
                                               : std::to_string(static_cast<int>(entry->GetError().GetErrorCode())) +
                                                     ":" + entry->GetError().GetMessage()));
    }
    return entries;
  }

  std::size_t BlobRequests() const { return service_.Requests("blob").size(); }

  std::mutex mutex_;
  std::vector<PrefetchStatus> statuses_;
  // As the last member the client is destroyed first, while the mutex and the list its callbacks
  // use still exist.
  std::unique_ptr<VersionedLayerClientImpl> client_;
};

TEST_F(PrefetchTilesTest, GivenTilesAreFetchedOnceThenFoundInTheCache) {
  ServeIndex(At(10), {{kTile, "h14"}, {At(12), "h12"}});
  // Row 9001 instead of 9000: a tile under the same root that the index does not list.
  const geo::TileKey sibling(kTile.Row() ^ 1, kTile.Column(), 14);
  const auto first = Prefetch(PrefetchTilesRequest().WithTileKeys({kTile, sibling}));
  ASSERT_TRUE(first.IsSuccessful()) << first.GetError().GetMessage();
  // A tile without data gets an entry with its own error, and the response as a whole still
  // succeeds.
  EXPECT_EQ(Entries(first),
            (std::multiset<std::string>{sibling.ToTileId() + ":9:Not found", kTile.ToTileId() + ":ok"}));
  EXPECT_EQ(Stored(DataKey("h14")), "data of h14");
  // h12 is in the index too, but its tile was not requested, so one blob is fetched.
  EXPECT_EQ(BlobRequests(), 1u);
  // The tile without data counts as completed, so two tiles give two reports.
  ASSERT_EQ(statuses_.size(), 2u);
  EXPECT_EQ(statuses_.back().completed_tiles, 2u);
  EXPECT_EQ(statuses_.back().total_tiles, 2u);
  EXPECT_GT(statuses_.back().transferred_bytes, std::string("data of h14").size());

  // The index and the blob are cached now: nothing is sent, no bytes count.
  const auto again = Prefetch(PrefetchTilesRequest().WithTileKeys({kTile}));
  ASSERT_TRUE(again.IsSuccessful());
  EXPECT_EQ(Entries(again), (std::multiset<std::string>{kTile.ToTileId() + ":ok"}));
  EXPECT_EQ(BlobRequests(), 1u);
  // The count covers both prefetches: the single query belongs to the first.
  EXPECT_EQ(service_.Requests("query").size(), 1u);
  ASSERT_EQ(statuses_.size(), 1u);
  EXPECT_EQ(statuses_[0].transferred_bytes, 0u);
}

TEST_F(PrefetchTilesTest, AggregationFetchesTheClosestAncestorWithData) {
  ServeIndex(At(10), {{At(12), "h12"}});
  const geo::TileKey orphan(0, 0, 14);
  // The empty index makes the lookup end with "no data". Without it the index request itself would
  // find nothing on the service.
  ServeIndex(orphan.ChangedLevelTo(10), {});
  const auto response = Prefetch(PrefetchTilesRequest().WithTileKeys({kTile, orphan}).WithDataAggregation(true));
  ASSERT_TRUE(response.IsSuccessful()) << response.GetError().GetMessage();
  // The entry bears the key of the tile that was fetched, At(12) in place of kTile, while the
  // orphan keeps its own key.
  EXPECT_EQ(Entries(response), (std::multiset<std::string>{orphan.ToTileId() + ":9:Not found", At(12).ToTileId() + ":ok"}));
  EXPECT_EQ(Stored(DataKey("h12")), "data of h12");
}

TEST_F(PrefetchTilesTest, LevelRangeFetchesTheTilesOnThePath) {
  const geo::TileKey sibling(At(12).Row() ^ 1, At(12).Column(), 12);
  ServeIndex(At(10), {{At(10), "h10"}, {At(12), "h12"}, {kTile, "h14"}, {sibling, "hs"}});
  const auto response = Prefetch(PrefetchTilesRequest().WithTileKeys({kTile}).WithMinLevel(10).WithMaxLevel(14));
  ASSERT_TRUE(response.IsSuccessful()) << response.GetError().GetMessage();
  // At(11) and At(13) are on the path as well but have no data, and they get no entry. The sibling
  // is listed and within the levels, yet lies off the path.
  EXPECT_EQ(Entries(response), (std::multiset<std::string>{At(10).ToTileId() + ":ok", At(12).ToTileId() + ":ok",
                                                         kTile.ToTileId() + ":ok"}));
  EXPECT_EQ(BlobRequests(), 3u);
  EXPECT_EQ(Stored(DataKey("hs")), "<none>");
}

TEST_F(PrefetchTilesTest, RefusedRequests) {
  test::LogCapture log;
  VersionedLayerClientImpl layer_l(catalog_, "l", 7, settings_);
  const auto empty = layer_l.PrefetchTiles(PrefetchTilesRequest(), nullptr).GetFuture().get();
  ASSERT_FALSE(empty.IsSuccessful());
  EXPECT_EQ(empty.GetError().GetErrorCode(), client::ErrorCode::kInvalidArgument);
  EXPECT_EQ(empty.GetError().GetMessage(), "Empty tile key list");
  // The key shows the levels as [min/max] and then the number of tiles; 32/32 is what a request
  // without a range carries.
  EXPECT_TRUE(log.Contains("PrefetchTiles: invalid request, catalog=" + catalog_.ToString() + ", key=l[32/32](0)"));

  // A range of 0 to 20 below the level 0 tile would split into far too many index roots. The
  // refusal comes before any request is sent, as the empty request list shows.
  const auto deep = Prefetch(PrefetchTilesRequest().WithTileKeys({geo::TileKey(0, 0, 0)}).WithMinLevel(0).WithMaxLevel(20));
  EXPECT_EQ(deep.GetError().GetErrorCode(), client::ErrorCode::kInvalidArgument);
  EXPECT_TRUE(log.Contains("key=L[0/20](1)"));
  EXPECT_TRUE(service_.Requests().empty());
}

TEST_F(PrefetchTilesTest, CancelledBeforeTheTaskRuns) {
  auto scheduler = std::make_shared<thread::ThreadPoolTaskScheduler>(1);
  test::Gate gate;
  // The only worker waits here, so the prefetch is still in the queue when it is cancelled.
  scheduler->EnqueueTask([&gate] { gate.Wait(); }, 1000);
  settings_.task_scheduler = scheduler;
  VersionedLayerClient client(catalog_, kLayer, 7, settings_);
  std::promise<PrefetchTilesResponse> answer;
  auto token = client.PrefetchTiles(
      PrefetchTilesRequest().WithTileKeys({kTile}),
      [&answer](PrefetchTilesResponse response) { answer.set_value(std::move(response)); }, nullptr);
  // Cancelling must come before the gate opens; the other way round the task might already be
  // running.
  token.Cancel();
  gate.Open();
  const auto response = answer.get_future().get();
  EXPECT_EQ(response.GetError().GetErrorCode(), client::ErrorCode::kCancelled);
  EXPECT_EQ(response.GetError().GetHttpStatus(), -5);
  EXPECT_EQ(response.GetError().GetMessage(), "Cancelled");
  EXPECT_TRUE(service_.Requests().empty());
}

TEST_F(PrefetchTilesTest, ACancelReachesTheDownloadsRunningWhileLaterOnesAreStillBeingQueued) {
  // Three tiles of one index, downloaded in this order. The second one's
  // blob is answered only once the test says so.
  std::vector<geo::TileKey> tiles = {kTile, geo::TileKey(kTile.Row() ^ 1, kTile.Column(), 14),
                                     geo::TileKey(kTile.Row(), kTile.Column() ^ 1, 14)};
  // Downloads are queued in tile key order, so the handles have to be given out in that order for
  // "h2" to be the second.
  std::sort(tiles.begin(), tiles.end(), geo::TileKeyOrder());
  ServeIndex(At(10), {{tiles[0], "h1"}, {tiles[1], "h2"}, {tiles[2], "h3"}});
  // The service's thread may still be leaving the handler when the test ends.
  auto second_arrived = std::make_shared<test::Gate>();
  auto second_answer = std::make_shared<test::Gate>();
  // The handler reports that the request has arrived and then blocks, which keeps this download
  // running for as long as the test needs. It answers 200 in the end, so the tile's error can come
  // from the cancel alone.
  service_.Server().Route("/blob/v1/layers/L/data/h2", [second_arrived, second_answer](const test::RecordedRequest&) {
    second_arrived->Open();
    second_answer->Wait();
    return test::LoopbackAnswer(200, "data of h2");
  });
  // Queued in this order: the prefetch's own task, its one query, then the
  // three downloads. The query's thread is held before it queues the last.
  auto scheduler = std::make_shared<HoldingScheduler>(3, 5);
  settings_.task_scheduler = scheduler;
  std::promise<PrefetchTilesResponse> answer;
  std::vector<test::Gate> reported(2);
  std::size_t statuses = 0;
  // Declared after the promise, the gates and the counter that the callbacks capture by reference,
  // the client is destroyed before them.
  VersionedLayerClient client(catalog_, kLayer, 7, settings_);
  auto token = client.PrefetchTiles(
      PrefetchTilesRequest().WithTileKeys(tiles),
      [&answer](PrefetchTilesResponse response) { answer.set_value(std::move(response)); },
      [&](PrefetchStatus) {
        std::lock_guard<std::mutex> lock(mutex_);
        // There are two gates but three reports; the third is counted without touching the vector.
        if (statuses < reported.size()) {
          reported[statuses].Open();
        }
        ++statuses;
      });
  ASSERT_TRUE(scheduler->holding.Wait());
  // The second download is blocked at the service, so the first report can only be that of the
  // first tile.
  ASSERT_TRUE(reported[0].Wait());
  ASSERT_TRUE(second_arrived->Wait());

  // The first tile is in, the second one's download is running, the third
  // one is not queued yet.
  token.Cancel();
  // The blob is let go after the cancel, so that its answer cannot complete the tile beforehand.
  second_answer->Open();
  // Waiting for the second report means that the running download has ended before the third one
  // is queued.
  ASSERT_TRUE(reported[1].Wait());
  scheduler->release.Open();

  auto future = answer.get_future();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const auto response = future.get();
  // One tile arrived before the cancel, so the response succeeds and the cancelled tiles carry
  // their own errors.
  ASSERT_TRUE(response.IsSuccessful()) << response.GetError().GetMessage();
  EXPECT_EQ(Entries(response), (std::multiset<std::string>{tiles[0].ToTileId() + ":ok",
                                                           tiles[1].ToTileId() + ":1:Cancelled",
                                                           tiles[2].ToTileId() + ":1:Cancelled"}));
}

}  // namespace
}  // namespace tesk::dataservice::read
