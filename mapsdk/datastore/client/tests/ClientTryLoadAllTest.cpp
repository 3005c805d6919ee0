/*
 * Checks TryLoad over all catalogs, which a caller polls until the tiles are there. The first poll
 * starts the downloads and returns kNotReady, later polls join them, and the poll after they end
 * hands over one tile per catalog or reports the error. HeldLoads keeps the server's answers back,
 * so each test decides when the downloads end and with what result.
 */
#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "mapsdk/datastore/client/tests/WholeTileTestSupport.h"
#include "tests/support/LogCapture.h"

namespace tesk::quellan::datastore {
namespace {
namespace try_load_all_test {

using namespace whole_tile_test;

/// Holds every older load until the test answers it.
class HeldLoads {
 public:
  // The handler keeps a pointer to this object, which must therefore stay in place as long as the
  // server may be asked for tiles.
  explicit HeldLoads(Server& server) {
    server.SetTileLoadHandler([this](CatalogHandle handle, const TileRequest& request, Server::TileCallback callback) {
      std::lock_guard<std::mutex> lock(mutex_);
      held_.push_back({handle, request, std::move(callback)});
      return Server::StartAnswer(client::CancellationToken());
    });
  }

  /// Answers every held load: the scripted error of its catalog, or a tile
  /// of the requested layers.
  void AnswerAll(const std::map<CatalogHandle, Error>& errors = {}) {
    std::vector<Held> held;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Takes the loads out under the lock but answers them after it is released. A callback that
      // starts another load comes back into the handler, which would block on the same mutex.
      held.swap(held_);
    }
    for (Held& load : held) {
      // Errors are looked up by server handle. With {{3, kAccessDenied}}, the load of handle 3
      // fails and that of 9 gets a tile with its requested layers.
      const auto error = errors.find(load.handle);
      load.callback(error != errors.end() ? TileResponse(error->second)
                                          : TileResponse(MakeTile(AsSet(load.request.layers))));
    }
  }

 private:
  struct Held {
    CatalogHandle handle;
    TileRequest request;
    Server::TileCallback callback;
  };
  std::mutex mutex_;
  std::vector<Held> held_;
};

TEST(ClientTryLoadAllTest, PollsUntilEveryCatalogIsLoaded) {
  auto server = MakeServer();
  HeldLoads loads(*server);
  auto client = MakeClient(server, 2);
  const TileRequest request = IsaRequest({"TollCost"});
  std::vector<Tiles> delivered;
  const auto callback = [&delivered](const Tiles& tiles) { delivered.push_back(tiles); };
  EXPECT_EQ(client->TryLoad(request, callback), Error::kNotReady);
  EXPECT_EQ(client->TryLoad(request, callback), Error::kNotReady);
  // Two loads after two polls: one for each catalog, and none added by the second poll.
  EXPECT_EQ(server->TileLoads().size(), 2u);
  loads.AnswerAll();
  EXPECT_EQ(client->TryLoad(request, callback), Error::kNone);
  ASSERT_EQ(delivered.size(), 1u);
  ASSERT_EQ(delivered[0].size(), 2u);
  EXPECT_EQ(LayersOf(delivered[0][1]), std::set<std::string>{"TollCost"});
}

TEST(ClientTryLoadAllTest, FailuresAreReportedOnce) {
  // The errors are keyed by server handle. The called field tells whether tiles are handed over
  // along with the error: after a lasting error they are, after a retryable one they are not.
  struct Case {
    const char* name;
    std::map<CatalogHandle, Error> errors;
    Error reported;
    bool called;
    const char* line;
  };
  const Case cases[] = {
      {"lasting", {{3, Error::kAccessDenied}}, Error::kAccessDenied, true,
       "TryLoad failed, catalog_handle=all, request=389114729@isa, error=kAccessDenied"},
      {"retryable", {{9, Error::kTimeOut}}, Error::kTimeOut, false, "error=kTimeOut"},
      // Catalog A's download completes first.
      {"first of two", {{3, Error::kNotFound}, {9, Error::kAccessDenied}}, Error::kNotFound, true, "error=kNotFound"},
  };
  for (const Case& c : cases) {
    auto server = MakeServer();
    HeldLoads loads(*server);
    auto client = MakeClient(server, 2);
    test::LogCapture capture;
    const TileRequest request = IsaRequest({"TollCost"});
    std::vector<Tiles> delivered;
    const auto callback = [&delivered](const Tiles& tiles) { delivered.push_back(tiles); };
    EXPECT_EQ(client->TryLoad(request, callback), Error::kNotReady) << c.name;
    loads.AnswerAll(c.errors);
    EXPECT_EQ(client->TryLoad(request, callback), c.reported) << c.name;
    EXPECT_TRUE(capture.Contains(c.line)) << c.name;
    EXPECT_EQ(delivered.size(), c.called ? 1u : 0u) << c.name;
    // Index 0 is client catalog 0, server handle 3, which fails in both cases that deliver, so its
    // place holds a tile without layers.
    if (c.called) {
      EXPECT_TRUE(LayersOf(delivered[0][0]).empty()) << c.name;
    }
    // Reported once: the next call starts a new cycle.
    EXPECT_EQ(client->TryLoad(request, callback), Error::kNotReady) << c.name;
    // Ends the downloads that the last poll started, so that none is left pending when the round's
    // objects go away.
    loads.AnswerAll();
  }
}

TEST(ClientTryLoadAllTest, NoCatalogsIsRefusedInsteadOfPollingForever) {
  auto server = MakeServer();
  auto client = MakeClient(server, 0);
  EXPECT_EQ(client->TryLoad(IsaRequest(), [](const Tiles&) {}), Error::kPreconditionFailed);
}

TEST(ClientTryLoadAllTest, MissingLayersKeepTheCallersFetchOption) {
  auto server = MakeServer();
  HeldLoads loads(*server);
  auto client = MakeClient(server, 1);
  TileRequest request = IsaRequest({"TollCost", "RoadAttribute"});
  request.fetch_option = client::CacheOnly;
  // Puts TollCost among the decoded tiles beforehand, which leaves RoadAttribute as the only layer
  // to ask the server for.
  client->GetDecodedTiles().StoreTiles(request, {MakeTile({"TollCost"})});
  EXPECT_EQ(client->TryLoad(request, [](const Tiles&) {}), Error::kNotReady);
  const auto sent = server->TileLoads();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].second.layers, std::vector<std::string>{"RoadAttribute"});
  EXPECT_EQ(sent[0].second.fetch_option, client::CacheOnly);
  loads.AnswerAll();
}

TEST(ClientTryLoadAllTest, RefusedCatalogGetsAnEmptyTileWithoutDownload) {
  auto server = MakeServer();
  HeldLoads loads(*server);
  // The single filter belongs to catalog 0; catalog 1 has none and is still downloaded, so the
  // first poll is not ready.
  auto client = MakeClient(server, 2, {[](const geo::TileKey&) { return false; }});
  const TileRequest request = IsaRequest({"TollCost"});
  EXPECT_EQ(client->TryLoad(request, [](const Tiles&) {}), Error::kNotReady);
  const auto sent = server->TileLoads();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].first, 9u);
  loads.AnswerAll();
  std::vector<Tiles> delivered;
  EXPECT_EQ(client->TryLoad(request, [&delivered](const Tiles& tiles) { delivered.push_back(tiles); }),
            Error::kNone);
  ASSERT_EQ(delivered.size(), 1u);
  // The refused catalog keeps its place with an empty tile, so positions in the result still match
  // the client's handles.
  EXPECT_TRUE(LayersOf(delivered[0][0]).empty());
}

}  // namespace try_load_all_test
}  // namespace
}  // namespace tesk::quellan::datastore
