#include <gtest/gtest.h>

#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mapsdk/catalog/tests/CatalogManagerFixture.h"
#include "platform/core/thread/ThreadPoolTaskScheduler.h"
#include "tests/support/LogCapture.h"

namespace tesk::quellan::datastore::catalog_manager_test {
namespace {
namespace manager_operations_test {

namespace read = dataservice::read;
using test::LogCapture;

/// Keeps the tasks it is given until the test opens it, as a pool whose
/// threads are all busy; from then on a pool of its own runs them.
class GatedScheduler : public thread::TaskScheduler {
 public:
  using TaskScheduler::EnqueueTask;
  void EnqueueTask(CallFuncType&& task, std::uint32_t priority) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (open_) {
      pool_->EnqueueTask(std::move(task), priority);
    } else {
      tasks_.push_back(std::move(task));
    }
  }

  std::size_t Size() {
    std::lock_guard<std::mutex> lock(mutex_);
    return tasks_.size();
  }

  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    for (auto& task : tasks_) {
      pool_->EnqueueTask(std::move(task), kDefaultPriority);
    }
    tasks_.clear();
  }

 private:
  std::mutex mutex_;
  bool open_ = false;
  std::deque<CallFuncType> tasks_;
  std::shared_ptr<thread::TaskScheduler> pool_ = std::make_shared<thread::ThreadPoolTaskScheduler>(2);
};

/// A prefetch's answers: every status in order, and the final answer.
struct PrefetchAnswers {
  std::mutex mutex;
  std::vector<read::PrefetchStatus> statuses;
  std::promise<read::PrefetchTilesResponse> done;
};

/// One answer of an asynchronous call, whatever thread gives it and however
/// late: the callback holds the promise.
template <typename Response>
class Answer {
 public:
  std::function<void(Response)> Callback() {
    return [promise = promise_](Response response) { promise->set_value(std::move(response)); };
  }
  Response Take() {
    if (future_.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "no answer within 10 s";
      std::abort();
    }
    return future_.get();
  }

 private:
  std::shared_ptr<std::promise<Response>> promise_ = std::make_shared<std::promise<Response>>();
  std::future<Response> future_ = promise_->get_future();
};

class CatalogManagerOperationsTest : public CatalogManagerFixture {
 protected:
  static constexpr char kGroup[] = "A";

  CatalogManagerOperationsTest() {
    PublishIndex(kGroup, {Root(geo::TileKey(0, 0, 1)), Root(geo::TileKey(1, 1, 1))});
  }

  static std::uint64_t Root(const geo::TileKey& tile) { return tile.ToQuadKey64(); }

  static void StartPrefetch(CatalogManager& manager, CatalogHandle handle, const PrefetchRequest& request,
                            const std::shared_ptr<PrefetchAnswers>& answers,
                            client::CancellationContext context = {}) {
    manager.Prefetch(
        handle, request, std::move(context),
        [answers](read::PrefetchTilesResponse response) { answers->done.set_value(std::move(response)); },
        [answers](read::PrefetchStatus status) {
          std::lock_guard<std::mutex> lock(answers->mutex);
          answers->statuses.push_back(status);
        });
  }

  static void ExpectError(const client::ApiError& error, client::ErrorCode code, int status,
                          const std::string& message) {
    EXPECT_EQ(error.GetErrorCode(), code);
    EXPECT_EQ(error.GetHttpStatus(), status);
    EXPECT_EQ(error.GetMessage(), message);
  }

  static PrefetchRequest Tiles(std::vector<geo::TileKey> tiles, std::vector<geo::TileKey> area = {},
                               const std::string& group = kGroup) {
    PrefetchRequest request;
    request.tile_keys = std::move(tiles);
    request.area = std::move(area);
    request.layer_group = group;
    return request;
  }

  /// Runs `work` on another thread; false when it has not returned in 10 s.
  template <typename Work>
  static bool ReturnsInTime(Work work) {
    auto done = std::make_shared<std::promise<void>>();
    std::thread([done, work]() mutable {
      work();
      done->set_value();
    }).detach();
    return done->get_future().wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  }
};

TEST_F(CatalogManagerOperationsTest, SetVersionTakesOnlyANewerVersion) {
  auto manager = MakeManager();
  const CatalogHandle h = Add(*manager, kCatalog, 180);
  LogCapture log;
  EXPECT_EQ(manager->SetVersion(h, 180), Error::kInvalidArgument);
  EXPECT_TRUE(log.Contains("[ERROR] CatalogManager - The version to set is older than the current catalog version, "
                           "catalog=" +
                           std::to_string(h) + ", requested_version=180, current_version=180"));
  EXPECT_EQ(manager->SetVersion(h, 181), Error::kNone);
  EXPECT_EQ(manager->GetCatalog(h)->GetVersion(), 181);
  EXPECT_EQ(manager->SetVersion(h + 1000, 190), Error::kUnknownCatalogHandle);
}

TEST_F(CatalogManagerOperationsTest, UnknownHandlesAreAnsweredOnTheCallersThread) {
  auto manager = MakeManager();
  const CatalogHandle unknown = Add(*manager, kCatalog, 180) + 1000;
  LogCapture log;
  std::optional<read::AggregatedDataResponse> aggregated;
  manager->GetAggregatedTileData(unknown, "L", geo::TileKey(0, 0, 5), client::OnlineIfNotFound, {},
                                 [&aggregated](read::AggregatedDataResponse response) { aggregated = response; });
  ASSERT_TRUE(aggregated);
  ExpectError(aggregated->GetError(), client::ErrorCode::kPreconditionFailed, -9, "Unknown catalog handle");
  EXPECT_TRUE(log.Contains("Failed to get aggregated tile data - unknown catalog handle " + std::to_string(unknown) +
                           ", layer=L, tile=" + geo::TileKey(0, 0, 5).ToTileId()));

  std::optional<read::PrefetchTilesResponse> prefetched;
  manager->Prefetch(
      unknown, Tiles({geo::TileKey(0, 0, 5)}), {},
      [&prefetched](read::PrefetchTilesResponse response) { prefetched = response; }, nullptr);
  ASSERT_TRUE(prefetched);
  ExpectError(prefetched->GetError(), client::ErrorCode::kPreconditionFailed, -9, "Unknown catalog handle");

  EXPECT_FALSE(manager->SetTokenProvider(unknown, nullptr));
  EXPECT_EQ(manager->GetLatestVersion(unknown).GetError(), Error::kUnknownCatalogHandle);
  EXPECT_EQ(manager->GetPartition(unknown, "L", "p").GetError(), Error::kUnknownCatalogHandle);
}

TEST_F(CatalogManagerOperationsTest, PrefetchResolvesTheRequestToBundleRoots) {
  auto manager = MakeManager();
  const CatalogHandle h = Add(*manager, kCatalog, 180);
  const geo::TileKey first_bundle_tile(3, 2, 5);  // under (0, 0, 1)
  const geo::TileKey second_bundle_tile(0, 0, 5);  // under (0, 0, 1) too
  const geo::TileKey no_bundle_tile(31, 0, 5);     // under (1, 0, 1), not a root

  struct Case {
    const char* name;
    PrefetchRequest request;
    std::uint64_t total;
  };
  const Case cases[] = {
      {"tiles of one bundle", Tiles({first_bundle_tile, second_bundle_tile}), 1},
      {"a tile in no bundle is dropped", Tiles({first_bundle_tile, no_bundle_tile}), 1},
      {"the area alone counts", Tiles({first_bundle_tile}, {geo::TileKey(0, 0, 0)}), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto answers = std::make_shared<PrefetchAnswers>();
    auto future = answers->done.get_future();
    StartPrefetch(*manager, h, c.request, answers);
    Take(future);
    std::lock_guard<std::mutex> lock(answers->mutex);
    ASSERT_FALSE(answers->statuses.empty());
    EXPECT_EQ(answers->statuses.front().completed_tiles, 0U);
    EXPECT_EQ(answers->statuses.front().total_tiles, c.total);
    EXPECT_EQ(answers->statuses.front().transferred_bytes, 0U);
  }

  auto none = std::make_shared<PrefetchAnswers>();
  auto none_future = none->done.get_future();
  StartPrefetch(*manager, h, Tiles({no_bundle_tile}), none);
  ExpectError(Take(none_future).GetError(), client::ErrorCode::kNotFound, -9, "No data available");
  EXPECT_TRUE(none->statuses.empty());
}

TEST_F(CatalogManagerOperationsTest, PrefetchRefusals) {
  auto manager = MakeManager();
  const CatalogHandle h = Add(*manager, kCatalog, 180);

  auto unindexed = std::make_shared<PrefetchAnswers>();
  auto unindexed_future = unindexed->done.get_future();
  StartPrefetch(*manager, h, Tiles({geo::TileKey(0, 0, 5)}, {}, "B"), unindexed);
  const auto unindexed_answer = Take(unindexed_future);
  EXPECT_FALSE(unindexed_answer.IsSuccessful());
  EXPECT_EQ(unindexed_answer.GetError().GetErrorCode(), client::ErrorCode::kNotFound)
      << unindexed_answer.GetError().GetMessage();

  manager->SetOnline(false);
  LogCapture log;
  auto offline = std::make_shared<PrefetchAnswers>();
  auto offline_future = offline->done.get_future();
  StartPrefetch(*manager, h, Tiles({geo::TileKey(0, 0, 5)}), offline);
  ASSERT_EQ(offline_future.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  ExpectError(offline_future.get().GetError(), client::ErrorCode::kPreconditionFailed, -9, "Offline");
  EXPECT_TRUE(log.Contains("[DEBUG] CatalogManager - Failed to prefetch, prefetch is not permitted in offline, "
                           "catalog_handle=" +
                           std::to_string(h) + ", request=tiles:[" + geo::TileKey(0, 0, 5).ToTileId() + "-" +
                           geo::TileKey(0, 0, 5).ToTileId() + "](1)@A"));
}

TEST_F(CatalogManagerOperationsTest, AFailedIndexReadKeepsItsKind) {
  auto manager = MakeManager();
  const CatalogHandle h = Add(*manager, kCatalog, 180);
  service_.Script("/query/v1/layers/index/partitions", {test::LoopbackAnswer(503)});
  auto answers = std::make_shared<PrefetchAnswers>();
  auto future = answers->done.get_future();
  StartPrefetch(*manager, h, Tiles({geo::TileKey(0, 0, 5)}), answers);
  const auto answer = Take(future);
  ASSERT_FALSE(answer.IsSuccessful());
  EXPECT_EQ(answer.GetError().GetErrorCode(), client::ErrorCode::kServiceUnavailable)
      << answer.GetError().GetMessage();

  client::CancellationContext cancelled;
  cancelled.CancelOperation();
  auto cancelled_answers = std::make_shared<PrefetchAnswers>();
  auto cancelled_future = cancelled_answers->done.get_future();
  StartPrefetch(*manager, h, Tiles({geo::TileKey(0, 0, 5)}), cancelled_answers, cancelled);
  ExpectError(Take(cancelled_future).GetError(), client::ErrorCode::kCancelled, -5, "Cancelled");
}

TEST_F(CatalogManagerOperationsTest, TokenProvidersReachOnlyCatalogsThatAuthenticate) {
  auto manager = MakeManager();
  const CatalogHandle plain = Add(*manager, kCatalog, 180);
  AddCatalogSettings authenticating = At();
  authenticating.authentication_settings = client::AuthenticationSettings();
  const CatalogHandle signed_in = Add(*manager, kOther, 3, authenticating);
  LogCapture log;
  EXPECT_FALSE(manager->SetTokenProvider(plain, nullptr));
  EXPECT_TRUE(log.Contains("[WARN] CatalogManager - Failed to set token provider, the catalog has no "
                           "authentication settings, catalog_handle=" +
                           std::to_string(plain)));
  EXPECT_TRUE(manager->SetTokenProvider(signed_in, nullptr));
}

// The online switch, with every platform read held in a scheduler that the
// test runs by hand.
class CatalogManagerOnlineTest : public CatalogManagerOperationsTest {
 protected:
  CatalogManagerOnlineTest() { settings_.task_scheduler = gate_; }
  // The manager waits for its catalogs' reads when it goes: they must run.
  ~CatalogManagerOnlineTest() override { gate_->Open(); }

  std::shared_ptr<GatedScheduler> gate_ = std::make_shared<GatedScheduler>();
  std::unique_ptr<CatalogManager> manager_;
};

TEST_F(CatalogManagerOnlineTest, GoingOfflineCancelsTheRequestsThatMayUseTheNetwork) {
  manager_ = MakeManager();
  CatalogManager* const manager = manager_.get();
  const CatalogHandle h = Add(*manager, kCatalog, 180);
  PutLatestVersion(*manager->GetGeneralizedCache(), kOther, 7);

  // An add that reads its version from the cache only, started offline.
  manager->SetOnline(false);
  Answer<CatalogManager::AddCatalogAsyncResponse> added;
  manager->AddCatalogAsync(kOther, At(), {}, added.Callback());
  manager->SetOnline(true);

  auto prefetch = std::make_shared<PrefetchAnswers>();
  auto prefetch_future = prefetch->done.get_future();
  StartPrefetch(*manager, h, Tiles({geo::TileKey(0, 0, 5)}), prefetch);
  Answer<read::AggregatedDataResponse> online_read;
  manager->GetAggregatedTileData(h, "L", geo::TileKey(0, 0, 5), client::OnlineIfNotFound, {},
                                 online_read.Callback());
  Answer<read::AggregatedDataResponse> cached_read;
  manager->GetAggregatedTileData(h, "L", geo::TileKey(0, 0, 5), client::CacheOnly, {}, cached_read.Callback());
  EXPECT_GT(gate_->Size(), 0U);

  manager->SetOnline(false);
  // The cancelled reads answer once their tasks run.
  gate_->Open();
  ExpectError(Take(prefetch_future).GetError(), client::ErrorCode::kCancelled, -5, "Cancelled");
  ExpectError(online_read.Take().GetError(), client::ErrorCode::kCancelled, -5, "Cancelled");
  const auto answer = added.Take();
  ASSERT_TRUE(answer.IsSuccessful()) << ErrorToString(answer.GetError());
  EXPECT_EQ(answer.GetResult().second, 7);
  EXPECT_EQ(manager->FindCatalog(kOther, 7, false), answer.GetResult().first);
  // The cache-only read ran to its own answer (nothing is cached).
  EXPECT_NE(cached_read.Take().GetError().GetErrorCode(), client::ErrorCode::kCancelled);
}

TEST_F(CatalogManagerOnlineTest, CallbacksMayComeBackIntoTheManager) {
  manager_ = MakeManager();
  CatalogManager* const manager = manager_.get();
  const CatalogHandle h = Add(*manager, kCatalog, 180);
  const geo::TileKey tile(0, 0, 5);
  auto reenter = [manager, h, tile](Answer<read::AggregatedDataResponse>& answer) {
    return [manager, h, tile, done = answer.Callback()](read::AggregatedDataResponse response) {
      manager->Protect(h, "L", {tile}, false);
      manager->AddReference(h);
      done(std::move(response));
    };
  };

  // Cancelled by the switch while its completion is due.
  Answer<read::AggregatedDataResponse> pending;
  manager->GetAggregatedTileData(h, "L", tile, client::OnlineIfNotFound, {}, reenter(pending));
  EXPECT_TRUE(ReturnsInTime([manager] { manager->SetOnline(false); }));
  gate_->Open();
  ExpectError(pending.Take().GetError(), client::ErrorCode::kCancelled, -5, "Cancelled");

  // A catalog whose registry is closed answers at once, on this thread.
  manager->SetOnline(true);
  manager->GetCatalog(h)->CancelPendingRequests();
  Answer<read::AggregatedDataResponse> closed;
  auto on_closed = reenter(closed);
  EXPECT_TRUE(ReturnsInTime([manager, h, tile, on_closed] {
    manager->GetAggregatedTileData(h, "L", tile, client::OnlineIfNotFound, {}, on_closed);
  }));
  ExpectError(closed.Take().GetError(), client::ErrorCode::kCancelled, -5, "Cancelled");
  EXPECT_EQ(manager->GetCatalog(h)->GetReferenceCount(), 3);
}

TEST_F(CatalogManagerOnlineTest, AnAddAfterTheRegistryClosedIsCancelled) {
  manager_ = MakeManager();
  CatalogManager* const manager = manager_.get();
  manager->Shutdown();
  LogCapture log;
  std::optional<CatalogManager::AddCatalogAsyncResponse> answer;
  manager->AddCatalogAsync(kCatalog, At(), {},
                           [&answer](CatalogManager::AddCatalogAsyncResponse response) { answer = response; });
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->GetError(), Error::kRequestCancelled);
  EXPECT_TRUE(log.Contains(std::string("[DEBUG] CatalogManager - The get latest version request is cancelled, vkn=") +
                           kCatalog));
}

// Asynchronous adds on the loopback service.
class AddCatalogAsyncTest : public CatalogManagerFixture {
 protected:
  CatalogManager::AddCatalogAsyncResponse AddAsync(CatalogManager& manager, const std::string& vkn,
                                                   const AddCatalogSettings& settings) {
    std::promise<CatalogManager::AddCatalogAsyncResponse> promise;
    auto future = promise.get_future();
    manager.AddCatalogAsync(vkn, settings, {}, [&promise](CatalogManager::AddCatalogAsyncResponse response) {
      promise.set_value(std::move(response));
    });
    return Take(future);
  }
};

TEST_F(AddCatalogAsyncTest, TheLatestVersionIsResolvedFirst) {
  auto manager = MakeManager();
  {
    LogCapture log;
    const auto missing = AddAsync(*manager, kCatalog, At());
    EXPECT_EQ(missing.GetError(), Error::kNotFound);
    EXPECT_TRUE(log.Contains(std::string("Failed to get the latest catalog version, vkn=") + kCatalog +
                             ", error=kNotFound"));
  }
  service_.SetLatestVersion(180);
  const auto added = AddAsync(*manager, kCatalog, At());
  ASSERT_TRUE(added.IsSuccessful()) << ErrorToString(added.GetError());
  EXPECT_EQ(added.GetResult().second, 180);
  EXPECT_EQ(manager->FindCatalog(kCatalog, std::nullopt, false), added.GetResult().first);

  const auto given = AddAsync(*manager, kCatalog, At(170));
  ASSERT_TRUE(given.IsSuccessful());
  EXPECT_EQ(given.GetResult().second, 170);
}

TEST_F(AddCatalogAsyncTest, TheLatestVersionIsAskedWithTheCatalogsCredentials) {
  auto manager = MakeManager();
  service_.SetLatestVersion(180);
  AddCatalogSettings authenticating = At();
  authenticating.authentication_settings = client::AuthenticationSettings();
  authenticating.authentication_settings->token_provider = [](client::CancellationContext&) {
    return client::ApiResponse<client::OauthToken, client::ApiError>(client::OauthToken("tok", 0));
  };
  ASSERT_TRUE(AddAsync(*manager, kCatalog, authenticating).IsSuccessful());
  const auto versions = service_.Requests("metadata");
  ASSERT_FALSE(versions.empty());
  for (const auto& request : versions) {
    EXPECT_EQ(request.Header("Authorization"), "Bearer tok") << request.path;
  }
}

TEST_F(AddCatalogAsyncTest, AFailedAddAnswersItsOwnError) {
  CatalogManager without_caches(settings_);
  EXPECT_EQ(AddAsync(without_caches, kCatalog, At(170)).GetError(), Error::kPreconditionFailed);
  auto manager = MakeManager();
  manager->Shutdown();
  EXPECT_EQ(AddAsync(*manager, kCatalog, At(170)).GetError(), Error::kPreconditionFailed);
  EXPECT_EQ(AddAsync(*manager, "not a vkn", At()).GetError(), Error::kPreconditionFailed);
}

}  // namespace manager_operations_test
}  // namespace
}  // namespace tesk::quellan::datastore::catalog_manager_test
