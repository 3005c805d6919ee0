/*
 * Checks how the client starts, filters, answers and cancels prefetches, and that a start under
 * memory shortage either throws or answers once. Each test scripts a handler on a fake server,
 * builds a client over a chosen number of catalogs and compares what the server was asked with
 * what the callbacks received. The client numbers its catalogs from 0, while the server uses its
 * own handles, so requests and answers are translated between the two. Handlers mostly answer
 * inside the call, which lets a test read its results without waiting; the cancel test answers
 * from a server thread and waits on a promise.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <new>

#include "mapsdk/datastore/client/tests/WholeTileTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RefusedAllocations.h"

namespace tesk::quellan::datastore {
namespace {
namespace prefetch_test {

using namespace whole_tile_test;
using PrefetchResponse = client::ApiResponse<MultiRequestResult<PrefetchResult>, Error>;
using OneResponse = client::ApiResponse<PrefetchResult, Error>;

// The rows are 1, 2 and 3, so a filter on Row() can drop the middle key alone or keep just the
// first.
const geo::TileKey kKeys[] = {geo::TileKey(1, 1, 2), geo::TileKey(2, 2, 2), geo::TileKey(3, 3, 2)};

PrefetchRequest TilesRequest() {
  PrefetchRequest request;
  request.tile_keys = {kKeys[0], kKeys[1], kKeys[2]};
  request.layer_group = "isa";
  return request;
}

TEST(ClientPrefetchTest, RequestsPrintTheirRange) {
  EXPECT_EQ(PrefetchRequestToString(TilesRequest()),
            "tiles:[" + kKeys[0].ToTileId() + "-" + kKeys[2].ToTileId() + "](3)@isa");
  // Without tiles there is no first or last key to print, so the "tiles:" prefix and the range are
  // left out and only the count and group remain.
  PrefetchRequest empty;
  empty.layer_group = "isa";
  EXPECT_EQ(PrefetchRequestToString(empty), "[](0)@isa");
}

TEST(ClientPrefetchTest, OneCatalogFiltersItsKeys) {
  auto server = MakeServer();
  // The handler echoes the keys it was given, so the size of the answer shows how many keys
  // survived the client's filter. The result is keyed by the server's handle.
  server->SetPrefetchHandler([](const std::vector<CatalogHandle>& handles, const PrefetchRequest& request,
                                Server::PrefetchCallback callback, Server::PrefetchStatusCallback) {
    MultiRequestResult<PrefetchResult> result;
    result[handles[0]] = PrefetchResult{request.tile_keys, request.layer_group};
    callback(PrefetchResponse(std::move(result)));
    return Server::StartAnswer(client::CancellationToken());
  });
  // The filters go by client handle: catalog 0 refuses each key, catalog 1 refuses row 2, so three
  // requested keys become kKeys[0] and kKeys[2].
  auto client = MakeClient(server, 2, {[](const geo::TileKey&) { return false; },
                                       [](const geo::TileKey& key) { return key.Row() != 2; }});
  test::LogCapture capture;
  bool called = false;
  // With no key left the start itself returns the error, and the callback must stay silent;
  // otherwise the caller would learn of one failure twice.
  const auto refused =
      client->Prefetch(0, TilesRequest(), [&called](OneResponse) { called = true; }, nullptr);
  EXPECT_EQ(refused.GetError(), Error::kForbidden);
  EXPECT_TRUE(capture.Contains("Cannot prefetch a tile " + PrefetchRequestToString(TilesRequest()) +
                               ", it is not allowed, catalog_handle=0"));
  EXPECT_FALSE(called);
  std::vector<OneResponse> answers;
  EXPECT_TRUE(client->Prefetch(1, TilesRequest(), [&answers](OneResponse answer) { answers.push_back(answer); },
                               nullptr)
                  .IsSuccessful());
  const auto sent = server->Prefetches();
  // One recorded request proves that the refused prefetch never reached the server. Its handle 9
  // is the server's name for client catalog 1.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].first, std::vector<CatalogHandle>{9});
  EXPECT_EQ(sent[0].second.tile_keys, (std::vector<geo::TileKey>{kKeys[0], kKeys[2]}));
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].GetResult().tile_keys.size(), 2u);
}

TEST(ClientPrefetchTest, RefusedCatalogsFailWithTheirCauseInsideTheCall) {
  auto server = MakeServer();
  server->SetPrefetchHandler([](const std::vector<CatalogHandle>&, const PrefetchRequest&, Server::PrefetchCallback,
                                Server::PrefetchStatusCallback) { return Server::StartAnswer(Error::kBadRequest); });
  auto client = MakeClient(server, 2);
  std::vector<PrefetchResponse> answers;
  const auto started =
      client->Prefetch(TilesRequest(), [&answers](PrefetchResponse answer) { answers.push_back(answer); }, nullptr);
  // The result was in before Prefetch returned: no catalog started, so the
  // prefetch failed, with the cause of the refusals.
  ASSERT_EQ(answers.size(), 1u);
  // The start counts as successful although both catalogs were refused, because the failure has
  // already gone through the callback. A caller must not treat the returned value as the outcome
  // of the prefetch.
  EXPECT_TRUE(started.IsSuccessful());
  ASSERT_FALSE(answers[0].IsSuccessful());
  EXPECT_EQ(answers[0].GetError(), Error::kBadRequest);
  EXPECT_TRUE(answers[0].GetResult().empty());
}

TEST(ClientPrefetchTest, CancelBeforeAnyAnswerGivesOneCancelledAnswer) {
  auto server = MakeServer();
  // The handler is stored in the server, so it captures a plain pointer; a shared_ptr here would
  // make the server keep itself alive.
  Server* raw = server.get();
  // A cancelled prefetch answers kRequestCancelled from a server thread.
  server->SetPrefetchHandler([raw](const std::vector<CatalogHandle>&, const PrefetchRequest&,
                                   Server::PrefetchCallback callback, Server::PrefetchStatusCallback status) {
    // The status names handle 9 whichever catalog was asked. Both calls therefore arrive at the
    // caller as client handle 1, which gives the {1, 1} expected below, and they arrive before
    // Prefetch returns.
    status(9, dataservice::read::PrefetchStatus());
    return Server::StartAnswer(client::CancellationToken(
        [raw, callback] { raw->RunOnThread([callback] { callback(Error::kRequestCancelled); }); }));
  });
  // A second set_value would throw, so the promise tolerates exactly one answer. The answer is
  // pushed before the value is set, which makes the vector readable once the future is ready.
  std::promise<void> answered;
  auto client = MakeClient(server, 2);
  std::vector<std::size_t> statuses;
  std::vector<PrefetchResponse> answers;
  const auto started = client->Prefetch(
      TilesRequest(),
      [&answers, &answered](PrefetchResponse answer) {
        answers.push_back(answer);
        answered.set_value();
      },
      [&statuses](std::size_t handle, const dataservice::read::PrefetchStatus&) { statuses.push_back(handle); });
  ASSERT_TRUE(started.IsSuccessful());
  EXPECT_EQ(statuses, (std::vector<std::size_t>{1, 1}));
  // Both server prefetches answer kRequestCancelled on threads of their own, yet the caller may
  // see just one combined answer.
  started.GetResult().Cancel();
  ASSERT_EQ(answered.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  ASSERT_EQ(answers.size(), 1u);
  ASSERT_FALSE(answers[0].IsSuccessful());
  EXPECT_EQ(answers[0].GetError(), Error::kRequestCancelled);
  EXPECT_TRUE(answers[0].GetResult().empty());
}

TEST(ClientPrefetchTest, AllCatalogsChoices) {
  auto server = MakeServer();
  server->SetPrefetchHandler([](const std::vector<CatalogHandle>& handles, const PrefetchRequest& request,
                                Server::PrefetchCallback callback, Server::PrefetchStatusCallback) {
    MultiRequestResult<PrefetchResult> result;
    // The area is echoed as the tile keys, so the checks below count the area keys that each
    // catalog let through.
    result[handles[0]] = PrefetchResult{request.area, request.layer_group};
    callback(PrefetchResponse(std::move(result)));
    return Server::StartAnswer(client::CancellationToken());
  });
  // An empty catalog table refuses instead of never answering.
  auto empty = MakeClient(server, 0);
  EXPECT_EQ(empty->Prefetch(TilesRequest(), [](PrefetchResponse) { FAIL(); }, nullptr).GetError(),
            Error::kPreconditionFailed);
  // An area-only request reaches every catalog, filtered per catalog.
  auto client = MakeClient(server, 2, {{}, [](const geo::TileKey& key) { return key.Row() == 1; }});
  // Catalog 0 has an empty filter and keeps both area keys; catalog 1 keeps row 1 only, which
  // leaves kKeys[0].
  PrefetchRequest area;
  area.area = {kKeys[0], kKeys[1]};
  area.layer_group = "isa";
  std::vector<PrefetchResponse> answers;
  ASSERT_TRUE(client->Prefetch(area, [&answers](PrefetchResponse answer) { answers.push_back(answer); }, nullptr)
                  .IsSuccessful());
  ASSERT_EQ(answers.size(), 1u);
  const auto& result = answers[0].GetResult();
  // The two server answers are merged into one map, keyed by client handles 0 and 1 rather than by
  // the handles the handler used.
  ASSERT_EQ(result.size(), 2u);
  EXPECT_EQ(result.at(0).tile_keys.size(), 2u);
  EXPECT_EQ(result.at(1).tile_keys, std::vector<geo::TileKey>{kKeys[0]});
}

// Each allocation of a call on the calling thread refused in turn: the call
// either throws and its callback is never called, even once the server has
// answered everything it was asked, or it does not throw and the callback
// is called once (a refused call, never).
TEST(ClientStartsUnderShortageTest, EitherThrowAndNeverAnswerOrAnswerOnce) {
  using AssetsResponse = client::ApiResponse<AssetsResult, Error>;
  auto server = MakeServer();
  // The server keeps what it is asked and answers when the test says so.
  std::vector<Server::PrefetchCallback> held_prefetches;
  std::vector<Server::AssetsCallback> held_assets;
  // Room is taken in advance so that storing a callback does not grow the vector while allocations
  // are refused. A call stores at most two, one for each catalog.
  held_prefetches.reserve(8);
  held_assets.reserve(8);
  server->SetPrefetchHandler([&held_prefetches](const std::vector<CatalogHandle>&, const PrefetchRequest&,
                                                Server::PrefetchCallback callback, Server::PrefetchStatusCallback) {
    held_prefetches.push_back(std::move(callback));
    return Server::StartAnswer(client::CancellationToken());
  });
  server->SetLoadAssetsHandler([&held_assets](CatalogHandle, Server::AssetDataCallback, Server::AssetsCallback callback) {
    held_assets.push_back(std::move(callback));
    return Server::StartAnswer(client::CancellationToken());
  });
  auto client = MakeClient(server, 2);
  const PrefetchRequest prefetch = TilesRequest();
  const AssetsRequest assets;
  // Counted through a plain pointer: the callbacks allocate nothing of the
  // test's own under the shortage.
  using Call = std::function<Server::StartAnswer(std::atomic<int>*)>;
  // The function objects are built here, before any shortage begins, so that the refused
  // allocations fall within the call itself.
  const std::pair<const char*, Call> calls[] = {
      {"Prefetch of one catalog",
       [&](std::atomic<int>* counter) {
         return client->Prefetch(1, prefetch, [counter](OneResponse) { counter->fetch_add(1); }, nullptr);
       }},
      {"Prefetch of all catalogs",
       [&](std::atomic<int>* counter) {
         return client->Prefetch(prefetch, [counter](PrefetchResponse) { counter->fetch_add(1); }, nullptr);
       }},
      {"LoadAssets",
       [&](std::atomic<int>* counter) {
         return client->LoadAssets(1, assets, nullptr, [counter](AssetsResponse) { counter->fetch_add(1); });
       }},
  };
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    // Each round allows one allocation more, until a round passes with none refused. A call that
    // allocates three times runs with 0, 1, 2 and 3 allowed and then stops.
    bool refused = true;
    for (std::size_t allowed = 0; refused; ++allowed) {
      SCOPED_TRACE(testing::Message() << "allowed " << allowed);
      std::atomic<int> answers{0};
      bool threw = false;
      bool started = false;
      {
        // The shortage must end with this block: the late answers and the test's own messages
        // below need memory again.
        const test::RefusedAllocations no_memory(allowed);
        try {
          started = call(&answers).IsSuccessful();
        } catch (const std::bad_alloc&) {
          threw = true;
        }
        // Asked separately from the exception, since a call may meet a refused allocation and
        // still return normally.
        refused = no_memory.AnyRefused();
      }
      // Answered even when the call threw, because a callback left behind at the server would show
      // up now as an unwanted count.
      for (Server::PrefetchCallback& callback : held_prefetches) {
        callback(PrefetchResponse(Error::kNotFound));
      }
      for (Server::AssetsCallback& callback : held_assets) {
        callback(AssetsResponse(Error::kNotFound));
      }
      // The stored callbacks may point to this round's counter, so they are dropped before it goes
      // out of scope.
      held_prefetches.clear();
      held_assets.clear();
      // A throw or a refused start expects 0 answers, a successful start 1. For all catalogs, two
      // held callbacks answered kNotFound still count as 1.
      EXPECT_EQ(answers.load(), threw || !started ? 0 : 1) << (threw ? "the call threw" : "the call returned");
    }
  }
}

}  // namespace prefetch_test
}  // namespace
}  // namespace tesk::quellan::datastore
