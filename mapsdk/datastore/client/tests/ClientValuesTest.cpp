/*
 * Exercises the value types, tables and one-shot results that the client's loading operations rest
 * on, mostly without a server. The request tests fix how duplicates collapse and how requests
 * sort, which decides what counts as the same request. The result tests cover the hand-off between
 * a shared block, which receives the answer, and the object that waits for it or registers a
 * callback, including when allocations fail. The table tests fix which of two writes to one key
 * wins, and that differs from table to table.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <new>
#include <optional>
#include <sstream>

#include "mapsdk/datastore/client/CancelFunctionRegistry.h"
#include "mapsdk/datastore/client/ConfigurationAsyncResult.h"
#include "mapsdk/datastore/client/LayerNamesStart.h"
#include "mapsdk/datastore/common/RetryableError.h"
#include "mapsdk/datastore/client/tests/ClientTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RefusedAllocations.h"

namespace tesk::quellan::datastore {
namespace {
namespace values_test {

using client_test::LoadResponse;
using client_test::Type;

TEST(TileLoadRequestTest, WithLayersKeepsOneEntryPerNameAndItsForm) {
  TileLoadRequest request;
  // The first mention of a name fixes its place and form. Here b stays Encoded although the list
  // names it again, the second a is dropped, and names added through the list are Decoded, giving
  // b, a, c.
  request.WithLayer("b", Type::Encoded).WithLayers({"a", "b", "a", "c"});
  const std::vector<RequestedLayer> expected = {{"b", Type::Encoded}, {"a", Type::Decoded}, {"c", Type::Decoded}};
  EXPECT_EQ(request.GetLayers(), expected);
  // Repeated handles are dropped in order of first mention and not sorted: 2, 1, 2, 0, 1 becomes
  // 2, 1, 0.
  request.WithCatalogHandles({2, 1, 2, 0, 1});
  EXPECT_EQ(request.GetCatalogHandles(), (std::vector<std::size_t>{2, 1, 0}));

  std::ostringstream text;
  PrintLogArgument(text, request.WithTileKey(geo::TileKey(0, 0, 0)));
  EXPECT_EQ(text.str(), "1, [(b, Encoded), (a, Decoded), (c, Decoded)], [2, 1, 0]");
}

TEST(TileLoadRequestTest, OrderFollowsTileLayersHandlesAndFetchOption) {
  const auto make = [](geo::TileKey tile, std::vector<std::string> layers) {
    TileLoadRequest request;
    request.WithTileKey(tile).WithLayers(std::move(layers));
    return request;
  };
  const TileLoadRequest default_request;
  // A request without a tile has level 32 and so sorts after those at level 0 or 31. It has no
  // layers while the others have "z", which shows that the tile is compared before the layers.
  EXPECT_EQ(default_request.GetTileKey().Level(), 32);
  for (const int level : {0, 31}) {
    EXPECT_TRUE(make(geo::TileKey(0, 0, level), {"z"}) < default_request);
    EXPECT_FALSE(default_request < make(geo::TileKey(0, 0, level), {"z"}));
  }
  const geo::TileKey tile(1, 1, 3);
  EXPECT_TRUE(make(tile, {"a"}) < make(tile, {"a", "b"}));     // a prefix first
  // Names are compared one by one before length counts, so the longer list goes first because a
  // precedes b.
  EXPECT_TRUE(make(tile, {"a", "b"}) < make(tile, {"b"}));
  TileLoadRequest encoded;
  encoded.WithTileKey(tile).WithLayer("a", Type::Encoded);
  EXPECT_TRUE(make(tile, {"a"}) < encoded);                    // then by form
  // Handles and fetch option come into play only once tile and layers are equal, so each pair here
  // differs in a single field.
  EXPECT_TRUE(make(tile, {"a"}).WithCatalogHandle(0) < make(tile, {"a"}).WithCatalogHandle(1));
  EXPECT_TRUE(make(tile, {"a"}) < make(tile, {"a"}).WithFetchOption(client::CacheOnly));
  // A request must not sort before its equal, or an ordered container could not use it as a key.
  EXPECT_FALSE(make(tile, {"a"}) < make(tile, {"a"}));
}

TEST(AsyncResultTest, ThenCancellationAndPromises) {
  using Block = AsyncResult::Block;
  // An answer that arrived first runs the callback inside Then.
  auto answered = std::make_shared<Block>();
  answered->SetResult(LoadResponse(TileLoadResult()));
  bool ran = false;
  // Built without a context, so there is nothing to cancel when it goes away.
  AsyncResult early(answered, std::nullopt);
  early.Then([&ran](LoadResponse) { ran = true; });
  EXPECT_TRUE(ran);

  // Dropped in state 0 it cancels its context; after the answer it does not.
  client::CancellationContext unheard_context;
  { AsyncResult unheard(std::make_shared<Block>(), unheard_context); }
  EXPECT_TRUE(unheard_context.IsCancelled());
  client::CancellationContext answered_context;
  {
    auto block = std::make_shared<Block>();
    AsyncResult heard(block, answered_context);
    // An error is an answer too: once it is in the block, leaving the scope no longer cancels the
    // context.
    block->SetResult(LoadResponse(Error::kNotFound));
  }
  EXPECT_FALSE(answered_context.IsCancelled());

  // Then's token cancels the context; without one it is empty.
  client::CancellationContext then_context;
  AsyncResult with_context(std::make_shared<Block>(), then_context);
  with_context.Then([](LoadResponse) {}).Cancel();
  EXPECT_TRUE(then_context.IsCancelled());

  // A callback over a stored promise breaks the promise.
  auto block = std::make_shared<Block>();
  // GetFuture leaves a promise in the block. SetCallback takes its place, and destroying an
  // unfulfilled promise makes the future throw.
  std::future<LoadResponse> future = block->GetFuture();
  block->SetCallback([](LoadResponse) {});
  // Caught by hand and not with EXPECT_THROW, so that the error code can be checked as well.
  try {
    future.get();
    ADD_FAILURE() << "the promise was kept";
  } catch (const std::future_error& error) {
    EXPECT_EQ(error.code(), std::future_errc::broken_promise);
  }
}

// Then under a shortage from each of its allocations on: it either throws
// and the callback never runs (and dropping the result still cancels the
// load, where a dropped result cancels), or it does not throw and the callback runs once; the answer
// arriving before Then or after it.
template <typename Result>
void ExpectThenThrowsOrAnswers(bool cancels_when_dropped) {
  using Response = typename Result::Response;
  for (const bool answer_first : {true, false}) {
    SCOPED_TRACE(answer_first ? "answer before Then" : "answer after Then");
    bool refused = true;
    // Each round lets one more allocation through, and the first round that refuses none is the
    // last. If Then allocated twice, rounds 0 and 1 would refuse and round 2 would end the loop.
    for (std::size_t allowed = 0; refused; ++allowed) {
      SCOPED_TRACE(testing::Message() << "allowed " << allowed);
      client::CancellationContext context;
      // Block, context and result are made before the shortage begins, so that only allocations
      // made by Then are counted.
      auto block = std::make_shared<typename Result::Block>();
      if (answer_first) {
        block->SetResult(Response(Error::kNotFound));
      }
      // Held in an optional so that the test can drop the result at a chosen moment.
      std::optional<Result> result(std::in_place, block, context);
      // Counted through a plain pointer: the callback allocates nothing of
      // the test's own under the shortage.
      std::atomic<int> calls{0};
      std::atomic<int>* counter = &calls;
      bool threw = false;
      {
        const test::RefusedAllocations no_memory(allowed);
        try {
          result->Then([counter](Response) { counter->fetch_add(1); });
        } catch (const std::bad_alloc&) {
          threw = true;
        }
        // Has to be read while no_memory is still in scope; the shortage ends with the block,
        // before any expectation allocates.
        refused = no_memory.AnyRefused();
      }
      if (threw) {
        result.reset();
        // Only a result that cancels when dropped and has no answer yet may cancel its context.
        // For AsyncResult that is the round with the answer after Then; for
        // ConfigurationAsyncResult it is neither round.
        EXPECT_EQ(context.IsCancelled(), cancels_when_dropped && !answer_first)
            << "dropping the result after a Then that threw";
      }
      // Sent even when Then threw, to show that a callback whose registration failed is not called
      // later: calls must then be 0, otherwise exactly 1.
      if (!answer_first) {
        block->SetResult(Response(Error::kNotFound));
      }
      EXPECT_EQ(calls.load(), threw ? 0 : 1) << (threw ? "Then threw" : "Then returned");
    }
  }
}

TEST(AsyncResultTest, ThenOutOfMemoryEitherThrowsAndNeverAnswersOrAnswersOnce) {
  // The flag says whether dropping an unanswered result cancels its load, which holds for
  // AsyncResult but not for ConfigurationAsyncResult.
  ExpectThenThrowsOrAnswers<AsyncResult>(true);
  ExpectThenThrowsOrAnswers<ConfigurationAsyncResult>(false);
}

// A Wait under a shortage from each of its allocations on, the answer
// there already: it answers it, or it throws and the result keeps the
// answer for the next Wait.
TEST(AsyncResultTest, ConfigurationWaitOutOfMemoryLeavesTheAnswerToTheNextWait) {
  using Result = ConfigurationAsyncResult;
  bool refused = true;
  for (std::size_t allowed = 0; refused; ++allowed) {
    SCOPED_TRACE(testing::Message() << "allowed " << allowed);
    auto block = std::make_shared<Result::Block>();
    // Stored before the Wait, so Wait has nothing to block on and any failure comes from the
    // shortage.
    block->SetResult(Result::Response(Error::kNotFound));
    Result result(block, client::CancellationContext());
    std::optional<Result::Response> answer;
    {
      const test::RefusedAllocations no_memory(allowed);
      try {
        // If Wait throws, answer stays empty, and that is how the code below knows to try again.
        answer.emplace(result.Wait());
      } catch (const std::bad_alloc&) {
      }
      refused = no_memory.AnyRefused();
    }
    // The retry runs with memory available again. It must still find kNotFound, so a Wait that
    // throws may not have consumed the answer.
    if (!answer) {
      answer.emplace(result.Wait());
    }
    EXPECT_EQ(answer->GetError(), Error::kNotFound) << "the answer was lost";
  }
}

TEST(LayerNamesByLevelTest, LevelsGroupsAndFirstInsertWins) {
  test::LogCapture capture;
  LayerNamesByLevel table;
  // Level 32 is an invalid argument for Find and Insert alike, while 31 is accepted below. A valid
  // level without an entry, such as 14, gives kNotFound instead.
  EXPECT_EQ(table.Find("g", 32).GetError(), Error::kInvalidArgument);
  EXPECT_TRUE(capture.Contains("Invalid layer group level, layer_group=g, level=32"));
  EXPECT_EQ(table.Insert("g", 32, {"x"}).GetError(), Error::kInvalidArgument);
  EXPECT_EQ(table.Find("g", 14).GetError(), Error::kNotFound);
  EXPECT_TRUE(capture.Contains("Can't found layer group, layer_group=g, level=14"));

  ASSERT_TRUE(table.Insert("g", 31, {"a", "b"}).IsSuccessful());
  // Inserting under a taken key succeeds but returns the entry already there: the caller gets a
  // and b, and c is discarded. Callers must use the returned names and not their own.
  const auto second = table.Insert("g", 31, {"c"});
  ASSERT_TRUE(second.IsSuccessful());
  EXPECT_EQ(second.GetResult()->second, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(table.Find("g", 31).GetResult()->second, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(table.Find("g", 30).GetError(), Error::kNotFound);
  // An empty group name, level 0 and an empty list are all valid, and an entry with no names still
  // counts as found.
  ASSERT_TRUE(table.Insert("", 0, {}).IsSuccessful());
  EXPECT_TRUE(table.Find("", 0).IsSuccessful());
}

TEST(TryLoadTablesTest, FetchOptionIsNoPartOfTheKeyAndLeftoversAreReported) {
  TileRequest online{geo::TileKey(1, 2, 3), "g", {"a"}, client::OnlineIfNotFound};
  TileRequest cache_only = online;
  cache_only.fetch_option = client::CacheOnly;
  // With its layers removed this is a different key, and it sorts before the request that names a
  // layer.
  TileRequest prefix = online;
  prefix.layers = {};

  TryLoadStatuses statuses;
  EXPECT_TRUE(statuses.Insert(online, Error::kTimeOut));
  // Differs from the first only in its fetch option, so it meets the same key. The insert is
  // refused and the lookup below still gives kTimeOut.
  EXPECT_FALSE(statuses.Insert(cache_only, Error::kNotFound));
  EXPECT_EQ(statuses.Find(cache_only), Error::kTimeOut);
  EXPECT_EQ(statuses.Find(prefix), std::nullopt);
  EXPECT_TRUE(TileRequestOrder()(prefix, online));

  test::LogCapture capture;
  {
    PendingTryLoadDownloads pending;
    // The handle is part of the key: the same tile goes in under 4 and under 1, but not twice
    // under 4. Once handle 1 is erased, one entry remains when the block destroys the table, hence
    // the single report expected below.
    EXPECT_TRUE(pending.Insert(4, online));
    EXPECT_FALSE(pending.Insert(4, cache_only));
    EXPECT_TRUE(pending.ContainsRequest(cache_only));
    EXPECT_FALSE(pending.ContainsRequest(prefix));
    EXPECT_TRUE(pending.Insert(1, online));
    pending.Erase(1, online);
  }
  int reported = 0;
  for (const std::string& line : capture.Lines()) {
    reported += line.find("Requests are not properly finished.") != std::string::npos ? 1 : 0;
  }
  EXPECT_EQ(reported, 1);
}

TEST(TryLoadTablesTest, PendingRequestStatusCycle) {
  PendingTryLoadRequests table;
  const TileLoadRequest request = client_test::MakeRequest({"x"});
  table.MarkInFlight(request);
  // Two errors for the same handle and layer leave the later one, kNotFound. A layer error does
  // not end the download, so status stays unset.
  table.SetLayerError(request, 0, "x", Error::kTimeOut);
  table.SetLayerError(request, 0, "x", Error::kNotFound);
  ASSERT_TRUE(table.Find(request));
  EXPECT_FALSE(table.Find(request)->status);
  EXPECT_EQ(table.Find(request)->layer_errors.at({0, "x"}), Error::kNotFound);
  table.SetStatus(request, Error::kNone);
  table.MarkInFlight(request);  // a new cycle keeps the layer errors
  EXPECT_FALSE(table.Find(request)->status);
  EXPECT_EQ(table.Find(request)->layer_errors.size(), 1u);
  // A result for the layer clears its earlier error, so one layer does not show both outcomes.
  table.SetLayerResult(request, 0, "x", Type::Decoded, {});
  EXPECT_TRUE(table.Find(request)->layer_errors.empty());
  table.Erase(request);
  EXPECT_FALSE(table.Find(request));
}

TEST(TryLoadTablesTest, TileDownloadsStoreEmptyTilesOnlyForLastingFailures) {
  test::LogCapture capture;
  DataStoreClientImpl client(client_test::MakeServer(), {});
  const TileRequest timed_out{geo::TileKey(1, 1, 5), "g", {}, client::OnlineIfNotFound};
  const TileRequest not_found{geo::TileKey(2, 2, 5), "g", {}, client::OnlineIfNotFound};
  // Both requests are entered as pending first, because the completion handler called below takes
  // them out again.
  for (const TileRequest* request : {&timed_out, &not_found}) {
    ASSERT_TRUE(client.GetPendingTryLoadDownloads().Insert(1, *request));
  }
  // The handler is called directly with the outcome, so no download has to run. Both errors are
  // recorded as statuses, but only kNotFound leaves an empty tile behind; after kTimeOut a later
  // load can still find the real one.
  client.OnTryLoadTileDownloaded(1, timed_out, Error::kTimeOut);
  client.OnTryLoadTileDownloaded(1, not_found, Error::kNotFound);
  EXPECT_EQ(client.GetDecodedTiles().GetTiles(timed_out), nullptr);
  const auto tiles = client.GetDecodedTiles().GetTiles(not_found);
  ASSERT_NE(tiles, nullptr);
  // The vector is indexed by catalog handle, so an entry for handle 1 needs slots 0 and 1.
  EXPECT_EQ(tiles->size(), 2u);
  EXPECT_EQ(client.GetTryLoadStatuses().Find(timed_out), Error::kTimeOut);
  EXPECT_EQ(client.GetTryLoadStatuses().Find(not_found), Error::kNotFound);
  EXPECT_FALSE(client.GetPendingTryLoadDownloads().ContainsRequest(timed_out));
  EXPECT_TRUE(capture.Contains("Failed to load a tile with TryLoad, catalog_handle=1, request="));
}

TEST(DecodedTileLruTest, PutTileMergesAndEvicts) {
  namespace decoder = ::quellan::decoder;
  const TileRequest first{geo::TileKey(0, 0, 1), "g", {}, client::OnlineIfNotFound};
  const TileRequest second{geo::TileKey(0, 1, 1), "g", {}, client::OnlineIfNotFound};
  DecodedTileLru tiles(2);
  decoder::QuellanTile with_configuration;
  with_configuration.layer_group_configuration = std::make_shared<const decoder::LayerGroupConfiguration>("g");
  // Storing under handle 2 makes a vector of three, with slots 0 and 1 left blank for catalogs
  // that have not answered.
  tiles.PutTile(2, first, with_configuration);
  auto stored = tiles.GetTiles(first);
  ASSERT_NE(stored, nullptr);
  ASSERT_EQ(stored->size(), 3u);
  EXPECT_FALSE((*stored)[0].layer_group_configuration);
  EXPECT_TRUE((*stored)[2].layer_group_configuration);

  // A later tile fills only what the stored one lacks; the old vector stays
  // as its readers saw it.
  decoder::QuellanTile other;
  other.layer_group_configuration = std::make_shared<const decoder::LayerGroupConfiguration>("g");
  tiles.PutTile(2, first, other);
  // Slot 2 already had a configuration and keeps it, whereas blank slot 0 takes the new one below.
  // The vector fetched earlier still shows slot 0 blank, since a merge does not write into a
  // vector already handed out.
  EXPECT_EQ((*tiles.GetTiles(first))[2].layer_group_configuration, with_configuration.layer_group_configuration);
  tiles.PutTile(0, first, other);
  EXPECT_EQ((*tiles.GetTiles(first))[0].layer_group_configuration, other.layer_group_configuration);
  EXPECT_FALSE((*stored)[0].layer_group_configuration);

  // Insert keeps, Replace replaces; a third key evicts the least recent.
  tiles.StoreTiles(first, {});
  // The empty list did not overwrite the stored three tiles.
  EXPECT_EQ(tiles.GetTiles(first)->size(), 3u);
  tiles.StoreTiles(second, {});
  // This lookup matters: it makes first the most recently used, so the third key pushes second out
  // of the two places.
  tiles.GetTiles(first);
  tiles.ReplaceTiles(TileRequest{geo::TileKey(1, 1, 1), "g", {}, client::OnlineIfNotFound}, {});
  EXPECT_EQ(tiles.GetTiles(second), nullptr);
  EXPECT_NE(tiles.GetTiles(first), nullptr);

  DecodedTileLru none(0);
  // With capacity 0 storing is allowed but keeps nothing.
  none.PutTile(0, first, other);
  EXPECT_EQ(none.Size(), 0u);
}

TEST(CancelFunctionRegistryTest, IdsAreUniqueAndRunInOrder) {
  CancelFunctionRegistry one;
  CancelFunctionRegistry two;
  // The return value tells whether there was anything to run.
  EXPECT_FALSE(one.CancelAll());
  std::vector<int> order;
  // Ids come from one sequence shared by both registries, so they rise across them: a, then b,
  // then c. Cancelling one still leaves the function in two alone, and the 9 never shows up in
  // order.
  const std::uint64_t a = one.Add([&order] { order.push_back(1); });
  const std::uint64_t b = two.Add([&order] { order.push_back(9); });
  const std::uint64_t c = one.Add([&order] { order.push_back(2); });
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
  EXPECT_TRUE(one.CancelAll());
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_TRUE(one.CancelAll());  // the functions stay
  EXPECT_EQ(order.size(), 4u);
}

TEST(RetryableErrorTest, ExactlyTheTransientErrors) {
  for (int value = -1; value <= 31; ++value) {
    // The retryable set is spelled out as numbers, so a change to the classification or to these
    // values fails here and names the value.
    const bool expected = value == 4 || value == 9 || value == 10 || value == 11 || value == 12 || value == 16 ||
                          value == 17 || value == 27;
    EXPECT_EQ(IsRetryableError(static_cast<Error>(value)), expected) << value;
  }
}

TEST(LayerNamesStartTest, ARefusedStartPassesTheServersErrorOn) {
  client_test::Server server;
  std::vector<client::ApiResponse<std::vector<std::string>, Error>> answers;
  const auto collect = [&answers](client::ApiResponse<std::vector<std::string>, Error> answer) {
    answers.push_back(std::move(answer));
  };
  // The start fails at once, yet the callback still runs, so a caller needs only one place to
  // handle errors.
  server.SetLayerNamesAnswer(Error::kUnknownCatalogHandle);
  StartLayerNamesRequest(server, 3, LayerNamesRequest{"g", 14, client::OnlineIfNotFound}, collect);
  server.SetLayerNamesAnswer(std::nullopt, {"a"});
  StartLayerNamesRequest(server, 3, LayerNamesRequest{"g", 14, client::OnlineIfNotFound}, collect);
  // Each start calls back exactly once and before it returns, as nothing here waits.
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0].GetError(), Error::kUnknownCatalogHandle);
  EXPECT_TRUE(answers[0].GetResult().empty());
  // Passing on the server's own error matters because callers decide by it: this one is not
  // retryable.
  EXPECT_FALSE(IsRetryableError(answers[0].GetError()));
  EXPECT_EQ(answers[1].GetResult(), (std::vector<std::string>{"a"}));
}

}  // namespace values_test
}  // namespace
}  // namespace tesk::quellan::datastore
