#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <new>
#include <optional>

#include "mapsdk/datastore/client/AsyncResult.h"
#include "mapsdk/datastore/client/DataStoreClient.h"
#include "mapsdk/datastore/client/tests/WholeTileTestSupport.h"
#include "tests/support/LogCapture.h"

namespace tesk::quellan::datastore {
namespace {
namespace async_load_test {

using namespace whole_tile_test;
using TilesResponse = client::ApiResponse<Tiles, Error>;

bool IsDeferral(const TileRequest& request) { return request.tile_key.Level() == geo::TileKey::kInvalidLevel; }

/// A server whose loads answer on its own threads: the deferral's round
/// trip with an empty tile, other loads with the scripted error of their
/// catalog or a tile of the requested layers.
void AnswerOnThreads(Server& server, std::map<CatalogHandle, Error> errors = {}) {
  Server* raw = &server;
  server.SetTileLoadHandler(
      [raw, errors](CatalogHandle handle, const TileRequest& request, Server::TileCallback callback) {
        raw->RunOnThread([errors, handle, request, callback] {
          const auto error = errors.find(handle);
          if (!IsDeferral(request) && error != errors.end()) {
            callback(TileResponse(error->second));
          } else {
            callback(TileResponse(MakeTile(AsSet(request.layers))));
          }
        });
        return Server::StartAnswer(client::CancellationToken());
      });
}

/// Counts the deliveries of one load and keeps the first.
struct Delivery {
  std::mutex mutex;
  std::vector<TilesResponse> answers;
  std::promise<void> first;
  std::thread::id thread;
  void operator()(TilesResponse answer) {
    std::lock_guard<std::mutex> lock(mutex);
    answers.push_back(std::move(answer));
    if (answers.size() == 1) {
      thread = std::this_thread::get_id();
      first.set_value();
    }
  }
  bool Wait() { return first.get_future().wait_for(std::chrono::seconds(10)) == std::future_status::ready; }
};

TEST(ClientLoadAsyncTest, NoCatalogsIsRefusedWithoutCallback) {
  auto server = MakeServer();
  auto client = MakeClient(server, 0);
  test::LogCapture capture;
  bool called = false;
  const auto started = client->LoadAsync(IsaRequest(), [&called](TilesResponse) { called = true; });
  EXPECT_FALSE(started.IsSuccessful());
  EXPECT_EQ(started.GetError(), Error::kPreconditionFailed);
  EXPECT_TRUE(capture.Contains("UpdateTilesAsync, no catalogs added to the client."));
  EXPECT_FALSE(called);
}

TEST(ClientLoadAsyncTest, CachedAnswerNeverRunsOnTheCallingThreadInsideTheCall) {
  auto server = MakeServer();
  AnswerOnThreads(*server);
  auto client = MakeClient(server, 2);
  const TileRequest request = IsaRequest({"TollCost"});
  client->GetDecodedTiles().StoreTiles(request, {MakeTile({"TollCost"}), MakeTile({"TollCost"})});
  for (int run = 0; run < 100; ++run) {
    auto delivery = std::make_shared<Delivery>();
    std::atomic<bool> returned{false};
    const std::thread::id caller = std::this_thread::get_id();
    const auto started = client->LoadAsync(request, [delivery, &returned, caller](TilesResponse answer) {
      // On the calling thread only once the call has returned.
      EXPECT_TRUE(std::this_thread::get_id() != caller || returned.load());
      (*delivery)(std::move(answer));
    });
    returned = true;
    ASSERT_TRUE(started.IsSuccessful()) << run;
    ASSERT_TRUE(delivery->Wait()) << run;
    std::lock_guard<std::mutex> lock(delivery->mutex);
    ASSERT_EQ(delivery->answers.size(), 1u);
    ASSERT_TRUE(delivery->answers[0].IsSuccessful());
    EXPECT_EQ(delivery->answers[0].GetResult().size(), 2u);
  }
  // Only the deferrals reached the server: the tiles came from the LRU.
  for (const auto& [handle, sent] : server->TileLoads()) {
    EXPECT_TRUE(IsDeferral(sent));
    EXPECT_EQ(sent.fetch_option, client::CacheOnly);
  }
}

TEST(ClientLoadAsyncTest, CatalogOutcomes) {
  struct Case {
    const char* name;
    std::map<CatalogHandle, Error> errors;
    Error answer;
    std::size_t tiles;
  };
  const Case cases[] = {
      {"not found is an empty tile", {{9, Error::kNotFound}}, Error::kNone, 3},
      {"access denied fails the load", {{3, Error::kAccessDenied}}, Error::kAccessDenied, 0},
  };
  for (const Case& c : cases) {
    auto server = MakeServer();
    AnswerOnThreads(*server, c.errors);
    auto client = MakeClient(server, 3);
    auto delivery = std::make_shared<Delivery>();
    ASSERT_TRUE(client->LoadAsync(IsaRequest({"TollCost"}), [delivery](TilesResponse answer) {
                         (*delivery)(std::move(answer));
                       }).IsSuccessful())
        << c.name;
    ASSERT_TRUE(delivery->Wait()) << c.name;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::lock_guard<std::mutex> lock(delivery->mutex);
    ASSERT_EQ(delivery->answers.size(), 1u) << c.name;
    EXPECT_EQ(delivery->answers[0].GetError(), c.answer) << c.name;
    EXPECT_EQ(delivery->answers[0].GetResult().size(), c.tiles) << c.name;
    if (c.answer == Error::kNone) {
      EXPECT_TRUE(LayersOf(delivery->answers[0].GetResult()[1]).empty()) << c.name;
      EXPECT_EQ(LayersOf(delivery->answers[0].GetResult()[2]), std::set<std::string>{"TollCost"}) << c.name;
    }
  }
}

TEST(ClientLoadAsyncTest, LastingFailureStartsNoFurtherCatalog) {
  auto server = MakeServer();
  Server* raw = server.get();
  server->SetTileLoadHandler([raw](CatalogHandle handle, const TileRequest& request, Server::TileCallback callback) {
    // Catalog A fails at once; the deferral answers from a thread.
    if (handle == 3 && !IsDeferral(request)) {
      callback(TileResponse(Error::kAccessDenied));
    } else {
      raw->RunOnThread([callback] { callback(TileResponse(QuellanTile())); });
    }
    return Server::StartAnswer(client::CancellationToken());
  });
  auto client = MakeClient(server, 3);
  auto delivery = std::make_shared<Delivery>();
  ASSERT_TRUE(client->LoadAsync(IsaRequest({"TollCost"}), [delivery](TilesResponse answer) {
                       (*delivery)(std::move(answer));
                     }).IsSuccessful());
  ASSERT_TRUE(delivery->Wait());
  for (const auto& [handle, sent] : server->TileLoads()) {
    EXPECT_TRUE(handle == 3) << handle;
  }
  EXPECT_EQ(delivery->answers[0].GetError(), Error::kAccessDenied);
}

TEST(ClientLoadAsyncTest, CancelAnswersOnceAndLateCancelDoesNothing) {
  auto server = MakeServer();
  std::vector<Server::TileCallback> held;
  std::mutex held_mutex;
  server->SetTileLoadHandler([&](CatalogHandle, const TileRequest&, Server::TileCallback callback) {
    std::lock_guard<std::mutex> lock(held_mutex);
    held.push_back(std::move(callback));
    return Server::StartAnswer(client::CancellationToken());
  });
  auto client = MakeClient(server, 2);
  auto delivery = std::make_shared<Delivery>();
  auto started = client->LoadAsync(IsaRequest({"TollCost"}), [delivery](TilesResponse answer) {
    (*delivery)(std::move(answer));
  });
  ASSERT_TRUE(started.IsSuccessful());
  started.GetResult().Cancel();
  ASSERT_TRUE(delivery->Wait());
  started.GetResult().Cancel();
  {
    std::lock_guard<std::mutex> lock(held_mutex);
    for (auto& callback : held) {
      callback(TileResponse(MakeTile({"TollCost"})));
    }
  }
  std::lock_guard<std::mutex> lock(delivery->mutex);
  ASSERT_EQ(delivery->answers.size(), 1u);
  EXPECT_EQ(delivery->answers[0].GetError(), Error::kRequestCancelled);
}

TEST(ClientLoadAsyncTest, ServerThatRefusesAfterAnsweringGivesOneAnswer) {
  // A server that is not initialized calls the completion, then refuses.
  auto server = MakeServer();
  server->SetTileLoadHandler([](CatalogHandle, const TileRequest&, Server::TileCallback callback) {
    callback(TileResponse(Error::kPreconditionFailed));
    return Server::StartAnswer(Error::kPreconditionFailed);
  });
  auto client = MakeClient(server, 1);
  // Over every catalog, a refused start is that catalog's failure: the load
  // is answered with it once, after the call.
  auto delivery = std::make_shared<Delivery>();
  const auto all = client->LoadAsync(IsaRequest({"TollCost"}), [delivery](TilesResponse answer) {
    (*delivery)(std::move(answer));
  });
  ASSERT_TRUE(all.IsSuccessful());
  ASSERT_TRUE(delivery->Wait());
  int calls = 0;
  const AsyncLoadStart one =
      client->LoadAsync(0, IsaRequest({"TollCost"}), [&calls](TileResponse) { ++calls; });
  EXPECT_FALSE(one.started);
  EXPECT_EQ(one.error, Error::kPreconditionFailed);
  EXPECT_EQ(calls, 0);
  client.reset();
  const std::lock_guard<std::mutex> lock(delivery->mutex);
  ASSERT_EQ(delivery->answers.size(), 1u);
  EXPECT_EQ(delivery->answers[0].GetError(), Error::kPreconditionFailed);
}

TEST(ClientLoadAsyncTest, RefusedStartPassesTheServersErrorOn) {
  // A lasting refusal must not read as a retryable cancellation.
  auto server = MakeServer();
  Server* raw = server.get();
  server->SetTileLoadHandler([raw](CatalogHandle, const TileRequest& request, Server::TileCallback callback) {
    if (!IsDeferral(request)) {
      return Server::StartAnswer(Error::kUnknownCatalogHandle);
    }
    raw->RunOnThread([callback] { callback(TileResponse(QuellanTile())); });
    return Server::StartAnswer(client::CancellationToken());
  });
  auto client = MakeClient(server, 2);
  test::LogCapture capture;
  auto delivery = std::make_shared<Delivery>();
  ASSERT_TRUE(client->LoadAsync(IsaRequest({"TollCost"}), [delivery](TilesResponse answer) {
                       (*delivery)(std::move(answer));
                     }).IsSuccessful());
  ASSERT_TRUE(delivery->Wait());
  EXPECT_EQ(delivery->answers[0].GetError(), Error::kUnknownCatalogHandle);
  EXPECT_TRUE(capture.Contains("Failed to async download a tile, catalog_handle=all, request=389114729@isa, "
                               "error=kUnknownCatalogHandle"));
}

TEST(ClientLoadAsyncTest, OneCatalogStoresAndDelivers) {
  auto server = MakeServer();
  AnswerOnThreads(*server);
  auto client = MakeClient(server, 2, {{}, [](const geo::TileKey&) { return false; }});
  test::LogCapture capture;
  EXPECT_EQ(client->LoadAsync(1, IsaRequest(), [](TileResponse) {}).error, Error::kForbidden);
  EXPECT_TRUE(capture.Contains("Cannot async load a tile 389114729, it is not allowed, catalog_handle=1"));
  std::promise<TileResponse> promise;
  const AsyncLoadStart start = client->LoadAsync(0, IsaRequest({"TollCost"}), [&promise](TileResponse answer) {
    promise.set_value(std::move(answer));
  });
  ASSERT_TRUE(start.started);
  auto future = promise.get_future();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(LayersOf(future.get().GetResult()), std::set<std::string>{"TollCost"});
  const auto stored = client->GetDecodedTiles().GetTiles(IsaRequest({"TollCost"}));
  ASSERT_TRUE(stored);
  EXPECT_EQ(LayersOf((*stored)[0]), std::set<std::string>{"TollCost"});
}

// The caller's callback runs inside the client's continuation on a server
// thread, which holds the client while it runs. Destroying the client
// meanwhile must wait for that continuation and end the client on the
// destroying thread: the catalogs are released by the time the destructor
// returns, not later on the server's thread.
TEST(ClientLoadAsyncTest, DestructionWaitsForAContinuationOnAServerThread) {
  auto server = MakeServer();
  AnswerOnThreads(*server);
  auto client = std::make_unique<DataStoreClient>(server, DataStoreClientSettings{64});
  ASSERT_TRUE(client->AddCatalog("A", {}).IsSuccessful());
  auto delivered = std::make_shared<std::promise<void>>();
  std::promise<void> destroyed;
  std::shared_future<void> destroyed_future = destroyed.get_future().share();
  const AsyncLoadStart start =
      client->LoadAsync(0, IsaRequest({"TollCost"}), [delivered, destroyed_future](TileResponse) {
        delivered->set_value();
        // Still running when the destruction starts; answers at the bound
        // when the destructor waits, at once when it does not.
        destroyed_future.wait_for(std::chrono::milliseconds(200));
      });
  ASSERT_TRUE(start.started);
  ASSERT_EQ(delivered->get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  client.reset();
  const std::vector<CatalogHandle> released = server->ReleasedHandles();
  destroyed.set_value();
  EXPECT_EQ(released, std::vector<CatalogHandle>{3});
}

// A callback may destroy the client from within: the destruction does not
// wait for its own thread, and the continuation ends the client after it.
TEST(ClientLoadAsyncTest, ACallbackMayDestroyTheClient) {
  auto server = MakeServer();
  AnswerOnThreads(*server);
  auto client = std::make_unique<DataStoreClient>(server, DataStoreClientSettings{64});
  ASSERT_TRUE(client->AddCatalog("A", {}).IsSuccessful());
  std::promise<void> returned;
  std::shared_future<void> returned_future = returned.get_future().share();
  std::promise<void> done;
  const AsyncLoadStart start =
      client->LoadAsync(0, IsaRequest({"TollCost"}), [&client, &done, returned_future](TileResponse) {
        returned_future.wait();  // not while the start still runs in the client
        client.reset();
        done.set_value();
      });
  returned.set_value();
  ASSERT_TRUE(start.started);
  ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // The client lets go of the server once its continuation ended.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (server.use_count() > 1 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(server.use_count(), 1);
  EXPECT_EQ(server->ReleasedHandles(), std::vector<CatalogHandle>{3});
}

// A result let go of unheard cancels its load. A cancel that throws (the
// load's token out of memory) lets nothing out of the destructor or a move
// over the result; the context stays cancelled, so the load answers nobody.
TEST(AsyncResultTest, LettingGoUnheardWhileTheCancelThrowsLetsNothingOut) {
  for (const bool moved_over : {false, true}) {
    SCOPED_TRACE(moved_over ? "moved over" : "destroyed");
    client::CancellationContext context;
    context.ExecuteOrCancelled([] { return client::CancellationToken([] { throw std::bad_alloc(); }); });
    {
      AsyncResult result(std::make_shared<AsyncResult::Block>(), context);
      if (moved_over) {
        result = AsyncResult(std::make_shared<AsyncResult::Block>(), std::nullopt);
      }
    }
    EXPECT_TRUE(context.IsCancelled());
  }
}

// A load over every catalog ("A", "B", "C") whose catalogs the test answers in
// turn: it answers once, after the last, with every catalog's tile (one
// without such a tile counts with an empty one), or with the first lasting
// failure among them.
TEST(ClientLoadAsyncTest, AllCatalogsAnswerOnceAfterTheLastWithTheFirstLastingFailure) {
  struct Case {
    const char* name;
    Error answers[3];  // kNone: a tile
    Error error;       // kNone: success
  };
  const Case cases[] = {
      {"every catalog", {Error::kNone, Error::kNone, Error::kNone}, Error::kNone},
      {"one without the tile", {Error::kNone, Error::kIncompleteData, Error::kNone}, Error::kNone},
      {"two lasting failures", {Error::kAccessDenied, Error::kTimeOut, Error::kNone}, Error::kAccessDenied},
      {"a lasting failure after one without the tile", {Error::kNotFound, Error::kNone, Error::kForbidden},
       Error::kForbidden},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto server = MakeServer();
    std::mutex mutex;
    std::map<CatalogHandle, Server::TileCallback> held;
    server->SetTileLoadHandler(
        [&mutex, &held](CatalogHandle handle, const TileRequest& request, Server::TileCallback callback) {
          if (IsDeferral(request)) {
            callback(TileResponse(QuellanTile()));
          } else {
            std::lock_guard<std::mutex> lock(mutex);
            held.emplace(handle, std::move(callback));
          }
          return Server::StartAnswer(client::CancellationToken());
        });
    auto client = MakeClient(server, 3);
    std::vector<TilesResponse> answers;
    ASSERT_TRUE(client->LoadAsync(IsaRequest({"TollCost"}), [&answers](TilesResponse answer) {
                        answers.push_back(std::move(answer));
                      }).IsSuccessful());
    std::vector<Server::TileCallback> in_order;
    {
      std::lock_guard<std::mutex> lock(mutex);
      ASSERT_EQ(held.size(), 3u);
      for (auto& [handle, callback] : held) {
        in_order.push_back(std::move(callback));
      }
    }
    // The server's handles of A, B and C ascend with the client's.
    for (std::size_t h = 0; h < 3; ++h) {
      EXPECT_TRUE(answers.empty()) << "answered before catalog " << h;
      in_order[h](c.answers[h] == Error::kNone ? TileResponse(MakeTile({"TollCost"})) : TileResponse(c.answers[h]));
    }
    ASSERT_EQ(answers.size(), 1u);
    if (c.error != Error::kNone) {
      ASSERT_FALSE(answers[0].IsSuccessful());
      EXPECT_EQ(answers[0].GetError(), c.error);
      continue;
    }
    ASSERT_TRUE(answers[0].IsSuccessful()) << ErrorToString(answers[0].GetError());
    const Tiles& tiles = answers[0].GetResult();
    ASSERT_EQ(tiles.size(), 3u);
    for (std::size_t h = 0; h < 3; ++h) {
      EXPECT_EQ(LayersOf(tiles[h]).empty(), c.answers[h] != Error::kNone) << h;
    }
  }
}

}  // namespace async_load_test
}  // namespace
}  // namespace tesk::quellan::datastore
