/*
 * Checks the client's blocking tile loads, which pass their tiles to a callback and return an
 * Error, for one catalog or for all of them. Each test scripts a test server, calls Load, and
 * compares the returned error with what the callback, the log, the decoded tile cache and the
 * server's list of loads show. AnswerInline replies before the start of a load has returned, while
 * the last test withholds the reply so that Shutdown has to end the wait. Error scripts use server
 * handles, 3 and 9 for client catalogs 0 and 1, whereas Load takes client handles.
 */
#include <gtest/gtest.h>

#include <map>

#include "mapsdk/datastore/client/tests/WholeTileTestSupport.h"
#include "tests/support/LogCapture.h"

namespace tesk::quellan::datastore {
namespace {
namespace callback_load_test {

using namespace whole_tile_test;

// The order matters: the first three names are stored beforehand in the first test, and the last
// two are expected in the server's request in this same order.
const std::vector<std::string> kFive = {"TollCost", "RoadAttribute", "SegmentReference", "LinkIdMapping",
                                        "ExtendedPostalCodePattern"};

/// Answers each older load at once: the scripted error of its catalog, or a
/// tile holding exactly the requested layers.
void AnswerInline(Server& server, std::map<CatalogHandle, Error> errors = {}) {
  // The handler holds its own copy of the error map, because it runs after AnswerInline has
  // returned and its parameter is gone.
  server.SetTileLoadHandler([errors](CatalogHandle handle, const TileRequest& request, Server::TileCallback callback) {
    const auto error = errors.find(handle);
    if (error != errors.end()) {
      callback(TileResponse(error->second));
    } else {
      callback(TileResponse(MakeTile(AsSet(request.layers))));
    }
    return Server::StartAnswer(client::CancellationToken());
  });
}

TEST(ClientCallbackLoadTest, CachedTileGetsOnlyItsMissingLayers) {
  auto server = MakeServer();
  AnswerInline(*server);
  auto client = MakeClient(server, 1);
  const TileRequest request = IsaRequest(kFive);
  // With three of the five layers already decoded, the server is asked for the other two only, yet
  // the callback and the cache end up with one tile holding all five.
  client->GetDecodedTiles().StoreTiles(request, {MakeTile({"TollCost", "RoadAttribute", "SegmentReference"})});
  std::vector<std::set<std::string>> delivered;
  EXPECT_EQ(client->Load(0, request, [&delivered](const QuellanTile& tile) { delivered.push_back(LayersOf(tile)); }),
            Error::kNone);
  const auto loads = server->TileLoads();
  ASSERT_EQ(loads.size(), 1u);
  EXPECT_EQ(loads[0].second.layers, (std::vector<std::string>{"LinkIdMapping", "ExtendedPostalCodePattern"}));
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0], AsSet(kFive));
  const auto stored = client->GetDecodedTiles().GetTiles(request);
  ASSERT_TRUE(stored);
  EXPECT_EQ(LayersOf((*stored)[0]), AsSet(kFive));
  // Now valid: answered from the LRU without the server.
  EXPECT_EQ(client->Load(0, request, [](const QuellanTile&) {}), Error::kNone);
  EXPECT_EQ(server->TileLoads().size(), 1u);
}

TEST(ClientCallbackLoadTest, AllCatalogsPassOutcomes) {
  struct Case {
    const char* name;
    std::map<CatalogHandle, Error> errors;
    Error answer;
    // Also decides whether the tiles must be in the decoded cache afterwards: a pass that skips
    // the callback stores nothing.
    bool called;
    std::vector<bool> filled;  // per catalog, when called
    // Null means that no "Failed to download" line may appear at all.
    const char* line;
  };
  const Case cases[] = {
      {"retryable first stops the pass", {{3, Error::kTimeOut}}, Error::kTimeOut, false, {},
       "Failed to download a tile, please retry, catalog_handle=all, request=389114729@isa, error=kTimeOut"},
      {"lasting failure leaves an empty tile", {{3, Error::kAccessDenied}}, Error::kAccessDenied, true,
       {false, true, true}, "Failed to download a tile, catalog_handle=all, request=389114729@isa, error=kAccessDenied"},
      {"incomplete data is delivered", {{9, Error::kIncompleteData}}, Error::kIncompleteData, true,
       {true, false, true}, nullptr},
  };
  for (const Case& c : cases) {
    auto server = MakeServer();
    AnswerInline(*server, c.errors);
    auto client = MakeClient(server, 3);
    // Each case has its own capture, so the third case's check for an absent line cannot trip over
    // the failures logged by the first two.
    test::LogCapture capture;
    const TileRequest request = IsaRequest({"TollCost"});
    std::vector<Tiles> delivered;
    EXPECT_EQ(client->Load(request, [&delivered](const Tiles& tiles) { delivered.push_back(tiles); }), c.answer)
        << c.name;
    if (c.line != nullptr) {
      EXPECT_TRUE(capture.Contains(c.line)) << c.name;
    } else {
      EXPECT_FALSE(capture.Contains("Failed to download")) << c.name;
    }
    const auto stored = client->GetDecodedTiles().GetTiles(request);
    // A retryable error for catalog 0 ends the pass at once: the server saw one load, so catalogs
    // 1 and 2 were not asked. The continue also keeps the checks below from indexing an empty
    // list.
    if (!c.called) {
      EXPECT_TRUE(delivered.empty()) << c.name;
      EXPECT_FALSE(stored) << c.name;
      EXPECT_EQ(server->TileLoads().size(), 1u) << c.name;
      continue;
    }
    ASSERT_EQ(delivered.size(), 1u) << c.name;
    ASSERT_EQ(delivered[0].size(), 3u) << c.name;
    for (std::size_t i = 0; i < 3; ++i) {
      // A failed catalog keeps its place as a tile without layers, so index i still means catalog
      // i. An error for server handle 9 gives true, false, true.
      EXPECT_EQ(!LayersOf(delivered[0][i]).empty(), c.filled[i]) << c.name << " catalog " << i;
    }
    ASSERT_TRUE(stored) << c.name;
    EXPECT_EQ(stored->size(), 3u) << c.name;
  }
}

TEST(ClientCallbackLoadTest, OneCatalogRefusals) {
  auto server = MakeServer();
  AnswerInline(*server);
  // Catalog 0 gets no filter and catalog 1 one that refuses every tile, so the refusals expected
  // for catalog 0 below cannot come from a filter.
  auto client = MakeClient(server, 2, {{}, [](const geo::TileKey&) { return false; }});
  test::LogCapture capture;
  bool called = false;
  const auto callback = [&called](const QuellanTile&) { called = true; };
  EXPECT_EQ(client->Load(1, IsaRequest(), callback), Error::kForbidden);
  EXPECT_TRUE(capture.Contains("Cannot load a tile 389114729, it is not allowed, catalog_handle=1"));
  EXPECT_EQ(client->Load(0, TileRequest{kIsaTile, "", {}, client::OnlineIfNotFound}, callback),
            Error::kInvalidArgument);
  EXPECT_EQ(client->Load(5, IsaRequest(), callback), Error::kUnknownCatalogHandle);
  client->Shutdown();
  // The same request to unfiltered catalog 0 is now refused because of the shutdown alone, and so
  // is the load over all catalogs.
  EXPECT_EQ(client->Load(0, IsaRequest(), callback), Error::kForbidden);
  EXPECT_EQ(client->Load(IsaRequest(), [&called](const Tiles&) { called = true; }), Error::kForbidden);
  EXPECT_FALSE(called);
  EXPECT_TRUE(server->TileLoads().empty());
}

TEST(ClientCallbackLoadTest, RefusedServerStartPassesItsErrorOn) {
  auto server = MakeServer();
  // The server refuses to start the load, so the client itself has to produce the tile for the
  // callback. Client handle 0 is valid here; the unknown handle error is the server's and is
  // returned unchanged.
  server->SetTileLoadRefusal(Error::kUnknownCatalogHandle);
  auto client = MakeClient(server, 1);
  test::LogCapture capture;
  bool called = false;
  // Not retryable, so the empty tile is delivered once.
  EXPECT_EQ(client->Load(0, IsaRequest(), [&called](const QuellanTile&) { called = true; }),
            Error::kUnknownCatalogHandle);
  EXPECT_TRUE(called);
  EXPECT_TRUE(capture.Contains("Cannot start loading a tile, server_catalog_handle=3, request=389114729@isa, "
                               "error=kUnknownCatalogHandle"));
}

TEST(ClientCallbackLoadTest, ShutdownAnswersABlockedLoadCancelled) {
  auto server = MakeServer();
  // Never answers: it keeps the callback, as a server that has not answered
  // yet does.
  auto held = std::make_shared<std::vector<Server::TileCallback>>();
  server->SetTileLoadHandler([held](CatalogHandle, const TileRequest&, Server::TileCallback callback) {
    held->push_back(std::move(callback));
    return Server::StartAnswer(client::CancellationToken());
  });
  auto client = MakeClient(server, 1);
  // Load blocks the test's thread, so Shutdown has to come from another one. It waits until the
  // server has received the load; an earlier Shutdown would make Load return kForbidden instead of
  // kRequestCancelled.
  std::thread stopper([&server, &client] {
    while (server->TileLoads().empty()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    client->Shutdown();
  });
  bool called = false;
  EXPECT_EQ(client->Load(0, IsaRequest(), [&called](const QuellanTile&) { called = true; }),
            Error::kRequestCancelled);
  // Joined before the locals it refers to go out of scope; destroying a thread that is still
  // joinable would end the program.
  stopper.join();
  EXPECT_FALSE(called);
}

}  // namespace callback_load_test
}  // namespace
}  // namespace tesk::quellan::datastore
