/*
 * Tests Load from the request to its answer. A load first sorts out unknown and refused catalog
 * handles, then answers what it can from the results and errors LRUs, and sends the server only
 * the rest. The outcome arrives as one LoadResponse through AsyncResult, holding an answer per
 * layer and catalog whose source tells cache from server. The scripted server can answer inline,
 * hold its answers, fail single layers or fail the whole load, and its load count shows whether a
 * request reached it. Catalog order matters throughout: the first one added gets client handle 0
 * and server handle 3, the second gets 1 and 9.
 */
#include <gtest/gtest.h>

#include <regex>
#include <variant>

#include "mapsdk/datastore/client/tests/ClientTestSupport.h"
#include "tests/support/LogCapture.h"

namespace tesk::quellan::datastore {
namespace {
namespace load_test {

using client_test::AnswerView;
using client_test::kTile;
using client_test::LoadResponse;
using client_test::MakeRequest;
using client_test::MakeServer;
using client_test::Server;
using client_test::Type;
using client_test::View;
using Source = LayerLoadPayload::Source;

// Searches for the pattern anywhere in a line. Expressions are needed because the printed address
// and request number differ from run to run.
bool LineMatches(const test::LogCapture& capture, const std::string& pattern) {
  const std::regex expression(pattern);
  for (const std::string& line : capture.Lines()) {
    if (std::regex_search(line, expression)) {
      return true;
    }
  }
  return false;
}

class ClientLoadTest : public ::testing::Test {
 protected:
  // Adds A before B, as the expected handles depend on that order. An empty filter means that B
  // refuses nothing. A failed ASSERT here leaves this helper but not the calling test, which runs
  // on.
  void AddCatalogs(std::function<bool(const geo::TileKey&)> filter_of_b = {}) {
    ASSERT_TRUE(client_->AddCatalog("A", {}).IsSuccessful());
    ClientCatalogSettings b;
    b.load_filter = std::move(filter_of_b);
    b.layer_groups = {"rendering"};
    ASSERT_TRUE(client_->AddCatalog("B", b).IsSuccessful());
  }

  // Declared before client_, whose initializer uses it: members are initialized in the order of
  // declaration.
  std::shared_ptr<Server> server_ = MakeServer();
  std::unique_ptr<DataStoreClient> client_ = std::make_unique<DataStoreClient>(server_, DataStoreClientSettings{64});
};

TEST_F(ClientLoadTest, RefusedCatalogsComeFirstAndThePrintedRequestListsTheAllowed) {
  test::LogCapture capture;
  AddCatalogs([](const geo::TileKey&) { return false; });
  const LoadResponse answer = client_test::WaitForAnswer(client_->Load(MakeRequest({"x", "y"})));
  ASSERT_TRUE(answer.IsSuccessful());
  // Catalog 1 comes before catalog 0 because refusals are written before the server's answers.
  // Within a catalog the layers keep the order of the request. A refused layer has no source, as
  // neither a cache nor the server was asked.
  const std::vector<AnswerView> expected = {{1, "x", Error::kForbidden, Source::kUnspecified},
                                            {1, "y", Error::kForbidden, Source::kUnspecified},
                                            {0, "x", Error::kNone, Source::kOnline},
                                            {0, "y", Error::kNone, Source::kOnline}};
  EXPECT_EQ(View(answer.GetResult()), expected);
  // The server was asked for catalog A (server handle 3) only.
  ASSERT_EQ(server_->LoadCount(), 1u);
  const ServerLoadRequest sent = server_->LoadRequests()[0];
  for (const auto& layer : sent.layers) {
    EXPECT_EQ(layer.catalog_handle, 3u);
  }
  EXPECT_FALSE(answer.GetResult()[2].GetPayload().layer_group->empty());
  // The request that the completion prints lists the allowed handle only.
  server_->SetDoneError(Error::kBadRequest);
  // "z" has not been loaded before, so no cached answer can keep this load away from the failing
  // server.
  const LoadResponse refused = client_test::WaitForAnswer(client_->Load(MakeRequest({"z"})));
  EXPECT_EQ(refused.GetError(), Error::kBadRequest);
  EXPECT_TRUE(LineMatches(capture, "Load\\(0x[0-9a-f]+, [0-9]+, \\[\\(z, Decoded\\)\\], \\[0\\]\\) failed with error - kBadRequest"));
}

TEST_F(ClientLoadTest, UnknownHandlesAnswerPerLayerAndAloneCompleteAtOnce) {
  test::LogCapture capture;
  AddCatalogs();
  // Handle 7 was not given out by AddCatalogs, which hands out 0 and 1. It costs only its own
  // layers: the load as a whole succeeds and handle 1 is still served.
  LoadResponse answer = client_test::WaitForAnswer(client_->Load(MakeRequest({"x"}, {7, 1})));
  ASSERT_TRUE(answer.IsSuccessful());
  EXPECT_EQ(View(answer.GetResult()), (std::vector<AnswerView>{{7, "x", Error::kUnknownCatalogHandle, Source::kUnspecified},
                                                               {1, "x", Error::kNone, Source::kOnline}}));
  EXPECT_TRUE(LineMatches(capture, "CategorizeCatalogHandles\\(0x[0-9a-f]+, \\[7, 1\\]\\) invalid handle, client_handle=7"));
  // The server's request carries B's layer groups with its server handle.
  const ServerLoadRequest sent = server_->LoadRequests().at(0);
  ASSERT_EQ(sent.layer_groups.size(), 1u);
  EXPECT_EQ(sent.layer_groups[0].catalog_handle, 9u);
  EXPECT_EQ(sent.layer_groups[0].names, (std::vector<std::string>{"rendering"}));

  // With nothing to ask the server, the result is complete on return and has no cancellation
  // context. Two layers for one unknown handle give two answers, and the load count stays at 1.
  AsyncResult only_unknown = client_->Load(MakeRequest({"x", "y"}, {7}));
  EXPECT_FALSE(only_unknown.HasCancellationContext());
  answer = client_test::WaitForAnswer(std::move(only_unknown));
  ASSERT_TRUE(answer.IsSuccessful());
  EXPECT_EQ(answer.GetResult().size(), 2u);
  EXPECT_EQ(server_->LoadCount(), 1u);
}

TEST_F(ClientLoadTest, RepeatedLoadIsAnsweredFromTheLruBeforeLoadReturns) {
  AddCatalogs();
  const LoadResponse first = client_test::WaitForAnswer(client_->Load(MakeRequest({"x", "y"}, {0})));
  ASSERT_TRUE(first.IsSuccessful());

  // From here on the server would leave a load open, so the second answer can only come from the
  // cache.
  server_->SetLoadMode(Server::Mode::kNever);
  AsyncResult second = client_->Load(MakeRequest({"x", "y"}, {0}));
  bool ran = false;
  LoadResponse cached;
  const client::CancellationToken token = second.Then([&](LoadResponse answer) {
    ran = true;
    cached = std::move(answer);
  });
  EXPECT_TRUE(ran);  // before Then returned, on this thread
  EXPECT_EQ(server_->LoadCount(), 1u);
  ASSERT_TRUE(cached.IsSuccessful());
  EXPECT_EQ(View(cached.GetResult()), (std::vector<AnswerView>{{0, "x", Error::kNone, Source::kOffline},
                                                               {0, "y", Error::kNone, Source::kOffline}}));
  // The cached answer shares the layer and configuration of the first.
  EXPECT_EQ(cached.GetResult()[0].GetResult().layer, first.GetResult()[0].GetResult().layer);
  EXPECT_EQ(cached.GetResult()[0].GetResult().configuration, first.GetResult()[0].GetResult().configuration);
  // The payload's layer group is kept with the cached layer, so a cached answer reports it as the
  // first one did.
  EXPECT_EQ(cached.GetResult()[0].GetPayload().layer_group, std::optional<std::string>("group"));
  token.Cancel();  // an empty token does nothing
}

TEST_F(ClientLoadTest, FormsAndErrorsDecideWhatTheCachesAnswer) {
  AddCatalogs();
  // Layer errors are set by server handle, and 3 is catalog A. They fail single layers and leave
  // the load itself successful.
  server_->SetLayerError(3, "empty", Error::kNoContent);
  server_->SetLayerError(3, "lost", Error::kNotFound);
  TileLoadRequest request = MakeRequest({"empty", "lost", "x"}, {0});
  ASSERT_TRUE(client_test::WaitForAnswer(client_->Load(request)).IsSuccessful());
  ASSERT_EQ(server_->LoadCount(), 1u);

  // Encoded "x" is not answered by the cached Decoded "x"; kNoContent comes
  // from the errors LRU, kNotFound is asked again.
  TileLoadRequest again;
  // "empty" was first asked for in Decoded form and now in Encoded. The remembered error answers
  // it all the same, while a remembered layer answers only its own form.
  again.WithTileKey(kTile).WithLayer("empty", Type::Encoded).WithLayer("lost", Type::Decoded).WithLayer("x", Type::Encoded);
  again.WithCatalogHandle(0);
  const LoadResponse answer = client_test::WaitForAnswer(client_->Load(again));
  ASSERT_TRUE(answer.IsSuccessful());
  // The cached answer comes first, then the server's, in the order in which the two layers were
  // sent.
  EXPECT_EQ(View(answer.GetResult()), (std::vector<AnswerView>{{0, "empty", Error::kNoContent, Source::kOffline},
                                                               {0, "lost", Error::kNotFound, Source::kOnline},
                                                               {0, "x", Error::kNone, Source::kOnline}}));
  ASSERT_EQ(server_->LoadCount(), 2u);
  const ServerLoadRequest sent = server_->LoadRequests()[1];
  // Of three layers asked for, one was answered from the cache, so two are sent.
  ASSERT_EQ(sent.layers.size(), 2u);
  EXPECT_EQ(sent.layers[0].name, "lost");
  EXPECT_EQ(sent.layers[1].name, "x");
  EXPECT_EQ(sent.layers[1].type, Type::Encoded);
  EXPECT_TRUE(std::holds_alternative<::quellan::decoder::EncodedLayer>(*answer.GetResult()[2].GetResult().layer));
}

TEST_F(ClientLoadTest, RefusalsBeforeAnyServerCall) {
  test::LogCapture capture;
  struct Case {
    const char* name;
    bool with_catalogs;
    std::vector<std::string> layers;
    bool shut_down;
    Error error;
    const char* message;
  };
  // Each case breaks one precondition and keeps the others, so the error can't stem from another
  // check. The log capture is shared by the cases, which works because their messages differ.
  const std::vector<Case> cases = {
      {"no catalogs", false, {"x"}, false, Error::kPreconditionFailed, "catalogs not resolved"},
      {"no layers", true, {}, false, Error::kBadRequest, "no layers specified"},
      {"shut down", true, {"x"}, true, Error::kForbidden, "instance is shut down"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto server = MakeServer();
    DataStoreClient client(server, {});
    if (c.with_catalogs) {
      ASSERT_TRUE(client.AddCatalog("A", {}).IsSuccessful());
    }
    if (c.shut_down) {
      client.Shutdown();
    }
    AsyncResult result = client.Load(MakeRequest(c.layers));
    // A refused load is complete on return, so there is nothing to cancel.
    EXPECT_FALSE(result.HasCancellationContext());
    const LoadResponse answer = client_test::WaitForAnswer(std::move(result));
    EXPECT_FALSE(answer.IsSuccessful());
    EXPECT_EQ(answer.GetError(), c.error);
    EXPECT_TRUE(answer.GetResult().empty());
    EXPECT_EQ(server->LoadCount(), 0u);
    EXPECT_TRUE(LineMatches(capture, std::string("Load\\(0x[0-9a-f]+, [0-9]+, .*\\) ") + c.message));
  }
}

TEST_F(ClientLoadTest, ServerRefusalFailsTheWholeLoad) {
  test::LogCapture capture;
  AddCatalogs();
  // A done error ends the load as a whole: the response carries the error and an empty result, in
  // contrast to SetLayerError, which gives an error per layer inside a successful response.
  server_->SetDoneError(Error::kBadRequest);
  const LoadResponse answer = client_test::WaitForAnswer(client_->Load(MakeRequest({"x"})));
  EXPECT_EQ(answer.GetError(), Error::kBadRequest);
  EXPECT_TRUE(answer.GetResult().empty());
  EXPECT_TRUE(capture.Contains("failed with error - kBadRequest"));
}

TEST(ClientLoadShutdownTest, ShutdownMidLoadAnswersOnceAndDropsLateAnswers) {
  test::LogCapture capture;
  auto server = MakeServer();
  // The Impl class is used directly because the test reads GetCachedLayerCount at the end.
  DataStoreClientImpl client(server, {});
  ASSERT_TRUE(client.AddCatalog("A", {}).IsSuccessful());
  server->SetLoadMode(Server::Mode::kNever);
  std::atomic<int> calls{0};
  LoadResponse answer;
  AsyncResult result = client.Load(MakeRequest({"x"}, {0}));
  EXPECT_TRUE(result.HasCancellationContext());
  // The callback is attached while the load is open, so it is Shutdown that delivers the answer,
  // before it returns.
  result.Then([&](LoadResponse delivered) {
    ++calls;
    answer = std::move(delivered);
  });
  client.Shutdown();
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(answer.GetError(), Error::kRequestCancelled);
  EXPECT_TRUE(answer.GetResult().empty());
  EXPECT_TRUE(capture.Contains("failed with error - kRequestCancelled"));

  // The server answers afterwards: nobody is called again, nothing cached.
  EXPECT_EQ(server->AnswerHeld(), 1u);
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(client.GetCachedLayerCount(), 0u);
}

TEST_F(ClientLoadTest, DroppingAnUnheardResultCancelsTheLoad) {
  AddCatalogs();
  // The result in the next block is destroyed at the closing brace with no callback attached,
  // while the server still holds the load. That is what cancels it.
  server_->SetLoadMode(Server::Mode::kNever);
  { AsyncResult dropped = client_->Load(MakeRequest({"x"}, {0})); }
  // The load still completes through the server; its layer answers
  // kRequestCancelled and is not cached.
  server_->AnswerHeld();
  server_->SetLoadMode(Server::Mode::kInline);
  const LoadResponse answer = client_test::WaitForAnswer(client_->Load(MakeRequest({"x"}, {0})));
  // The source kOnline shows that the cancelled layer left nothing behind in the results or errors
  // LRU, so the server is asked a second time.
  EXPECT_EQ(View(answer.GetResult()), (std::vector<AnswerView>{{0, "x", Error::kNone, Source::kOnline}}));
  EXPECT_EQ(server_->LoadCount(), 2u);

  // Once answered, dropping it cancels nothing and keeps the cache.
  { AsyncResult heard = client_->Load(MakeRequest({"z"}, {0})); }
  // In inline mode this load was answered before its result was dropped, so its layer is stored
  // and the next load finds it offline.
  EXPECT_EQ(server_->LoadCount(), 3u);
  const LoadResponse cached = client_test::WaitForAnswer(client_->Load(MakeRequest({"z"}, {0})));
  EXPECT_EQ(View(cached.GetResult()), (std::vector<AnswerView>{{0, "z", Error::kNone, Source::kOffline}}));
}

TEST(ClientLoadCapacityTest, LeastRecentlyUsedLayerGoesUnlessALookupRefreshedIt) {
  auto server = MakeServer();
  DataStoreClient client(server, DataStoreClientSettings{64});
  ASSERT_TRUE(client.AddCatalog("A", {}).IsSuccessful());
  const auto load = [&client](const std::string& layer) {
    return client_test::WaitForAnswer(client.Load(MakeRequest({layer}, {0})));
  };
  // Fills the cache exactly to its capacity of 64, with layer0 as the oldest entry and layer63 as
  // the newest.
  for (int i = 0; i < 64; ++i) {
    ASSERT_TRUE(load("layer" + std::to_string(i)).IsSuccessful());
  }
  ASSERT_EQ(server->LoadCount(), 64u);
  load("layer0");  // a hit refreshes layer0; layer1 is now the oldest
  EXPECT_EQ(server->LoadCount(), 64u);
  // The 65th layer pushes out layer1. Without the lookup above, layer0 would have gone.
  load("layer64");
  EXPECT_EQ(server->LoadCount(), 65u);
  load("layer0");
  EXPECT_EQ(server->LoadCount(), 65u);
  // One more server load, from 65 to 66, proves that layer1 was the entry that went. It is checked
  // last because loading it stores it again and pushes out another layer.
  load("layer1");
  EXPECT_EQ(server->LoadCount(), 66u);
}

TEST(ClientLoadCapacityTest, CapacityZeroStoresNothing) {
  auto server = MakeServer();
  DataStoreClientImpl client(server, DataStoreClientSettings{0});
  ASSERT_TRUE(client.AddCatalog("A", {}).IsSuccessful());
  server->SetLayerError(3, "empty", Error::kNoContent);
  for (int round = 0; round < 2; ++round) {
    const LoadResponse answer = client_test::WaitForAnswer(client.Load(MakeRequest({"x", "empty"})));
    // Both rounds expect kOnline for the layer and for the error, so a capacity of 0 switches off
    // the two LRUs alike. One server load per round makes 2.
    EXPECT_EQ(View(answer.GetResult()), (std::vector<AnswerView>{{0, "x", Error::kNone, Source::kOnline},
                                                                 {0, "empty", Error::kNoContent, Source::kOnline}}));
  }
  EXPECT_EQ(server->LoadCount(), 2u);
  EXPECT_EQ(client.GetCachedLayerCount(), 0u);
}

}  // namespace load_test
}  // namespace
}  // namespace tesk::quellan::datastore
