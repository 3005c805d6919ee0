/*
 * Runs a client's whole-tile, encoded, prefetch, query and asset operations through a real server
 * down to a scripted service. Most tests compare two observations: what the callback received, and
 * how many requests reached the service, which shows whether a load came from a cache. Answers to
 * asynchronous calls arrive on other threads, so they are carried back through promises or awaited
 * by polling. The last test checks lifetime: a callback may drop the final outside reference to
 * the client while the call that started its request is still running.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "mapsdk/datastore/client/tests/ServerBackedClientFixture.h"
#include "mapsdk/datastore/server/tests/HeldRequestStarts.h"
#include "tests/support/Gate.h"

namespace tesk::quellan::datastore::catalog_manager_test {
namespace {
namespace whole_tile_over_server_test {

using QuellanTile = ::quellan::decoder::QuellanTile;
using Tiles = std::vector<QuellanTile>;
using Payloads = AbstractDataStoreClient::Payloads;

/// The whole-tile, encoded, prefetch and query operations of a client over
/// the real server.
class ClientWholeTileOverServerTest : public ServerBackedClientFixture {
 protected:
  // All loads here ask for the root tile and one layer, so only the fetch option varies between
  // them.
  TileRequest Request(client::FetchOptions fetch_option = client::OnlineIfNotFound) const {
    return TileRequest{root_, kGroup, {"B"}, fetch_option};
  }

  static std::vector<std::string> Texts(const Payloads& payloads) {
    std::vector<std::string> texts;
    for (const LayerPayloadData& payload : payloads) {
      // Copies the bytes out, so that tests can compare them after the callback's payloads are
      // gone.
      texts.emplace_back(reinterpret_cast<const char*>(payload.data), payload.size);
    }
    return texts;
  }

  std::size_t DestroyedClients() const {
    const std::vector<std::string> lines = logs_.Lines();
    return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
      // Both fragments must be on the same line, since the text between them varies from client to
      // client.
      return line.find("DataStoreClient(") != std::string::npos && line.find(") destroyed") != std::string::npos;
    }));
  }
};

TEST_F(ClientWholeTileOverServerTest, CallbackLoadsDownloadOnceThenAnswerFromTheTileLru) {
  auto client = MakeClient();
  EXPECT_FALSE(client->IsCached(0, Request()));
  int calls = 0;
  EXPECT_EQ(client->Load(0, Request(),
                         [&calls](const QuellanTile& tile) {
                           ++calls;
                           EXPECT_TRUE(tile.layer_group_configuration);
                         }),
            Error::kNone);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(client->IsCached(0, Request()));

  // Taken after the first load, so that an unchanged count proves the second load sent nothing.
  const std::size_t requests = service_.Requests().size();
  std::vector<std::size_t> sizes;
  // Without a handle the load covers every catalog and passes one vector with a tile for each; one
  // catalog gives size 1.
  EXPECT_EQ(client->Load(Request(), [&sizes](const Tiles& tiles) { sizes.push_back(tiles.size()); }), Error::kNone);
  EXPECT_EQ(sizes, std::vector<std::size_t>{1});
  EXPECT_EQ(service_.Requests().size(), requests);
}

TEST_F(ClientWholeTileOverServerTest, AsynchronousAndPolledLoadsAnswerOneTilePerCatalog) {
  auto client = MakeClient();
  const std::thread::id caller = std::this_thread::get_id();
  std::promise<client::ApiResponse<Tiles, Error>> answered;
  std::atomic<int> calls{0};
  std::atomic<bool> on_caller{false};
  const auto started = client->LoadAsync(Request(), [&](client::ApiResponse<Tiles, Error> answer) {
    on_caller = on_caller || std::this_thread::get_id() == caller;
    // Only the first answer sets the promise, because setting it twice would throw. Further
    // answers are still counted and fail the check at the end.
    if (calls.fetch_add(1) == 0) {
      answered.set_value(std::move(answer));
    }
  });
  ASSERT_TRUE(started.IsSuccessful()) << ErrorToString(started.GetError());
  auto future = answered.get_future();
  const auto answer = Take(future);
  ASSERT_TRUE(answer.IsSuccessful()) << ErrorToString(answer.GetError());
  EXPECT_EQ(answer.GetResult().size(), 1u);
  // The callback must not run on the thread that called LoadAsync, neither inside the call nor
  // later.
  EXPECT_FALSE(on_caller.load());

  // A fresh client polls: the background download ends in one answer.
  client = MakeClient();
  std::vector<std::size_t> sizes;
  Error polled = Error::kNotReady;
  // Each poll passes a callback, but only the one that gets the tiles may run it. A single size
  // recorded after any number of kNotReady polls confirms that.
  EXPECT_TRUE(WaitUntil([&] {
    polled = client->TryLoad(Request(), [&sizes](const Tiles& tiles) { sizes.push_back(tiles.size()); });
    return polled != Error::kNotReady;
  }));
  EXPECT_EQ(polled, Error::kNone) << ErrorToString(polled);
  EXPECT_EQ(sizes, std::vector<std::size_t>{1});
  // Checked last, so that a second answer to the first client's load, even one sent while that
  // client was replaced, would be seen.
  EXPECT_EQ(calls.load(), 1);
}

TEST_F(ClientWholeTileOverServerTest, EncodedLoadsHandOverTheBundlesBytes) {
  auto client = MakeClient();
  std::vector<std::vector<std::string>> answers;
  // Nothing is cached yet: a cache-only load finds nothing and calls nobody.
  EXPECT_EQ(client->LoadEncoded(0, Request(client::CacheOnly),
                                [&](const Payloads& payloads) { answers.push_back(Texts(payloads)); }),
            Error::kNotFound);
  EXPECT_TRUE(answers.empty());
  EXPECT_TRUE(logs_.Contains("Tile not found in cache, catalog_handle=0, request=" + root_.ToTileId() + "@" + kGroup));
  EXPECT_EQ(BlobRequests(BundleHandle()), 0u);

  // The first load allowed to go online; it fetches the bundle that the cache-only load after it
  // reads.
  EXPECT_EQ(client->LoadEncoded(0, Request(), [&](const Payloads& payloads) { answers.push_back(Texts(payloads)); }),
            Error::kNone);
  EXPECT_EQ(client->LoadEncoded(Request(client::CacheOnly),
                                [&](const std::vector<Payloads>& all) {
                                  // Guards the index below; a fatal assertion in this lambda
                                  // leaves only the lambda.
                                  ASSERT_EQ(all.size(), 1u);
                                  answers.push_back(Texts(all[0]));
                                }),
            Error::kNone);
  const std::vector<std::string> bytes = {"encoded-b"};
  EXPECT_EQ(answers, (std::vector<std::vector<std::string>>{bytes, bytes}));
  // Two successful loads, one blob request: the second was served from the cache.
  EXPECT_EQ(BlobRequests(BundleHandle()), 1u);
}

TEST_F(ClientWholeTileOverServerTest, PrefetchesFetchTheBundleForLaterCacheOnlyLoads) {
  auto client = MakeClient();
  // The prefetch names a grandchild of the root, while the final load asks for the root itself. It
  // succeeds because the bundle fetched for the one also serves the other.
  const geo::TileKey tile = root_.GetChild(2).GetChild(1);
  PrefetchRequest request;
  request.tile_keys = {tile};
  request.layer_group = kGroup;

  std::promise<client::ApiResponse<PrefetchResult, Error>> one;
  const auto started = client->Prefetch(
      0, request, [&one](client::ApiResponse<PrefetchResult, Error> answer) { one.set_value(std::move(answer)); },
      nullptr);
  ASSERT_TRUE(started.IsSuccessful()) << ErrorToString(started.GetError());
  auto one_future = one.get_future();
  const auto answer = Take(one_future);
  ASSERT_TRUE(answer.IsSuccessful()) << ErrorToString(answer.GetError());
  EXPECT_EQ(answer.GetResult().tile_keys, std::vector<geo::TileKey>{tile});
  EXPECT_EQ(answer.GetResult().layer_group, kGroup);

  using AllAnswer = client::ApiResponse<MultiRequestResult<PrefetchResult>, Error>;
  std::promise<AllAnswer> all;
  ASSERT_TRUE(client->Prefetch(request, [&all](AllAnswer reply) { all.set_value(std::move(reply)); }, nullptr)
                  .IsSuccessful());
  auto all_future = all.get_future();
  const AllAnswer every = Take(all_future);
  ASSERT_TRUE(every.IsSuccessful()) << ErrorToString(every.GetError());
  // The form without a handle answers with one result per catalog, looked up by handle.
  ASSERT_EQ(every.GetResult().size(), 1u);
  EXPECT_EQ(every.GetResult().at(0).tile_keys, std::vector<geo::TileKey>{tile});

  std::vector<std::string> bytes;
  const auto keep = [&bytes](const Payloads& payloads) { bytes = Texts(payloads); };
  // CacheOnly cannot fetch anything, so kNone here proves that the prefetches stored the bundle.
  EXPECT_EQ(client->LoadEncoded(0, Request(client::CacheOnly), keep), Error::kNone);
  EXPECT_EQ(bytes, std::vector<std::string>{"encoded-b"});
}

TEST_F(ClientWholeTileOverServerTest, QueriesAnswerUnderClientHandles) {
  auto client = MakeClient();
  // Handle 7 belongs to no catalog. The request as a whole still succeeds, and the error appears
  // only in the entry for 7.
  const auto configured = client->GetCatalogsConfiguration(CatalogsConfigurationRequest{{0, 7}}).Wait();
  ASSERT_TRUE(configured.IsSuccessful()) << ErrorToString(configured.GetError());
  ASSERT_EQ(configured.GetResult().size(), 2u);
  for (const CatalogConfigurationResponse& entry : configured.GetResult()) {
    // Entries are told apart by handle, so the loop does not depend on their order.
    if (entry.GetPayload() == 7u) {
      EXPECT_EQ(entry.GetError(), Error::kUnknownCatalogHandle);
      continue;
    }
    EXPECT_EQ(entry.GetPayload(), 0u);
    ASSERT_TRUE(entry.IsSuccessful()) << ErrorToString(entry.GetError());
    EXPECT_EQ(entry.GetResult()->GetLayerGroups(), std::vector<std::string>{kGroup});
  }
  const auto latest = client->GetLatestVersion(0);
  ASSERT_TRUE(latest.IsSuccessful()) << ErrorToString(latest.GetError());
  EXPECT_EQ(latest.GetResult(), 180);

  // Going offline through the server shows in the client at once, and the version query then fails
  // although it succeeded just before.
  ASSERT_EQ(server_->SetNetworkMode(false), Error::kNone);
  EXPECT_FALSE(client->IsOnline());
  EXPECT_EQ(client->GetLatestVersion(0).GetError(), Error::kOffline);
  EXPECT_TRUE(logs_.Contains("failed to get the latest catalog version, error=kOffline"));
}

TEST_F(ClientWholeTileOverServerTest, AssetLoadsPassTheServersAnswersOn) {
  auto client = MakeClient();
  using AssetsAnswer = client::ApiResponse<AssetsResult, Error>;
  // A refused start reports through its return value alone; calling back as well would report the
  // failure twice.
  auto never = [](AssetsAnswer) { ADD_FAILURE() << "a refused asset request calls nobody"; };
  // The server's own refusal reaches the caller, not a retryable stand-in.
  EXPECT_EQ(client->LoadAssets(0, AssetsRequest{}, nullptr, never).GetError(), Error::kBadRequest);
  EXPECT_EQ(client->PrefetchAssets(0, AssetsRequest{}, never).GetError(), Error::kBadRequest);

  AssetsRequest request;
  request.resources.push_back(ResourceRequest{root_, "Road", "icon.png", "icon"});
  // One 503 for the configuration blob lets the start succeed and the load fail afterwards, so
  // kServiceUnavailable has to come through the callback.
  service_.Script("/blob/v1/layers/configuration/data/hg", {test::LoopbackAnswer(503)});
  std::promise<AssetsAnswer> answered;
  std::atomic<int> calls{0};
  const auto started = client->LoadAssets(0, request, [](const ResourcePayloadData&) {}, [&](AssetsAnswer answer) {
    if (calls.fetch_add(1) == 0) {
      answered.set_value(std::move(answer));
    }
  });
  ASSERT_TRUE(started.IsSuccessful()) << ErrorToString(started.GetError());
  auto future = answered.get_future();
  EXPECT_EQ(Take(future).GetError(), Error::kServiceUnavailable);
  // The client is destroyed before the count is read, so that an extra answer given during its
  // destruction would be noticed.
  client.reset();
  EXPECT_EQ(calls.load(), 1);
}

// A callback may destroy the client while the call that started its request
// is still running on another thread: the calling thread is held right after
// each request it starts (in the client and in the server below it) until the
// callback has destroyed the client, and then returns through the rest of
// the call, which still has the client. (The whole-tile asynchronous loads
// are not among them: an answer that arrives during their start is handed to
// the caller's thread after the start.)
TEST_F(ClientWholeTileOverServerTest, ACallbackMayDestroyTheClientWhileItsStartIsStillRunning) {
  using Drop = std::function<void()>;
  using Start = std::function<bool(DataStoreClient&, Drop)>;
  using AssetsAnswer = client::ApiResponse<AssetsResult, Error>;
  PrefetchRequest prefetch;
  prefetch.tile_keys = {root_};
  prefetch.layer_group = kGroup;
  AssetsRequest assets;
  assets.resources.push_back(ResourceRequest{root_, "B", "icon.png", "icon"});
  // Each case starts one operation whose only callback action is drop, and returns whether the
  // start succeeded. The callbacks hold drop by value, as they may run after the start function's
  // own parameter is gone.
  const struct {
    const char* name;
    Start start;
  } cases[] = {
      {"prefetch of one catalog",
       [&prefetch](DataStoreClient& client, Drop drop) {
         return client.Prefetch(0, prefetch, [drop](client::ApiResponse<PrefetchResult, Error>) { drop(); }, nullptr)
             .IsSuccessful();
       }},
      {"prefetch of every catalog",
       [&prefetch](DataStoreClient& client, Drop drop) {
         return client
             .Prefetch(
                 prefetch, [drop](client::ApiResponse<MultiRequestResult<PrefetchResult>, Error>) { drop(); }, nullptr)
             .IsSuccessful();
       }},
      {"asset load",
       [&assets](DataStoreClient& client, Drop drop) {
         return client.LoadAssets(0, assets, [](const ResourcePayloadData&) {}, [drop](AssetsAnswer) { drop(); })
             .IsSuccessful();
       }},
      {"asset prefetch",
       [&assets](DataStoreClient& client, Drop drop) {
         return client.PrefetchAssets(0, assets, [drop](AssetsAnswer) { drop(); }).IsSuccessful();
       }},
  };
  // Log lines pile up over the cases, so the number of destroyed clients is compared with a
  // running total.
  std::size_t destroyed = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The outer pointer is shared with the callback, which empties the inner one and so gives up
    // the test's reference to the client.
    auto holder = std::make_shared<std::shared_ptr<DataStoreClient>>(MakeClient());
    // This reference keeps nothing alive. After the callback's reset, the running call depends on
    // the reference it holds itself.
    DataStoreClient& client = **holder;
    auto dropped = std::make_shared<test::Gate>();
    bool gone_at_drop = false;
    {
      // Holds the calling thread after each request it starts until the gate opens, which makes
      // the callback's reset fall inside the call.
      test_support::HeldRequestStarts held(dropped);
      EXPECT_TRUE(c.start(client, [this, holder, dropped, &gone_at_drop, destroyed] {
        holder->reset();
        // Looked up after the reset but before the gate opens, while the caller is still held. A
        // destroyed client at this point would mean that the call had not kept it alive. The count
        // is captured by value, as it stood before this case.
        gone_at_drop = DestroyedClients() > destroyed;
        dropped->Open();
      }));
    }
    // Needed besides the check below: if the callback had not run, gone_at_drop would still be
    // false and prove nothing.
    EXPECT_TRUE(dropped->IsOpen()) << "the callback did not destroy the client while its start was held";
    EXPECT_FALSE(gone_at_drop) << "the client went while the call that started the request still used it";
    // The client is gone, and has let go of the server, once the call
    // returned and the callback's continuation ended.
    ++destroyed;
    // Polled, because the last reference may be released on another thread after the start has
    // returned. A use count of 1 leaves the fixture as the server's only owner, so the next case
    // starts from the same state.
    EXPECT_TRUE(WaitUntil([&] { return DestroyedClients() == destroyed && server_.use_count() == 1; }));
  }
}

}  // namespace whole_tile_over_server_test
}  // namespace
}  // namespace tesk::quellan::datastore::catalog_manager_test
