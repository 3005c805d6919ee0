/*
 * Polls DataStoreClientImpl::TryLoad against a test server that counts the loads it receives and
 * can hold or fail its answers. For a catalog that accepts the tile, the first poll starts a
 * download and reports kNotReady, and a later poll hands over the outcome and removes its entry
 * from the table behind GetPendingTryLoadRequests. Failures take the same path: they are reported
 * once, and the next poll downloads again. LoadCount therefore tells a repeated poll from a
 * repeated download, and the table's size tells a delivered status from a kept one.
 */
#include <gtest/gtest.h>

#include "mapsdk/datastore/client/tests/ClientTestSupport.h"
#include "tests/support/LogCapture.h"

namespace tesk::quellan::datastore {
namespace {
namespace try_load_test {

using client_test::AnswerView;
using client_test::LoadResponse;
using client_test::MakeRequest;
using client_test::MakeServer;
using client_test::Server;
using client_test::View;
using Source = LayerLoadPayload::Source;

class ClientTryLoadTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running. The catalog added first has handle 0,
  // the first field of the AnswerView entries expected below.
  void SetUp() override { ASSERT_TRUE(client_->AddCatalog("A", {}).IsSuccessful()); }

  // Must stay declared before client_, whose initializer reads it.
  std::shared_ptr<Server> server_ = MakeServer();
  std::unique_ptr<DataStoreClientImpl> client_ =
      std::make_unique<DataStoreClientImpl>(server_, DataStoreClientSettings{64});
};

TEST_F(ClientTryLoadTest, NotReadyOnceDownloadingThenSuccessWithTheStatusGone) {
  server_->SetLoadMode(Server::Mode::kNever);
  const TileLoadRequest request = MakeRequest({"x", "y"});
  EXPECT_EQ(client_->TryLoad(request).GetError(), Error::kNotReady);
  EXPECT_EQ(server_->LoadCount(), 1u);
  // The held answer keeps the entry in flight, so this poll joins the running download and the
  // count stays at 1.
  EXPECT_EQ(client_->TryLoad(request).GetError(), Error::kNotReady);
  EXPECT_EQ(server_->LoadCount(), 1u);

  // Releases the held load; the next poll collects its result without asking the server again.
  server_->AnswerHeld();
  const LoadResponse answer = client_->TryLoad(request);
  ASSERT_TRUE(answer.IsSuccessful());
  EXPECT_EQ(View(answer.GetResult()), (std::vector<AnswerView>{{0, "x", Error::kNone, Source::kOffline},
                                                               {0, "y", Error::kNone, Source::kOffline}}));
  EXPECT_EQ(client_->GetPendingTryLoadRequests()->Size(), 0u);
  EXPECT_EQ(server_->LoadCount(), 1u);
}

TEST_F(ClientTryLoadTest, ALayerErrorIsAnsweredOnceThenDownloadedAgain) {
  // One failed layer does not fail the whole answer: the response is successful and kTimeOut sits
  // in the entry for B alone.
  server_->SetLayerError(3, "B", Error::kTimeOut);
  const TileLoadRequest request = MakeRequest({"A", "B"});
  EXPECT_EQ(client_->TryLoad(request).GetError(), Error::kNotReady);  // answered inline
  const LoadResponse answer = client_->TryLoad(request);
  ASSERT_TRUE(answer.IsSuccessful());
  EXPECT_EQ(View(answer.GetResult()), (std::vector<AnswerView>{{0, "A", Error::kNone, Source::kOffline},
                                                               {0, "B", Error::kTimeOut, Source::kOffline}}));
  EXPECT_EQ(client_->GetPendingTryLoadRequests()->Size(), 0u);
  EXPECT_EQ(server_->LoadCount(), 1u);

  // Delivering the error used up the status, so this poll starts a second download. It asks for B
  // only, because A was loaded the first time.
  EXPECT_EQ(client_->TryLoad(request).GetError(), Error::kNotReady);
  ASSERT_EQ(server_->LoadCount(), 2u);
  ASSERT_EQ(server_->LoadRequests()[1].layers.size(), 1u);
  EXPECT_EQ(server_->LoadRequests()[1].layers[0].name, "B");
}

TEST_F(ClientTryLoadTest, ARefusedDownloadIsAnsweredOnceThenStartedAgain) {
  test::LogCapture capture;
  server_->SetDoneError(Error::kBadRequest);
  TileLoadRequest request = MakeRequest({"x"});
  request.WithTileKey(geo::TileKey());
  EXPECT_EQ(client_->TryLoad(request).GetError(), Error::kNotReady);
  EXPECT_TRUE(capture.Contains("failed with error - kBadRequest"));
  // Three polls give kNotReady, kBadRequest, kNotReady: the refusal is handed out once, and the
  // third poll starts load number 2.
  EXPECT_EQ(client_->TryLoad(request).GetError(), Error::kBadRequest);
  EXPECT_EQ(client_->TryLoad(request).GetError(), Error::kNotReady);
  EXPECT_EQ(server_->LoadCount(), 2u);
}

TEST_F(ClientTryLoadTest, OtherLayersOrFetchOptionsHaveTheirOwnStatus) {
  server_->SetLoadMode(Server::Mode::kNever);
  // All three requests name the same tile. The second differs in its layers and the third only in
  // its fetch option, yet each gets its own entry and its own load.
  EXPECT_EQ(client_->TryLoad(MakeRequest({"x"})).GetError(), Error::kNotReady);
  EXPECT_EQ(client_->TryLoad(MakeRequest({"x", "y"})).GetError(), Error::kNotReady);
  EXPECT_EQ(client_->TryLoad(MakeRequest({"x"}).WithFetchOption(client::CacheOnly)).GetError(), Error::kNotReady);
  EXPECT_EQ(server_->LoadCount(), 3u);
  EXPECT_EQ(client_->GetPendingTryLoadRequests()->Size(), 3u);
  server_->AnswerHeld();
}

TEST_F(ClientTryLoadTest, RefusedCatalogsOnlyAnswerAtOnceWithoutDownload) {
  ClientCatalogSettings refusing;
  // Turns away every tile, so catalog B, at handle 1, can never be asked for one.
  refusing.load_filter = [](const geo::TileKey&) { return false; };
  ASSERT_TRUE(client_->AddCatalog("B", refusing).IsSuccessful());
  const LoadResponse answer = client_->TryLoad(MakeRequest({"x"}, {1, 4}));
  ASSERT_TRUE(answer.IsSuccessful());
  // The order is part of the check: unknown handle 4 comes before refused handle 1, although the
  // request names 1 first. With no catalog left to ask, no load is sent and the first poll already
  // answers.
  EXPECT_EQ(View(answer.GetResult()), (std::vector<AnswerView>{{4, "x", Error::kUnknownCatalogHandle, Source::kUnspecified},
                                                               {1, "x", Error::kForbidden, Source::kUnspecified}}));
  EXPECT_EQ(server_->LoadCount(), 0u);
}

TEST(ClientTryLoadCapacityTest, APollSucceedsEvenWhenTheResultsLruKeepsNothing) {
  // Three layers are requested, more than either capacity, so the poll cannot depend on that LRU
  // still holding them all.
  for (const std::uint64_t capacity : {0u, 1u}) {
    SCOPED_TRACE(capacity);
    auto server = MakeServer();
    DataStoreClientImpl client(server, DataStoreClientSettings{capacity});
    ASSERT_TRUE(client.AddCatalog("A", {}).IsSuccessful());
    const TileLoadRequest request = MakeRequest({"x", "y", "z"});
    EXPECT_EQ(client.TryLoad(request).GetError(), Error::kNotReady);
    const LoadResponse answer = client.TryLoad(request);
    ASSERT_TRUE(answer.IsSuccessful());
    EXPECT_EQ(answer.GetResult().size(), 3u);
    for (const auto& layer : answer.GetResult()) {
      EXPECT_TRUE(layer.IsSuccessful());
      EXPECT_TRUE(layer.GetResult().layer);
    }
    EXPECT_EQ(server->LoadCount(), 1u);
    EXPECT_EQ(client.GetPendingTryLoadRequests()->Size(), 0u);
  }
}

TEST(ClientTryLoadShutdownTest, ShutdownAnswersTheDownloadAndRefusesLaterCalls) {
  auto server = MakeServer();
  server->SetLoadMode(Server::Mode::kNever);
  DataStoreClientImpl client(server, {});
  ASSERT_TRUE(client.AddCatalog("A", {}).IsSuccessful());
  // The status is kept under the request as the client completed it, with
  // every catalog's handle filled in.
  const TileLoadRequest request = MakeRequest({"x"}, {0});
  EXPECT_EQ(client.TryLoad(MakeRequest({"x"})).GetError(), Error::kNotReady);
  client.Shutdown();
  // Read from the table directly, because TryLoad answers kForbidden after Shutdown and would not
  // show how the download ended.
  const std::optional<TryLoadStatus> status = client.GetPendingTryLoadRequests()->Find(request);
  // The outer optional says an entry exists; the inner one is set only when the download has
  // ended.
  ASSERT_TRUE(status && status->status);
  EXPECT_EQ(*status->status, Error::kRequestCancelled);
  EXPECT_EQ(client.TryLoad(request).GetError(), Error::kForbidden);
  server->AnswerHeld();  // late answers are dropped
  EXPECT_EQ(client.GetCachedLayerCount(), 0u);
}

}  // namespace try_load_test
}  // namespace
}  // namespace tesk::quellan::datastore
