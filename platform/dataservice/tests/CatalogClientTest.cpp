/*
 * Runs CatalogClient against a loopback data service and checks which answer a caller gets, what
 * stays in the cache and which requests go out. The fixture puts network, service and an in-memory
 * cache into one settings object, which a test may still change before it builds its client.
 * Without a task scheduler a call finishes before it returns, so results are read right away. The
 * last test instead holds a one-thread scheduler behind a gate, to cancel requests while they are
 * queued.
 */
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/cache/KeyGenerator.h"
#include "platform/core/client/TeskClientSettingsFactory.h"
#include "platform/core/thread/ThreadPoolTaskScheduler.h"
#include "platform/dataservice/read/CatalogClient.h"
#include "platform/dataservice/tests/TestCatalog.h"
#include "tests/support/Gate.h"
#include "tests/support/LogCapture.h"
#include "tests/support/LoopbackDataService.h"
#include "tests/support/MemoryKeyValueCache.h"

namespace tesk::dataservice::read {
namespace {

using test::LoopbackAnswer;

using tesk::test::kCatalog;

class CatalogClientTest : public ::testing::Test {
 protected:
  // With max_attempts at 0 a scripted 500 ends its request; a retry could get past it and hide the
  // fallback under test.
  CatalogClientTest() {
    settings_ = service_.Settings(network_);
    settings_.cache = cache_;
    settings_.retry_settings.max_attempts = 0;
  }

  // The default of -1 stands for no start version, so a cache-only read then depends on the cache
  // alone.
  static CatalogVersionRequest Request(client::FetchOptions option, std::int64_t start = -1) {
    return CatalogVersionRequest().WithFetchOption(option).WithStartVersion(start);
  }

  std::shared_ptr<http::Network> network_ = client::TeskClientSettingsFactory::CreateDefaultNetworkRequestHandler(2);
  test::LoopbackDataService service_{kCatalog};
  std::shared_ptr<test::MemoryKeyValueCache> cache_ = std::make_shared<test::MemoryKeyValueCache>();
  client::TeskClientSettings settings_;
};

// CacheWithUpdate becomes two tasks: a cache-only read that answers the callback, and an online
// read that only refreshes the cache. The cache starts empty, so the caller gets the not-found
// error although the service knows version 8.
TEST_F(CatalogClientTest, CacheWithUpdateAnswersFromTheCacheOnce) {
  service_.SetLatestVersion(8);
  CatalogClient client(client::VKN(kCatalog), settings_);
  int calls = 0;
  std::optional<CatalogVersionResponse> answer;
  client.GetLatestVersion(Request(client::CacheWithUpdate), [&](CatalogVersionResponse response) {
    ++calls;
    answer = response;
  });
  // Without a scheduler both tasks ran inside the call.
  EXPECT_EQ(calls, 1);
  ASSERT_TRUE(answer.has_value());
  ASSERT_FALSE(answer->IsSuccessful());
  EXPECT_EQ(answer->GetError().GetMessage(), "Failed to find version.");
  // The second task stored the online version for the next cache-only read.
  auto future = client.GetLatestVersion(Request(client::CacheOnly)).GetFuture();
  const auto cached = future.get();
  ASSERT_TRUE(cached.IsSuccessful());
  EXPECT_EQ(cached.GetResult().GetVersion(), 8);
  EXPECT_EQ(service_.Requests("metadata").size(), 1u);
}

// The steps build on each other through the cache: the user's 5 is stored first, then stands in
// for a failed request, and is gone after the 403.
TEST_F(CatalogClientTest, FetchOptionsThroughTheClient) {
  CatalogClient client(client::VKN(kCatalog), settings_);
  const auto latest = [&client](CatalogVersionRequest request) {
    return client.GetLatestVersion(std::move(request)).GetFuture().get();
  };
  const auto user_set = latest(Request(client::CacheOnly, 5));
  ASSERT_TRUE(user_set.IsSuccessful());
  EXPECT_EQ(user_set.GetResult().GetVersion(), 5);
  const auto bytes = cache_->Get(cache::KeyGenerator::CreateLatestVersionKey(kCatalog));
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), R"({"version":5})");

  service_.Script("/metadata/v1/versions/latest", {LoopbackAnswer(500, "down")});
  const auto fallback = latest(Request(client::OnlineIfNotFound));
  ASSERT_TRUE(fallback.IsSuccessful());
  EXPECT_EQ(fallback.GetResult().GetVersion(), 5);

  // Unlike the 500 above, a 403 is not covered by the cached 5. It also drops that record, so the
  // cache-only read at the end fails.
  service_.Script("/metadata/v1/versions/latest", {LoopbackAnswer(403, "no")});
  const auto forbidden = latest(Request(client::OnlineIfNotFound));
  ASSERT_FALSE(forbidden.IsSuccessful());
  EXPECT_EQ(forbidden.GetError().GetHttpStatus(), 403);
  EXPECT_FALSE(latest(Request(client::CacheOnly)).IsSuccessful());
}

// The cache is taken out before the client is built. The cache-only read can then get its 9 only
// from what the same client kept of the online answer.
TEST_F(CatalogClientTest, WithoutCacheKeepsAnswersInMemory) {
  settings_.cache = nullptr;
  service_.SetLatestVersion(9);
  CatalogClient client(client::VKN(kCatalog), settings_);
  EXPECT_EQ(client.GetLatestVersion(Request(client::OnlineIfNotFound)).GetFuture().get().GetResult().GetVersion(), 9);
  const auto cached = client.GetLatestVersion(Request(client::CacheOnly)).GetFuture().get();
  ASSERT_TRUE(cached.IsSuccessful());
  EXPECT_EQ(cached.GetResult().GetVersion(), 9);
}

TEST_F(CatalogClientTest, VersionListAndCompatibleVersions) {
  service_.SetVersionsBody(R"({"versions":[{"version":3},{"version":4}]})");
  CatalogClient client(client::VKN(kCatalog), settings_);
  std::optional<VersionInfosResponse> list;
  client.ListVersions(VersionsRequest().WithStartVersion(3).WithEndVersion(4).WithBillingTag(std::string("b")),
                      [&list](VersionInfosResponse response) { list = response; });
  ASSERT_TRUE(list.has_value() && list->IsSuccessful());
  EXPECT_EQ(list->GetResult().GetVersions().size(), 2u);
  std::optional<CompatibleVersionsResponse> compatible;
  client.GetCompatibleVersions(CompatibleVersionsRequest().WithLimit(10),
                               [&compatible](CompatibleVersionsResponse response) { compatible = response; });
  ASSERT_TRUE(compatible.has_value() && compatible->IsSuccessful());
  const auto requests = service_.Requests("metadata");
  ASSERT_EQ(requests.size(), 2u);
  // The query parameters come in alphabetical order, not in the order of the With calls.
  EXPECT_EQ(requests[0].target, "/metadata/v1/versions?billingTag=b&endVersion=4&startVersion=3");
  EXPECT_EQ(requests[1].body, R"({"dependencies":[]})");
}

TEST_F(CatalogClientTest, DestroyedOrCancelledRequestsAnswerCancelled) {
  auto scheduler = std::make_shared<thread::ThreadPoolTaskScheduler>(1);
  test::Gate gate;
  // Blocks the only worker before the client exists, so the requests below stay queued until the
  // gate opens. The time limit keeps a failed test from hanging here.
  scheduler->EnqueueTask([&gate] { gate.Wait(std::chrono::seconds(30)); }, 1000);
  settings_.task_scheduler = scheduler;
  service_.SetLatestVersion(4);

  std::mutex mutex;
  std::vector<CatalogVersionResponse> answers;
  const auto record = [&](CatalogVersionResponse response) {
    std::lock_guard<std::mutex> lock(mutex);
    answers.push_back(response);
  };
  test::LogCapture log;
  auto client = std::make_unique<CatalogClient>(client::VKN(kCatalog), settings_);
  auto cancelled = client->GetLatestVersion(Request(client::CacheWithUpdate), record);
  cancelled.Cancel();
  auto future = client->GetLatestVersion(Request(client::OnlineIfNotFound));
  client->GetLatestVersion(Request(client::OnlineIfNotFound), record);
  // The destructor gets its own thread so that this one stays free to open the gate, without which
  // no queued task can run.
  std::thread destroyer([&client] { client.reset(); });
  // Four tasks are pending: two for the CacheWithUpdate request, cancelled but still queued, and
  // one for each OnlineIfNotFound request. The gate must open only after this line is logged, or a
  // task could start before its cancel and reach the service.
  EXPECT_FALSE(log.WaitForLine([](const std::string& line) {
                      return line.find("Finishing, canceling 4 tasks.") != std::string::npos;
                    }).empty());
  gate.Open();
  destroyer.join();
  const auto from_future = future.GetFuture().get();
  EXPECT_EQ(from_future.GetError().GetErrorCode(), client::ErrorCode::kCancelled);
  // Two answers, from the two requests made with record; the future has its own, and the update
  // half of CacheWithUpdate calls nobody back.
  ASSERT_EQ(answers.size(), 2u);
  for (const auto& answer : answers) {
    ASSERT_FALSE(answer.IsSuccessful());
    EXPECT_EQ(answer.GetError().GetErrorCode(), client::ErrorCode::kCancelled);
    EXPECT_EQ(answer.GetError().GetHttpStatus(), -5);
    EXPECT_EQ(answer.GetError().GetMessage(), "Cancelled");
  }
  EXPECT_TRUE(service_.Requests("metadata").empty());
}

}  // namespace
}  // namespace tesk::dataservice::read
