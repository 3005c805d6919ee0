/*
 * Drives both forms of LoadEncoded, for one catalog handle and for the whole catalog list, against
 * a scripted server. Both forms return an error code and hand payloads to a callback, so the tests
 * check the code, whether the callback ran, and which server handles were asked for. The handler
 * set on the server decides how a load ends: answered inside the call, failed, or left open until
 * Shutdown. Bad arguments and refused tiles are settled in the client, which the empty
 * EncodedLoads list shows.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "mapsdk/datastore/client/tests/WholeTileTestSupport.h"
#include "tests/support/LogCapture.h"

namespace tesk::quellan::datastore {
namespace {
namespace encoded_load_test {

using namespace whole_tile_test;
using EncodedResponse = client::ApiResponse<AbstractDataStoreServer::EncodedPayloads, Error>;
using Payloads = std::vector<LayerPayloadData>;

/// Answers each encoded load at once with one payload named after each
/// requested server handle.
void AnswerPayloads(Server& server) {
  // The callback runs before the handler returns its token, so a load is already answered when its
  // start returns. Server handle 9, for instance, gets one payload named "layer9".
  server.SetEncodedHandler([](const std::vector<CatalogHandle>& handles, const TileRequest&,
                              Server::EncodedCallback callback) {
    AbstractDataStoreServer::EncodedPayloads payloads;
    for (const CatalogHandle handle : handles) {
      LayerPayloadData payload;
      payload.layer_name = "layer" + std::to_string(handle);
      payloads[handle].push_back(payload);
    }
    callback(EncodedResponse(std::move(payloads)));
    return client::CancellationToken();
  });
}

TEST(ClientEncodedLoadTest, InvalidArgumentsAreRefused) {
  auto server = MakeServer();
  auto client = MakeClient(server, 1);
  // One defect per request: an empty group name, level 32, and a coordinate of 4 at level 2, first
  // in one direction and then in the other. Level 2 has 4 tiles a side, numbered 0 to 3, so 4 is
  // the first value outside.
  const TileRequest cases[] = {
      {kIsaTile, "", {}, client::OnlineIfNotFound},
      {geo::TileKey(0, 0, 32), "isa", {}, client::OnlineIfNotFound},
      {geo::TileKey(4, 0, 2), "isa", {}, client::OnlineIfNotFound},
      {geo::TileKey(0, 4, 2), "isa", {}, client::OnlineIfNotFound},
  };
  for (const TileRequest& request : cases) {
    test::LogCapture capture;
    bool called = false;
    EXPECT_EQ(client->LoadEncoded(0, request, [&called](const Payloads&) { called = true; }),
              Error::kInvalidArgument);
    EXPECT_EQ(client->LoadEncoded(request, [&called](const std::vector<Payloads>&) { called = true; }),
              Error::kInvalidArgument);
    EXPECT_TRUE(capture.Contains("Cannot load encoded tile data, invalid arguments, catalog_handle=0, request="));
    EXPECT_TRUE(capture.Contains("Cannot load encoded tile data, invalid arguments, catalog_handle=all, request="));
    EXPECT_FALSE(called);
  }
  // The refusals come before the server is involved: four requests in two forms leave no recorded
  // load.
  EXPECT_TRUE(server->EncodedLoads().empty());
}

TEST(ClientEncodedLoadTest, SuccessfulAnswersReachTheCallback) {
  auto server = MakeServer();
  server->SetEncodedHandler([](const std::vector<CatalogHandle>&, const TileRequest&, Server::EncodedCallback callback) {
    callback(EncodedResponse(AbstractDataStoreServer::EncodedPayloads()));
    return client::CancellationToken();
  });
  // The one filter in the list goes to catalog 0 and refuses its tiles; catalog 1 has none and
  // stays loadable.
  auto client = MakeClient(server, 2, {[](const geo::TileKey&) { return false; }});
  std::vector<std::size_t> sizes;
  EXPECT_EQ(client->LoadEncoded(1, IsaRequest(), [&sizes](const Payloads& list) { sizes.push_back(list.size()); }),
            Error::kNone);
  // A single entry of 0 means the callback ran exactly once, with an empty list, although the
  // answer had no entry for the catalog.
  EXPECT_EQ(sizes, std::vector<std::size_t>{0});
  EXPECT_EQ(client->LoadEncoded(0, IsaRequest(), [](const Payloads&) {}), Error::kForbidden);

  AnswerPayloads(*server);
  std::vector<Payloads> all;
  EXPECT_EQ(client->LoadEncoded(IsaRequest(), [&all](const std::vector<Payloads>& lists) { all = lists; }),
            Error::kNone);
  // The lists are indexed by client handle, with a slot for the refused catalog too. Slot 0 stays
  // empty and slot 1 holds "layer9", so the answer for server handle 9 was mapped back to client
  // handle 1.
  ASSERT_EQ(all.size(), 2u);
  EXPECT_TRUE(all[0].empty());
  ASSERT_EQ(all[1].size(), 1u);
  EXPECT_EQ(all[1][0].layer_name, "layer9");
  EXPECT_EQ(server->EncodedLoads().back(), std::vector<CatalogHandle>{9});
}

TEST(ClientEncodedLoadTest, NotFoundInCacheIsLoggedWithoutCallback) {
  auto server = MakeServer();
  server->SetEncodedHandler([](const std::vector<CatalogHandle>&, const TileRequest&, Server::EncodedCallback callback) {
    callback(EncodedResponse(Error::kNotFound));
    return client::CancellationToken();
  });
  auto client = MakeClient(server, 1);
  test::LogCapture capture;
  TileRequest request = IsaRequest();
  request.fetch_option = client::CacheOnly;
  bool called = false;
  // The server's kNotFound comes back unchanged as the return value; the callback is kept for
  // successful answers.
  EXPECT_EQ(client->LoadEncoded(0, request, [&called](const Payloads&) { called = true; }), Error::kNotFound);
  EXPECT_TRUE(capture.Contains("Tile not found in cache, catalog_handle=0, request=389114729@isa"));
  EXPECT_FALSE(called);
}

TEST(ClientEncodedLoadTest, ShutdownCancelsALoadInFlight) {
  auto server = MakeServer();
  // Never answers: it keeps the callback, as a server that has not answered
  // yet does (one dropped uncalled would answer at once).
  auto held = std::make_shared<std::vector<Server::EncodedCallback>>();
  server->SetEncodedHandler(
      [held](const std::vector<CatalogHandle>&, const TileRequest&, Server::EncodedCallback callback) {
        held->push_back(std::move(callback));
        return client::CancellationToken();
      });
  auto client = MakeClient(server, 1);
  // LoadEncoded blocks this thread, so Shutdown has to come from another one. Waiting for the
  // recorded load makes sure that Shutdown meets a load in flight and not one that has yet to
  // start.
  std::thread stopper([&server, &client] {
    while (server->EncodedLoads().empty()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    client->Shutdown();
  });
  EXPECT_EQ(client->LoadEncoded(0, IsaRequest(), [](const Payloads&) {}), Error::kRequestCancelled);
  // Joined before the locals it refers to go away; destroying a joinable std::thread would also
  // end the process.
  stopper.join();
}

TEST(ClientEncodedLoadTest, NoAllowedCatalogAnswersAtOnce) {
  auto server = MakeServer();
  auto client = MakeClient(server, 1, {[](const geo::TileKey&) { return false; }});
  const auto begin = std::chrono::steady_clock::now();
  std::vector<Payloads> all;
  EXPECT_EQ(client->LoadEncoded(IsaRequest(), [&all](const std::vector<Payloads>& lists) { all = lists; }),
            Error::kNone);
  // With no catalog left to ask there is nothing to wait for, so the one-second bound catches a
  // load that blocks for an answer nobody will give.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(1));
  // The list started empty, so size 1 proves that the callback ran, with a slot for the refused
  // catalog.
  EXPECT_EQ(all.size(), 1u);
  EXPECT_TRUE(server->EncodedLoads().empty());
}

}  // namespace encoded_load_test
}  // namespace
}  // namespace tesk::quellan::datastore
