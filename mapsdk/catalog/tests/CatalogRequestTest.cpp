/*
 * Drives a catalog against the fixture's loopback service and checks how its asynchronous reads
 * end. A request is entered in the catalog's registry of pending contexts, runs there and is gone
 * from it afterwards; going offline, closing the registry, cancelling the caller's context or
 * destroying the catalog can cut it short with a cancelled answer. Tests that need a request in a
 * known state first hold the worker thread or the service's blob path. The last three tests turn
 * to versions and to the layer clients a catalog hands out, partly under concurrent calls.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "mapsdk/catalog/tests/CatalogFixture.h"

namespace tesk::quellan::datastore::catalog_test {
namespace {

namespace read = dataservice::read;

using CatalogRequestTest = CatalogFixture;

// What a request could do when it was made decides its fate: one made offline cannot use the
// network and must survive the switch that cancels its neighbours.
TEST_F(CatalogRequestTest, GoingOfflineCancelsWhatMayUseTheNetwork) {
  // One worker, held: every reader task waits in the queue.
  auto pool = std::make_shared<thread::ThreadPoolTaskScheduler>(1);
  // The pool's sole worker blocks on this local through a reference, so the gate has to be opened
  // before the test ends.
  test::Gate worker;
  pool->EnqueueTask([&worker] { worker.Wait(); });
  settings_.task_scheduler = pool;
  auto catalog = MakeCatalog(7, false);

  std::promise<read::PartitionsResponse> cache_only;
  // Made while the catalog is offline, so OnlineIfNotFound comes down to a read of the cache,
  // although the catalog goes online right after.
  catalog->GetPartitions("L", {"1"}, client::OnlineIfNotFound, {}, Into(cache_only));
  catalog->SetOnline(true);
  std::promise<read::DataResponse> online_only;
  catalog->GetData("L", std::nullopt, "h", client::OnlineOnly, std::nullopt, {}, Into(online_only));
  std::promise<Catalog::NoResultResponse> streamed;
  catalog->StreamPartitions("L", [](read::model::Partition) {}, Into(streamed), {});
  EXPECT_EQ(catalog->GetPendingContexts().GetContextCount(), 3U);

  // The repeated call finds the catalog offline already and must be harmless.
  catalog->SetOnline(false);
  catalog->SetOnline(false);
  catalog->SetOnline(true);
  std::promise<read::DataResponse> later;
  // Made after the return to online, so the earlier cancellation must not reach it, and neither
  // may the redundant SetOnline(true) that follows.
  catalog->GetData("L", std::nullopt, "h", client::OnlineOnly, std::nullopt, {}, Into(later));
  catalog->SetOnline(true);
  // Opened after the last switch, so no read could finish before the switches had their effect.
  worker.Open();

  auto online_only_future = online_only.get_future();
  auto streamed_future = streamed.get_future();
  auto cache_only_future = cache_only.get_future();
  auto later_future = later.get_future();
  ExpectCancelled(Take(online_only_future).GetError());
  ExpectCancelled(Take(streamed_future).GetError());
  const auto kept = Take(cache_only_future);
  // The cache read may still fail for want of a record; what matters is that it was not cancelled.
  EXPECT_NE(kept.GetError().GetErrorCode(), client::ErrorCode::kCancelled);
  const auto data = Take(later_future);
  ASSERT_TRUE(data.IsSuccessful()) << data.GetError().GetMessage();
  EXPECT_EQ(std::string(data.GetResult()->begin(), data.GetResult()->end()), "blob-bytes");
}

// CancelPendingRequests closes the registry for good as far as this catalog's next request is
// concerned: that request is refused, not queued.
TEST_F(CatalogRequestTest, ClosedRegistryAnswersAtOnceWithoutRequest) {
  auto catalog = MakeCatalog();
  catalog->CancelPendingRequests();
  // Checked right after the call without waiting, so the callback has to run inside GetData on
  // this thread.
  std::optional<read::DataResponse> answer;
  catalog->GetData("L", std::nullopt, "h", client::OnlineOnly, std::nullopt, {},
                   [&answer](read::DataResponse response) { answer = std::move(response); });
  ASSERT_TRUE(answer.has_value());
  ExpectCancelled(answer->GetError());
  EXPECT_TRUE(service_.Requests().empty());
}

TEST_F(CatalogRequestTest, CancelledContextIsAnsweredAtOnceAndLeavesNothingRegistered) {
  auto catalog = MakeCatalog();
  client::CancellationContext context;
  context.CancelOperation();
  std::optional<read::PartitionsResponse> answer;
  catalog->GetPartitions("L", {"1"}, client::OnlineOnly, context,
                         [&answer](read::PartitionsResponse response) { answer = std::move(response); });
  ASSERT_TRUE(answer.has_value());
  ExpectCancelled(answer->GetError());
  EXPECT_EQ(catalog->GetPendingContexts().GetContextCount(), 0U);
  EXPECT_TRUE(service_.Requests().empty());
}

// Goes straight to the registry with work that completes inline, so the plain counter needs no
// lock. The first completion wins and the second is dropped.
TEST_F(CatalogRequestTest, WorkThatAnswersTwiceReachesTheCallerOnce) {
  auto catalog = MakeCatalog();
  int calls = 0;
  std::string message;
  catalog->GetPendingContexts().Add(
      client::CancellationContext(),
      [](client::CancellationContext, std::function<void(read::DataResponse)> completion) {
        completion(read::DataResponse(client::ApiError(client::ErrorCode::kNotFound, "first")));
        completion(read::DataResponse(client::ApiError(client::ErrorCode::kNotFound, "second")));
      },
      [&calls, &message](read::DataResponse response) {
        ++calls;
        message = response.GetError().GetMessage();
      });
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(message, "first");
  EXPECT_EQ(catalog->GetPendingContexts().GetContextCount(), 0U);
}

// The destructor has to cancel the held request and then wait until its callback has returned,
// because the callback may use state that dies soon after the catalog.
TEST_F(CatalogRequestTest, DestructionWaitsForTheCallbackOfAHeldRequest) {
  Hold(kBlobPath);
  auto catalog = MakeCatalog();
  std::atomic<bool> answered{false};
  std::atomic<bool> cancelled{false};
  catalog->GetData("L", std::nullopt, "h", client::OnlineOnly, std::nullopt, {},
                   [&answered, &cancelled](read::DataResponse response) {
                     // Widens the window: a destructor that did not wait would return during this
                     // sleep, and `answered` would still be false.
                     std::this_thread::sleep_for(std::chrono::milliseconds(50));
                     cancelled = response.GetError().GetErrorCode() == client::ErrorCode::kCancelled;
                     // Set last, so a true value also means that `cancelled` has been stored.
                     answered = true;
                   });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Waits until the request has reached the service, so that destruction meets a transfer under
  // way and not a task still in the queue. The deadline keeps a lost request from hanging the
  // test.
  while (service_.Requests("blob").empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_FALSE(service_.Requests("blob").empty());
  catalog.reset();
  EXPECT_TRUE(answered.load());
  EXPECT_TRUE(cancelled.load());
}

TEST_F(CatalogRequestTest, CallerCancelReachesTheHeldRequest) {
  Hold(kBlobPath);
  auto catalog = MakeCatalog();
  client::CancellationContext context;
  std::promise<read::DataResponse> answer;
  catalog->GetData("L", std::nullopt, "h", client::OnlineOnly, std::nullopt, context, Into(answer));
  // Cancels through the caller's own context object, which must share its state with the one
  // passed to GetData.
  context.CancelOperation();
  auto future = answer.get_future();
  ExpectCancelled(Take(future).GetError());
  EXPECT_TRUE(Drained(*catalog));
  EXPECT_TRUE(context.IsCancelled());
}

TEST_F(CatalogRequestTest, VersionAndLayerClients) {
  auto catalog = MakeCatalog(std::nullopt);
  // Without a version GetVersion answers -1, while the settings keep the optional empty.
  EXPECT_EQ(catalog->GetVersion(), -1);
  EXPECT_FALSE(catalog->GetSettings().version.has_value());
  const auto before = catalog->GetLayerClient("A");
  EXPECT_EQ(catalog->GetLayerClient("A"), before);
  catalog->SetVersion(7);
  EXPECT_EQ(catalog->GetVersion(), 7);
  EXPECT_EQ(catalog->GetSettings().version, 7);
  const auto after = catalog->GetLayerClient("A");
  // Since `before` still owns the old client, a new one cannot reuse its address, so unequal
  // pointers prove that SetVersion dropped the old client.
  EXPECT_NE(after, before);
  // A client handed out before stays usable after the catalog dropped it.
  EXPECT_FALSE(before->IsCached("1"));

  auto offline = MakeCatalog(7, false);
  // Offline, even OnlineOnly is turned into CacheOnly; the online catalog leaves it as it is.
  EXPECT_EQ(offline->ResolveFetchOption(client::OnlineOnly), client::CacheOnly);
  EXPECT_EQ(catalog->ResolveFetchOption(client::OnlineOnly), client::OnlineOnly);
}

TEST_F(CatalogRequestTest, ReadsRacingSetVersionAreAllAnswered) {
  auto catalog = MakeCatalog();
  std::promise<read::DataResponse> warm;
  catalog->GetData("L", std::nullopt, "h", client::OnlineIfNotFound, std::nullopt, {}, Into(warm));
  auto warm_future = warm.get_future();
  // The fatal check comes before the threads start: returning from the test with a joinable
  // std::thread would terminate the process.
  ASSERT_TRUE(Take(warm_future).IsSuccessful());

  std::atomic<bool> stop{false};
  std::thread versions([&catalog, &stop] {
    while (!stop.load()) {
      catalog->SetVersion(7);
    }
  });
  std::thread holder([&catalog, &stop] {
    // A client held across SetVersion stays usable.
    while (!stop.load()) {
      const auto client = catalog->GetLayerClient("L");
      client->IsCached("1");
    }
  });
  for (int round = 0; round < 200; ++round) {
    std::promise<read::DataResponse> answer;
    // The warmed cache lets this read succeed. If a SetVersion on the other thread cuts in, a
    // cancelled answer is the one failure accepted.
    catalog->GetData("L", std::nullopt, "h", client::CacheOnly, std::nullopt, {}, Into(answer));
    auto future = answer.get_future();
    const auto response = Take(future);
    if (!response.IsSuccessful()) {
      ExpectCancelled(response.GetError());
    }
  }
  // Must come before the joins, as both loops run until they see it.
  stop = true;
  versions.join();
  holder.join();
  EXPECT_TRUE(Drained(*catalog));
}

TEST_F(CatalogRequestTest, ConcurrentFirstUseGivesOneClient) {
  auto catalog = MakeCatalog();
  // Sized up front, so the threads write to separate elements and the vector does not reallocate
  // beneath them.
  std::vector<std::shared_ptr<Catalog::LayerClient>> clients(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < clients.size(); ++i) {
    threads.emplace_back([&catalog, &clients, i] { clients[i] = catalog->GetLayerClient("A"); });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  for (const auto& client : clients) {
    EXPECT_EQ(client, clients[0]);
  }
}

}  // namespace
}  // namespace tesk::quellan::datastore::catalog_test
