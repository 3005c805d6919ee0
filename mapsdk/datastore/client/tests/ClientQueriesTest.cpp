/*
 * Checks the client's queries beside tile loading: catalog configurations, latest versions, the
 * cache lookup, and loading or prefetching assets. Scripted handlers stand in for the server and
 * see its handles, 3 for client catalog 0 and 9 for catalog 1, while callers use the client's own
 * numbers. The tests separate two ways to fail: a refused start returns its error and leaves the
 * callback alone, whereas an accepted load ends in one final callback, at the latest on shutdown.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "mapsdk/datastore/client/tests/WholeTileTestSupport.h"
#include "tests/support/Gate.h"
#include "tests/support/LogCapture.h"

namespace tesk::quellan::datastore {
namespace {
namespace queries_test {

using namespace whole_tile_test;
using ConfigurationAnswer = client::ApiResponse<std::shared_ptr<const ::quellan::decoder::CatalogConfiguration>, Error>;
using AssetsResponse = client::ApiResponse<AssetsResult, Error>;

/// Answers each configuration request at once with a configuration.
void AnswerConfigurations(Server& server) {
  // The callback runs before the handler returns, so requests made with this handler finish
  // without a second thread.
  server.SetConfigurationHandler(
      [](CatalogHandle, Server::CatalogConfigurationCallback callback, client::CancellationContext) {
        callback(ConfigurationAnswer(std::make_shared<const ::quellan::decoder::CatalogConfiguration>()));
      });
}

TEST(ClientQueriesTest, ConfigurationOfEveryOrOfNamedCatalogs) {
  auto server = MakeServer();
  AnswerConfigurations(*server);
  auto client = MakeClient(server, 3);
  // An empty list of handles means every catalog, hence three server calls for three catalogs.
  const auto all = client->GetCatalogsConfiguration({}).Wait();
  ASSERT_TRUE(all.IsSuccessful());
  EXPECT_EQ(all.GetResult().size(), 3u);
  EXPECT_EQ(server->ConfigurationCalls(), 3u);

  auto two = MakeClient(server, 2);
  test::LogCapture capture;
  // Handle 7 does not exist in a client of two catalogs. It does not fail the whole request: it
  // gets an entry of its own, beside the one for catalog 0.
  const auto named = two->GetCatalogsConfiguration({{0, 7}, client::OnlineIfNotFound}).Wait();
  ASSERT_TRUE(named.IsSuccessful());
  ASSERT_EQ(named.GetResult().size(), 2u);
  EXPECT_TRUE(capture.Contains("invalid handle: 7"));
  // The entry is looked up by its handle, so the test does not depend on where the unknown one is
  // placed.
  bool unknown_seen = false;
  for (const auto& answer : named.GetResult()) {
    if (answer.GetPayload() == 7) {
      unknown_seen = answer.GetError() == Error::kUnknownCatalogHandle;
    }
  }
  EXPECT_TRUE(unknown_seen);

  auto none = MakeClient(server, 0);
  EXPECT_EQ(none->GetCatalogsConfiguration({}).Wait().GetError(), Error::kPreconditionFailed);
}

TEST(ClientQueriesTest, ConfigurationAnswersKeepArrivalOrder) {
  auto server = MakeServer();
  test::Gate first_answered;
  Server* raw = server.get();
  server->SetConfigurationHandler(
      [raw, &first_answered](CatalogHandle handle, Server::CatalogConfigurationCallback callback,
                             client::CancellationContext) {
        // Each answer needs its own thread. Run inside the call, the wait for catalog 1 could
        // block before catalog 1 had been asked at all.
        raw->RunOnThread([handle, callback, &first_answered] {
          if (handle == 3) {
            first_answered.Wait();  // catalog 0 answers after catalog 1
          }
          callback(handle == 3 ? ConfigurationAnswer(std::make_shared<const ::quellan::decoder::CatalogConfiguration>())
                               : ConfigurationAnswer(Error::kNotFound));
          // Opened only after the callback has returned, so the answer of catalog 1 is surely
          // recorded before catalog 0 goes on.
          if (handle != 3) {
            first_answered.Open();
          }
        });
      });
  auto client = MakeClient(server, 2);
  const auto answer = client->GetCatalogsConfiguration({}).Wait();
  ASSERT_TRUE(answer.IsSuccessful());
  ASSERT_EQ(answer.GetResult().size(), 2u);
  // Arrival order wins over handle order: 1 comes before 0. The differing outcomes also show that
  // each answer kept its own handle.
  EXPECT_EQ(answer.GetResult()[0].GetPayload(), 1u);
  EXPECT_EQ(answer.GetResult()[0].GetError(), Error::kNotFound);
  EXPECT_EQ(answer.GetResult()[1].GetPayload(), 0u);
  EXPECT_TRUE(answer.GetResult()[1].IsSuccessful());
}

TEST(ClientQueriesTest, LatestVersionAndIsCached) {
  auto server = MakeServer();
  // Handle 9 is refused at the start and its callback never runs, so GetLatestVersion has to take
  // the error from the start instead of waiting for an answer.
  server->SetVersionHandler([](CatalogHandle handle, Server::VersionCallback callback) {
    if (handle == 9) {
      return Server::StartAnswer(Error::kOffline);
    }
    callback(client::ApiResponse<std::int64_t, Error>(std::int64_t{42}));
    return Server::StartAnswer(client::CancellationToken());
  });
  server->SetIsCachedHandler([](CatalogHandle handle, const TileCacheRequest& request) {
    return handle == 3 && request.layer_group == "isa" && request.tile_key == kIsaTile;
  });
  auto client = MakeClient(server, 2);
  test::LogCapture capture;
  const auto version = client->GetLatestVersion(0);
  ASSERT_TRUE(version.IsSuccessful());
  EXPECT_EQ(version.GetResult(), 42);
  EXPECT_EQ(client->GetLatestVersion(1).GetError(), Error::kOffline);
  EXPECT_TRUE(capture.Contains("failed to get the latest catalog version, error=kOffline"));
  EXPECT_EQ(client->GetLatestVersion(5).GetError(), Error::kUnknownCatalogHandle);
  // The handler compares group and tile but not layers, so the layer name has no effect on its
  // answer.
  EXPECT_TRUE(client->IsCached(0, IsaRequest({"ignored"})));
  EXPECT_FALSE(client->IsCached(1, IsaRequest()));
  // An unknown handle reads as not cached, since a bool leaves no room for an error.
  EXPECT_FALSE(client->IsCached(5, IsaRequest()));
}

TEST(ClientQueriesTest, LoadAssetsCallsItsFinalCallbackOnceAfterAStart) {
  auto server = MakeServer();
  // Answers never: it keeps the callback, as a server that has not answered
  // yet does.
  auto held = std::make_shared<std::vector<Server::AssetsCallback>>();
  server->SetLoadAssetsHandler([held](CatalogHandle, Server::AssetDataCallback, Server::AssetsCallback callback) {
    held->push_back(std::move(callback));
    return Server::StartAnswer(client::CancellationToken());
  });
  auto client = MakeClient(server, 1);
  test::LogCapture capture;
  int finals = 0;
  std::vector<AssetsResponse> answers;
  // Counts final callbacks of refused starts only; it must still be 0 at the end of the test.
  const auto unknown = client->LoadAssets(5, AssetsRequest(), nullptr, [&finals](AssetsResponse) { ++finals; });
  EXPECT_EQ(unknown.GetError(), Error::kUnknownCatalogHandle);
  EXPECT_TRUE(capture.Contains("Cannot load assets, unknown catalog handle 5"));
  ASSERT_TRUE(client->LoadAssets(0, AssetsRequest(), nullptr, [&answers](AssetsResponse answer) {
                       answers.push_back(answer);
                     }).IsSuccessful());
  // The server still holds its callback, so the cancelled answer comes from the client itself, and
  // before Shutdown returns. The second Shutdown must not repeat it.
  client->Shutdown();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].GetError(), Error::kRequestCancelled);
  client->Shutdown();
  EXPECT_EQ(answers.size(), 1u);
  EXPECT_EQ(client->LoadAssets(0, AssetsRequest(), nullptr, [&finals](AssetsResponse) { ++finals; }).GetError(),
            Error::kForbidden);
  EXPECT_EQ(client->PrefetchAssets(0, AssetsRequest(), [&finals](AssetsResponse) { ++finals; }).GetError(),
            Error::kForbidden);
  EXPECT_EQ(finals, 0);
}

TEST(ClientQueriesTest, PrefetchAssetsPassesTheServersAnswer) {
  auto server = MakeServer();
  server->SetPrefetchAssetsHandler([](CatalogHandle handle, Server::AssetsCallback) {
    return handle == 3 ? Server::StartAnswer(client::CancellationToken()) : Server::StartAnswer(Error::kBadRequest);
  });
  auto client = MakeClient(server, 2);
  test::LogCapture capture;
  EXPECT_TRUE(client->PrefetchAssets(0, AssetsRequest(), [](AssetsResponse) {}).IsSuccessful());
  EXPECT_EQ(client->PrefetchAssets(1, AssetsRequest(), [](AssetsResponse) {}).GetError(), Error::kBadRequest);
  // The handler would give kBadRequest for this handle too, so the different error shows that the
  // client refuses unknown handles itself.
  EXPECT_EQ(client->PrefetchAssets(4, AssetsRequest(), [](AssetsResponse) {}).GetError(),
            Error::kUnknownCatalogHandle);
  EXPECT_TRUE(capture.Contains("Cannot prefetch assets, unknown catalog handle 4"));
}

}  // namespace queries_test
}  // namespace
}  // namespace tesk::quellan::datastore
