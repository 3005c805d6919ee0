/*
 * Checks how a server splits a load over catalogs, merges the results and still finishes correctly
 * when a catalog fails, throws, hangs or is cancelled. Scripted builds a server around a bundle
 * manager whose answers the test sets. Its tasks normally wait in a manual queue until RunAll, so
 * a test can look at what was scheduled before anything runs; tests about waiting or shutdown use
 * the real pool. Load records the layer answers and the done answers separately, because the
 * central rule is that each requested layer is answered and done comes exactly once.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "mapsdk/datastore/server/DataStoreServerImpl.h"
#include "mapsdk/datastore/server/tests/DataStoreServerFixture.h"
#include "mapsdk/datastore/server/tests/HeldDownloadsServer.h"
#include "mapsdk/datastore/server/tests/ScriptedBundleManager.h"
#include "tests/support/ManualTaskScheduler.h"
#include "tests/support/RefusedAllocations.h"

namespace tesk::quellan::datastore::catalog_manager_test {
namespace {
namespace server_load_test {

using datastore::server_load_test::Answer;
using datastore::server_load_test::CatalogScript;
using datastore::server_load_test::HeldDownloadsServer;
using datastore::server_load_test::ScriptedBundleManager;
using Type = ServerLoadRequest::LayerDataType;
using Source = LayerLoadPayload::Source;
using Impl = DataStoreServerImpl;

/// Everything one Load answered.
struct LoadAnswers {
  // Mutable so that the const readers below can lock it. They return copies, which lets a test
  // loop over the answers without holding the lock.
  mutable std::mutex mutex;
  std::vector<BundleManager::LayerResponse> layers;
  std::vector<Error> done;
  // Opened after the done answer has been stored, so a test that waited on it can read Done() at
  // once.
  test::Gate finished;

  std::vector<BundleManager::LayerResponse> Layers() const {
    std::lock_guard lock(mutex);
    return layers;
  }
  std::vector<Error> Done() const {
    std::lock_guard lock(mutex);
    return done;
  }
};

// Keeps the order of the given pairs, which several tests rely on when they check the order of
// calls or names. The default tile is within range for its level, since level 3 has rows and
// columns 0 to 7.
ServerLoadRequest Request(const std::vector<std::pair<CatalogHandle, std::string>>& layers,
                          geo::TileKey tile = geo::TileKey(1, 2, 3)) {
  ServerLoadRequest request;
  request.tile_key = tile;
  for (const auto& [handle, name] : layers) {
    request.layers.push_back({Type::Decoded, name, handle});
  }
  return request;
}

/// Servers whose bundle manager is scripted and whose own tasks run on a
/// scheduler the test drives, unless it asks for the real pool.
class DataStoreServerLoadTest : public DataStoreServerFixture {
 protected:
  // A test may already have reset server_, in which case there is nothing left to run or destroy.
  ~DataStoreServerLoadTest() override {
    // Queued tasks are run before the server goes: its destructor waits for
    // every task it scheduled.
    if (server_) {
      manual_->RunAll();
      server_.reset();
    }
  }

  // Builds the server under test and returns it as its concrete type, so that a test can use a
  // subclass. The reference and bundles_ are good only until server_ is reset or replaced.
  template <typename S = Impl>
  S& Scripted(bool real_pool = false, bool initialize = true) {
    Impl::Parts parts;
    if (!real_pool) {
      // Leaving the scheduler unset makes the server use its own pool, so tasks then run without
      // RunAll.
      parts.server_task_scheduler = manual_;
    }
    parts.make_bundle_manager = [this](CatalogManager* catalogs, auto decoder, auto political_view) {
      auto manager = std::make_shared<ScriptedBundleManager>(catalogs, decoder, political_view);
      // A borrowed pointer: the shared pointer returned to the server is what keeps the manager
      // alive.
      bundles_ = manager.get();
      return manager;
    };
    auto server = std::make_unique<S>(settings_, parts);
    S& made = *server;
    // When Scripted is called again, this assignment destroys the previous server, whose
    // destructor waits for its scheduled tasks. Queued manual tasks must therefore have been run
    // before that.
    server_ = std::move(server);
    if (initialize) {
      EXPECT_EQ(server_->Initialize(), Error::kNone);
    }
    return made;
  }

  // Returns without waiting. The callbacks share ownership of the answers, so one that runs late
  // still has somewhere to write, even if the test has dropped its pointer.
  std::shared_ptr<LoadAnswers> Load(const ServerLoadRequest& request,
                                    client::CancellationContext context = client::CancellationContext()) {
    auto answers = std::make_shared<LoadAnswers>();
    server_->Load(
        request,
        [answers](BundleManager::LayerResponse response) {
          std::lock_guard lock(answers->mutex);
          answers->layers.push_back(std::move(response));
        },
        [answers](client::ApiResponse<client::ApiNoResult, Error> response) {
          {
            std::lock_guard lock(answers->mutex);
            // Done answers are appended, not overwritten, so a second one would make the vector
            // comparisons fail.
            answers->done.push_back(response.IsSuccessful() ? Error::kNone : response.GetError());
          }
          answers->finished.Open();
        },
        context);
    return answers;
  }

  // Declared before server_ and therefore destroyed after it, and shared with the server through
  // its parts.
  std::shared_ptr<test::ManualTaskScheduler> manual_ = std::make_shared<test::ManualTaskScheduler>();
  std::unique_ptr<Impl> server_;
  ScriptedBundleManager* bundles_ = nullptr;
};

TEST_F(DataStoreServerLoadTest, FanOutRunsOneTaskPerCatalogAndAnswersFailedCatalogsPerLayer) {
  Scripted();
  struct Case {
    std::uint64_t bytes;
    Source source;
  };
  // The byte count scripted for the failing catalog decides the source reported for its layers: 0
  // bytes means kOffline, 1 byte is enough for kOnline.
  for (const Case& c : {Case{0, Source::kOffline}, Case{1, Source::kOnline}}) {
    SCOPED_TRACE(c.bytes);
    bundles_->Script(3, {Answer::kAtOnce, Error::kNotFound, c.bytes, {}});
    auto answers = Load(Request({{7, "a"}, {3, "b"}, {7, "c"}, {3, "d"}}));
    // Four layers belong to two catalogs, so two tasks are queued, not four. Nothing has run yet,
    // as the manual scheduler waits for RunAll.
    EXPECT_EQ(manual_->PendingPriorities(), (std::deque<std::uint32_t>{500, 500}));
    manual_->RunAll();
    ASSERT_TRUE(answers->finished.Wait());
    EXPECT_EQ(answers->Done(), std::vector<Error>{Error::kNone});

    std::vector<std::string> failed;
    for (const auto& layer : answers->Layers()) {
      if (layer.IsSuccessful()) {
        EXPECT_EQ(layer.GetPayload().catalog_handle, 7U);
        continue;
      }
      EXPECT_EQ(layer.GetError(), Error::kNotFound);
      EXPECT_EQ(layer.GetPayload().catalog_handle, 3U);
      EXPECT_EQ(layer.GetPayload().source, c.source);
      // The catalog failed as a whole, so its per-layer answers carry name, handle and source but
      // no layer group.
      EXPECT_FALSE(layer.GetPayload().layer_group.has_value());
      failed.push_back(layer.GetPayload().layer_name);
    }
    EXPECT_EQ(answers->Layers().size(), 4U);
    // The failed layers are told in request order, even though catalog 7's layers stood between
    // them.
    EXPECT_EQ(failed, (std::vector<std::string>{"b", "d"}));
  }
  // Catalogs are loaded in the order in which they first appear in the request, 7 and then 3, once
  // in each of the two passes.
  EXPECT_EQ(bundles_->LoadCalls(), (std::vector<CatalogHandle>{7, 3, 7, 3}));
  EXPECT_TRUE(logs_.Contains("Failed to load layers, error=kNotFound, catalog_handle=3, request=b, d"));
}

// A shortage that passes, from each allocation of a failed catalog's answer
// on in turn: the load still ends, once, after telling each requested layer
// once, even when the failed layers' reasons or their log line could not be
// made.
TEST_F(DataStoreServerLoadTest, AFailedCatalogWhoseAnswerRunsOutOfMemoryStillEndsTheLoad) {
  Scripted();
  const test::UnreportedLeaks unreported;
  // A burst of 1 refuses a single allocation, so whatever is tried next succeeds. A burst of 1000
  // also refuses the attempts made to recover from the first refusal.
  for (const std::size_t burst : {std::size_t{1}, std::size_t{1000}}) {
    bool whole = false;
    // Each pass lets one more allocation through before refusing. If the work needed three, passes
    // 0, 1 and 2 would each hit one of them and pass 3 would finish whole, ending the loop. The
    // limit of 5000 only keeps a broken run from going on without end.
    for (std::size_t allowed = 0; !whole && allowed < 5000; ++allowed) {
      SCOPED_TRACE(testing::Message() << "burst " << burst << ", allowed " << allowed);
      bundles_->Script(3, {Answer::kAtOnce, Error::kNotFound, 0, {}});
      // Names too long for a string's own room: copying them allocates.
      auto answers = Load(Request({{7, "road_segment_attributes"}, {3, "road_segment_geometry"},
                                   {3, "foreign_segment_geometry"}}));
      // The test's own keeping of the answers needs no memory under the
      // refusal.
      answers->done.reserve(1);
      // One done answer and three layers are the most a correct load gives, so the callbacks'
      // push_back never has to grow a vector.
      answers->layers.reserve(3);
      {
        const test::RefusedAllocations refused(allowed, burst);
        manual_->RunAll();
        // Must be read inside the scope, while the refusing object still exists.
        whole = !refused.AnyRefused();
      }
      // Memory is available again here, so tasks still queued after the refusal get their turn
      // before the answers are counted.
      manual_->RunAll();
      const std::vector<Error> done = answers->Done();
      ASSERT_EQ(done.size(), 1u);
      EXPECT_EQ(done[0], Error::kNone);
      // A multiset reveals both a layer that was never answered and one that was answered twice; a
      // set would hide the second.
      std::multiset<std::string> told;
      for (const auto& layer : answers->Layers()) {
        told.insert(layer.GetPayload().layer_name);
        // A failed layer may still carry its scripted kNotFound. If the shortage replaced that,
        // the error must be kUnknown with a reason naming the memory.
        if (!layer.IsSuccessful() && layer.GetError() != Error::kNotFound) {
          EXPECT_EQ(layer.GetError(), Error::kUnknown) << layer.GetPayload().layer_name;
          EXPECT_NE(layer.GetReason().find("out of memory"), std::string::npos) << layer.GetReason();
        }
      }
      EXPECT_EQ(told, (std::multiset<std::string>{"road_segment_attributes", "road_segment_geometry",
                                                   "foreign_segment_geometry"}));
    }
    // Fails if the limit ended the loop, since then some allocations would not have been tried.
    EXPECT_TRUE(whole);
  }
}

TEST_F(DataStoreServerLoadTest, RefusedRequestsAnswerOnlyDone) {
  struct Case {
    const char* name;
    bool initialize;
    ServerLoadRequest request;
    Error error;
    const char* line;
  };
  // Row 4 at level 2 is the first one out of range, as 2^2 gives rows 0 to 3. The uninitialized
  // case also has an empty request but expects kPreconditionFailed, so the state of the server is
  // checked before the request.
  const std::vector<Case> cases = {
      {"empty", true, Request({}, geo::TileKey(0, 0, 0)), Error::kBadRequest,
       R"(Load\(0x[0-9a-f]+\) Invalid request, load_request=\[1, \[\]\])"},
      {"level 32", true, Request({{1, "a"}}, geo::TileKey(0, 0, 32)), Error::kBadRequest, "Invalid request"},
      {"row 2^level", true, Request({{1, "a"}}, geo::TileKey(4, 0, 2)), Error::kBadRequest, "Invalid request"},
      {"uninitialized", false, Request({}, geo::TileKey(0, 0, 0)), Error::kPreconditionFailed,
       R"(Load\(0x[0-9a-f]+\) Not initialized, load_request=\[1, \[\]\])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scripted(false, c.initialize);
    auto answers = Load(c.request);
    EXPECT_EQ(answers->Done(), std::vector<Error>{c.error});
    EXPECT_TRUE(answers->Layers().empty());
    // Nothing was queued, so the refusal was given during the call to Load itself.
    EXPECT_EQ(manual_->Pending(), 0U);
    EXPECT_TRUE(HasLineMatching(c.line));
  }
}

TEST_F(DataStoreServerLoadTest, DestroyingTheServerCompletesLoadsWaitingBehindAGate) {
  Scripted(true);
  bundles_->Script(7, {Answer::kGate, Error::kNone, 0, {}});
  bundles_->Script(3, {Answer::kGate, Error::kNone, 0, {}});
  auto answers = Load(Request({{7, "a"}, {3, "b"}, {7, "c"}}));
  // Both catalogs must have entered the bundle manager before the reset, otherwise the test would
  // cover loads that had not started. Three layers make two calls, one per catalog.
  ASSERT_TRUE(WaitUntil([&] { return bundles_->LoadCalls().size() == 2; }));
  server_.reset();

  // Read right after the reset without waiting on the gate: the destructor may return only once
  // the load has been answered.
  EXPECT_EQ(answers->Done(), std::vector<Error>{Error::kNone});
  const auto layers = answers->Layers();
  ASSERT_EQ(layers.size(), 3U);
  for (const auto& layer : layers) {
    EXPECT_EQ(layer.GetError(), Error::kRequestCancelled);
  }
}

// A catalog's load that throws on the server's pool (out of memory, a
// thread the system refused) fails that catalog's layers with kUnknown and
// an error line naming the cause; the other catalog loads, the load answers
// done once, and the server then goes at once.
TEST_F(DataStoreServerLoadTest, ACatalogLoadThatThrowsFailsItsLayersAndTheServerStillGoes) {
  struct Case {
    const char* name;
    // Thrown in place of catalog 3's load, so the exception comes up on a pool thread, where
    // letting it escape would end the process.
    std::function<void()> raise;
    const char* cause;
  };
  const std::vector<Case> cases = {
      {"out of memory", [] { throw std::bad_alloc(); }, "out of memory (std::bad_alloc)"},
      {"a refused thread", [] { throw std::system_error(EAGAIN, std::generic_category()); },
       "std::system_error: Resource temporarily unavailable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scripted(true);
    bundles_->ScriptThrow(3, c.raise);
    auto answers = Load(Request({{7, "a"}, {3, "b"}}));
    // The load has to finish by itself first. Resetting earlier could let the shutdown cancel it
    // and hide a load that never completes.
    EXPECT_TRUE(answers->finished.Wait());
    // A task lost to the exception would keep the destructor waiting, so the reset is run under a
    // time limit.
    test::ReturnsWithin([&] { server_.reset(); }, "the server's shutdown after a load that threw");
    EXPECT_EQ(answers->Done(), std::vector<Error>{Error::kNone});
    const auto layers = answers->Layers();
    ASSERT_EQ(layers.size(), 2U);
    for (const auto& layer : layers) {
      if (layer.GetPayload().catalog_handle == 7U) {
        EXPECT_TRUE(layer.IsSuccessful());
      } else {
        EXPECT_EQ(layer.GetError(), Error::kUnknown);
      }
    }
    EXPECT_TRUE(logs_.Contains(c.cause));
  }
}

// A catalog's work that broke off after some of its layers (its completion
// let go of uncalled, as out of memory leaves it) fails only the layers it
// did not answer: each requested layer is answered once, the ones already
// answered keep their data, and the load then answers done once.
TEST_F(DataStoreServerLoadTest, ACatalogLostAfterSomeLayersFailsOnlyTheOthers) {
  // Catalog 3 is asked for four layers, so these values stand for a drop before the first answer,
  // halfway through and after the last.
  for (const std::size_t answered : {std::size_t{0}, std::size_t{2}, std::size_t{4}}) {
    SCOPED_TRACE(testing::Message() << answered << " answered before the drop");
    Scripted();
    bundles_->ScriptDrop(3, answered);
    // "b" twice: a layer asked for in two forms is answered twice.
    ServerLoadRequest request = Request({{3, "a"}, {3, "b"}, {7, "c"}, {3, "d"}});
    // Appended behind "d", this gives catalog 3 the order a, b, d, b. The two entries for "b"
    // differ only in their data type, so counting answers by name alone would confuse them.
    request.layers.push_back({Type::Encoded, "b", 3});
    auto answers = Load(request);
    manual_->RunAll();
    ASSERT_TRUE(answers->finished.Wait());
    EXPECT_EQ(answers->Done(), std::vector<Error>{Error::kNone});
    std::map<std::string, std::vector<Error>> by_layer;
    for (const auto& layer : answers->Layers()) {
      by_layer[layer.GetPayload().layer_name].push_back(layer.IsSuccessful() ? Error::kNone : layer.GetError());
    }
    // The scripted catalog answers its layers in request order: a, b, d, b.
    const auto expected = [answered](std::size_t position) {
      return position < answered ? Error::kNone : Error::kUnknown;
    };
    EXPECT_EQ(by_layer["a"], std::vector<Error>{expected(0)});
    EXPECT_EQ(by_layer["c"], std::vector<Error>{Error::kNone});
    EXPECT_EQ(by_layer["d"], std::vector<Error>{expected(2)});
    std::vector<Error> b = by_layer["b"];
    // The answers for "b" do not say which form they belong to, so both lists are sorted and
    // compared as pairs without order.
    std::sort(b.begin(), b.end());
    std::vector<Error> b_expected{expected(1), expected(3)};
    std::sort(b_expected.begin(), b_expected.end());
    EXPECT_EQ(b, b_expected);
    // Four layers of catalog 3 and one of catalog 7. With 4 answered, this also shows that the
    // drop adds no failures on top.
    EXPECT_EQ(answers->Layers().size(), 5U);
    // Runs whatever is still queued before the server goes, because its destructor waits for
    // scheduled tasks and no other thread would run them.
    manual_->RunAll();
    server_.reset();
  }
}

TEST_F(DataStoreServerLoadTest, ACallerContextCancelledBeforeTheLoadStartsEveryCatalogCancelled) {
  Scripted();
  // The scripted manager never answers by itself, so only the cancellation can complete the load.
  bundles_->Script(7, {Answer::kNever, Error::kNone, 0, {}});
  bundles_->Script(3, {Answer::kNever, Error::kNone, 0, {}});
  client::CancellationContext context;
  // Cancelled before Load sees the context, so the load has to notice a cancellation that has
  // already happened, not just one that arrives later.
  context.CancelOperation();
  auto answers = Load(Request({{7, "a"}, {3, "b"}}), context);
  manual_->RunAll();
  EXPECT_EQ(answers->Done(), std::vector<Error>{Error::kNone});
  const auto layers = answers->Layers();
  ASSERT_EQ(layers.size(), 2U);
  for (const auto& layer : layers) {
    EXPECT_EQ(layer.GetError(), Error::kRequestCancelled);
  }
}

TEST_F(DataStoreServerLoadTest, CancellingTheCallerContextAfterTheLoadCancelsEveryCatalog) {
  Scripted(true);
  bundles_->Script(7, {Answer::kNever, Error::kNone, 0, {}});
  bundles_->Script(3, {Answer::kNever, Error::kNone, 0, {}});
  client::CancellationContext context;
  auto answers = Load(Request({{7, "a"}, {3, "b"}}), context);
  // Waits until both catalogs are running on the pool, so the cancellation has to reach work in
  // progress.
  ASSERT_TRUE(WaitUntil([&] { return bundles_->LoadCalls().size() == 2; }));
  // Load received a copy of the context; cancelling this one still reaches it, as copies share
  // their state.
  context.CancelOperation();
  ASSERT_TRUE(answers->finished.Wait());
  EXPECT_EQ(answers->Done(), std::vector<Error>{Error::kNone});
  EXPECT_EQ(answers->Layers().size(), 2U);
}

/// The older form's answers.
struct TileAnswers {
  std::vector<client::ApiResponse<::quellan::decoder::QuellanTile, Error>> answers;
};

TEST_F(DataStoreServerLoadTest, OlderFormSchedulesTheLinkedTriggerAfterTheLoad) {
  struct Case {
    const char* name;
    client::FetchOptions fetch_option;
    geo::TileKey tile;
    std::deque<std::uint32_t> priorities;
  };
  // The load is queued at 500 and the trigger for linked groups at 100. The trigger is left out
  // for a cache-only request, and for row 8 at level 3, where rows end at 7.
  const std::vector<Case> cases = {
      {"online", client::OnlineIfNotFound, geo::TileKey(1, 2, 3), {500, 100}},
      {"cache only", client::CacheOnly, geo::TileKey(1, 2, 3), {500}},
      {"invalid tile", client::OnlineIfNotFound, geo::TileKey(8, 2, 3), {500}},
  };
  Scripted();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TileRequest request{c.tile, "g", {}, c.fetch_option};
    std::vector<Error> answers;
    // The callback writes to a local vector by reference. That works because RunAll below runs the
    // queued load before this pass ends.
    const auto started = server_->Load(5, request, [&](client::ApiResponse<::quellan::decoder::QuellanTile, Error> a) {
      answers.push_back(a.IsSuccessful() ? Error::kNone : a.GetError());
    });
    EXPECT_TRUE(started.IsSuccessful());
    EXPECT_EQ(manual_->PendingPriorities(), c.priorities);
    manual_->RunAll();
    EXPECT_EQ(answers, std::vector<Error>{Error::kNone});
  }
  const int trigger = LineIndex("Linked layer groups trigger for the request=" + geo::TileKey(1, 2, 3).ToTileId() +
                                "@g, catalog_handle=5");
  EXPECT_GE(trigger, 0);
  EXPECT_GE(LineIndex("No linked layer groups found for catalog,  catalog_handle=5", trigger), 0);
  // Searches past the first trigger line over all three passes, so neither the cache-only nor the
  // invalid tile case may have logged one.
  EXPECT_EQ(LineIndex("Linked layer groups trigger", trigger + 1), -1);
}

TEST_F(DataStoreServerLoadTest, OlderFormFailuresAnswerAnEmptyTile) {
  // Built but not initialized, so the first Load is refused; the same server is initialized
  // further down for the remaining cases.
  Scripted(false, false);
  std::vector<Error> answers;
  auto record = [&](client::ApiResponse<::quellan::decoder::QuellanTile, Error> a) {
    EXPECT_FALSE(a.IsSuccessful());
    answers.push_back(a.GetError());
  };
  const TileRequest request{geo::TileKey(1, 2, 3), "g", {}, client::OnlineIfNotFound};
  const auto refused = server_->Load(5, request, record);
  // The refusal is answered once, by the start; the callback is dropped.
  EXPECT_EQ(answers, std::vector<Error>{});
  EXPECT_EQ(refused.GetError(), Error::kPreconditionFailed);
  EXPECT_TRUE(logs_.Contains("Failed to load tile, the server is not initialized, catalog_handle=5, request=" +
                             request.tile_key.ToTileId() + "@g"));

  ASSERT_EQ(server_->Initialize(), Error::kNone);
  answers.clear();
  const auto cancelled = server_->Load(5, request, record);
  // The task is still queued when it is cancelled, so the callback runs only during RunAll, and
  // then with kRequestCancelled.
  cancelled.GetResult().Cancel();
  manual_->RunAll();
  // A successful answer without any tile must not be read past its end.
  bundles_->ScriptDecoded(Error::kNone, 0);
  server_->Load(5, request, record);
  manual_->RunAll();
  // In order: the cancelled load, then the load whose successful answer held no tile and which is
  // therefore reported as not found.
  EXPECT_EQ(answers, (std::vector<Error>{Error::kRequestCancelled, Error::kNotFound}));
}

/// What one encoded load answered, read inside its callback.
struct EncodedAnswers {
  std::vector<Error> errors;
  std::vector<std::size_t> entries;
  std::vector<std::string> payloads;
};

TEST_F(DataStoreServerLoadTest, EncodedLoadMergesTheCatalogsIntoOneAnswer) {
  struct Case {
    const char* name;
    std::vector<CatalogHandle> handles;
    client::FetchOptions fetch_option;
    Error error;
    std::size_t entries;
    const char* line;
  };
  // The same kNotFound gives a different log line depending on whether the request could go
  // online. An empty list of handles is no error: it answers at once with a successful, empty
  // result.
  const std::vector<Case> cases = {
      {"duplicate", {4, 4}, client::OnlineIfNotFound, Error::kInvalidArgument, 0,
       "Failed to load encoded tile, duplicate catalog handle 4"},
      {"not found in cache", {4, 5}, client::CacheOnly, Error::kNotFound, 0,
       "Tile not found in cache, catalog_handle=4, request="},
      {"not found", {5, 4}, client::OnlineIfNotFound, Error::kNotFound, 0,
       "Tile not found in cache/online, catalog_handle=4, request="},
      // The first failure is the load's cause: a sibling's later kNotFound
      // does not replace it.
      {"two failures", {6, 4}, client::OnlineIfNotFound, Error::kNetworkConnectionError, 0,
       "Failed to unbundle tile data, catalog_handle=6, request="},
      {"one", {5}, client::OnlineIfNotFound, Error::kNone, 1, nullptr},
      {"none", {}, client::OnlineIfNotFound, Error::kNone, 0, nullptr},
  };
  Scripted();
  bundles_->ScriptEncoded(5, Error::kNone, "bytes of 5");
  bundles_->ScriptEncoded(6, Error::kNetworkConnectionError);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Catalog 4 fails only beside a different handle. For {5, 4} the handles differ, so it gets
    // kNotFound; for {4, 4} it would succeed, which leaves the duplicate check as the only source
    // of kInvalidArgument.
    bundles_->ScriptEncoded(4, c.handles.size() == 2 && c.handles[0] != c.handles[1] ? Error::kNotFound : Error::kNone);
    EncodedAnswers answers;
    const auto token = server_->LoadEncoded(
        c.handles, TileRequest{geo::TileKey(1, 2, 3), "g", {}, c.fetch_option},
        [&](client::ApiResponse<Impl::Base::EncodedPayloads, Error> answer) {
          answers.errors.push_back(answer.IsSuccessful() ? Error::kNone : answer.GetError());
          // The result is read for failures too, where it must be empty: a catalog that did load
          // is not handed out when a sibling failed.
          answers.entries.push_back(answer.GetResult().size());
          for (const auto& [handle, layers] : answer.GetResult()) {
            for (const LayerPayloadData& layer : layers) {
              // The bytes are copied inside the callback, since the layer holds only a pointer and
              // a size.
              answers.payloads.emplace_back(reinterpret_cast<const char*>(layer.data), layer.size);
            }
          }
        });
    // Checked right after the call without running any task, so the answer has to arrive before
    // LoadEncoded returns.
    EXPECT_EQ(answers.errors, std::vector<Error>{c.error});
    EXPECT_EQ(answers.entries, std::vector<std::size_t>{c.entries});
    if (c.entries == 1) {
      EXPECT_EQ(answers.payloads, std::vector<std::string>{"bytes of 5"});
    }
    if (c.line) {
      EXPECT_TRUE(logs_.Contains(c.line));
    }
  }
  EXPECT_EQ(manual_->Pending(), 0U);
}

/// A scripted bundle manager whose encoded reads are held for the test to
/// answer.
class HeldEncodedBundleManager : public ScriptedBundleManager {
 public:
  using ScriptedBundleManager::ScriptedBundleManager;

  // Keeps the callback and returns without answering, which lets the test choose when each catalog
  // answers.
  void GetEncodedTile(CatalogHandle /*catalog_handle*/, const TileRequest& /*request*/,
                      client::CancellationContext /*context*/, EncodedTileCallback callback) override {
    std::lock_guard lock(mutex_);
    held_.push_back(std::move(callback));
  }

  // Swaps the list out under the lock, so the caller can run the callbacks without holding mutex_.
  std::vector<EncodedTileCallback> Take() {
    std::lock_guard lock(mutex_);
    std::vector<EncodedTileCallback> taken;
    taken.swap(held_);
    return taken;
  }

 private:
  std::mutex mutex_;
  std::vector<EncodedTileCallback> held_;
};

// An encoded load over two catalogs whose reads answer with each allocation
// of their answers refused in turn, once: the load answers once, only after
// its last catalog, with both catalogs or failed naming out of memory.
TEST_F(DataStoreServerLoadTest, ASingleRefusalAmongAnEncodedLoadsCatalogsAnswersOnceAfterTheLast) {
  using EncodedAnswer = client::ApiResponse<Impl::Base::EncodedPayloads, Error>;
  HeldEncodedBundleManager* held_manager = nullptr;
  Impl::Parts parts;
  parts.server_task_scheduler = manual_;
  // The server is put together by hand because Scripted always makes a plain
  // ScriptedBundleManager. As a result bundles_ stays null in this test, and held_manager is the
  // pointer to use.
  parts.make_bundle_manager = [&held_manager](CatalogManager* catalogs, auto decoder, auto political_view) {
    auto manager = std::make_shared<HeldEncodedBundleManager>(catalogs, decoder, political_view);
    held_manager = manager.get();
    return manager;
  };
  server_ = std::make_unique<Impl>(settings_, parts);
  ASSERT_EQ(server_->Initialize(), Error::kNone);
  bool whole = false;
  for (std::size_t allowed = 0; !whole && allowed < 5000; ++allowed) {
    SCOPED_TRACE(testing::Message() << "allowed " << allowed);
    // The test keeps the answer in room made before the refusal.
    std::atomic<int> answers{0};
    std::optional<EncodedAnswer> answer;
    server_->LoadEncoded({7, 3}, TileRequest{geo::TileKey(1, 2, 3), "g", {}, client::CacheOnly},
                         [&answers, &answer](EncodedAnswer response) {
                           answer.emplace(std::move(response));
                           answers.fetch_add(1);
                         });
    // LoadEncoded has already asked both catalogs by the time it returns, so two callbacks must be
    // waiting here.
    std::vector<BundleManager::EncodedTileCallback> held = held_manager->Take();
    ASSERT_EQ(held.size(), 2u);
    // The answers are built before any allocation is refused, so the refusals fall on the server's
    // merging and not on the test's preparation.
    std::vector<BundleManager::EncodedTileResponse> reads;
    for (const char* bytes : {"bytes of 7", "bytes of 3"}) {
      EncodedTileData data;
      auto owner = std::make_shared<std::vector<std::uint8_t>>(bytes, bytes + std::strlen(bytes));
      LayerPayloadData layer;
      // Points into the vector owned by owner. Moving that shared pointer into data.bundles below
      // does not move the bytes, so the pointer remains valid as long as the bundle is held.
      layer.data = owner->data();
      layer.size = static_cast<std::int32_t>(owner->size());
      layer.layer_name = "E";
      data.layers.push_back(layer);
      data.bundles.push_back(std::move(owner));
      reads.emplace_back(std::move(data));
    }
    int answers_before_last = 0;
    {
      const test::RefusedAllocations refused(allowed, std::size_t{1});
      try {
        held[0](std::move(reads[0]));
      } catch (const std::bad_alloc&) {
      }
      // Taken between the two answers, since an answer given at this point would come before the
      // last catalog.
      answers_before_last = answers.load();
      try {
        held[1](std::move(reads[1]));
      } catch (const std::bad_alloc&) {
      }
      whole = !refused.AnyRefused();
    }
    // Destroys the callbacks before counting, so that an answer given only when they are let go is
    // included.
    held.clear();
    EXPECT_EQ(answers_before_last, 0) << "answered before its last catalog";
    ASSERT_EQ(answers.load(), 1);
    // Either outcome is allowed, but not a mix: success must hold both catalogs, as one entry
    // would mean that a lost catalog went unreported.
    if (answer->IsSuccessful()) {
      EXPECT_EQ(answer->GetResult().size(), 2u);
    } else {
      EXPECT_EQ(answer->GetError(), Error::kUnknown);
      EXPECT_NE(answer->GetReason().find("out of memory"), std::string::npos) << answer->GetReason();
    }
  }
  EXPECT_TRUE(whole);
}

TEST_F(DataStoreServerLoadTest, LinkedGroupsFetchEachPendingTileOnce) {
  auto& server = Scripted<HeldDownloadsServer>();
  PrefetchGroup group;
  group.master_layer_group = "m";
  // Returns child 3 before child 0 and leaves out the tile itself, so the list expected below
  // shows what the server adds and how it orders the tiles.
  group.linked_layer_groups.push_back(
      {"l", [](const geo::TileKey& tile) { return std::vector<geo::TileKey>{tile.GetChild(3), tile.GetChild(0)}; }});
  ASSERT_EQ(server.AddPrefetchGroup(9, group), Error::kNone);
  // The scripted load reports layer group "m", the master of the prefetch group, and that is what
  // sets off the linked download.
  bundles_->Script(9, {Answer::kAtOnce, Error::kNone, 0, {"m"}});
  const geo::TileKey tile(1, 2, 3);
  const std::vector<geo::TileKey> linked = {tile, tile.GetChild(0), tile.GetChild(3)};

  Load(Request({{9, "a"}}, tile));
  manual_->RunAll();
  ASSERT_EQ(server.held.size(), 1U);
  // The request holds the loaded tile first and then children 0 and 3, although the function above
  // gave them the other way round.
  EXPECT_EQ(server.held[0].request.tile_keys, linked);
  EXPECT_EQ(server.held[0].request.layer_group, "l");
  EXPECT_EQ(server.held[0].request.priority, 100U);

  // Still in flight: nothing is asked again, but the configuration is.
  Load(Request({{9, "a"}}, tile));
  manual_->RunAll();
  // The second load finds its three tiles still pending, so no new download is held.
  EXPECT_EQ(server.held.size(), 1U);
  EXPECT_EQ(bundles_->ConfigurationCalls().size(), 2U);

  // The catalog manager does not know handle 9: the download ends at once,
  // on this thread, and its tiles are no longer in flight.
  server.pass_through = true;
  server.ReleaseHeld();
  EXPECT_TRUE(logs_.Contains("Failed to download linked tiles, linked_layer_group='l', catalog_handle=9, error="));
  Load(Request({{9, "a"}}, tile));
  manual_->RunAll();
  EXPECT_TRUE(logs_.Contains("Failed to prefetch - unknown catalog handle 9, request=tiles:"));
  // With the first download over, the same three tiles are requested again, which shows that a
  // failed download does not leave them marked as pending.
  EXPECT_EQ(server.passed.size(), 1U);
  EXPECT_EQ(server.passed[0].tile_keys, linked);

  // Two different ways to find nothing: catalog 9 has a prefetch group but none for master
  // "other", while catalog 4 has none at all. Each has its own log line.
  server.TriggerLinkedLayerGroups(9, "other", tile, client::CancellationContext());
  EXPECT_TRUE(logs_.Contains(
      "No linked layer groups found for master layer group, catalog_handle=9, master_layer_group=other"));
  server.TriggerLinkedLayerGroups(4, "m", tile, client::CancellationContext());
  EXPECT_TRUE(logs_.Contains("No linked layer groups found for catalog,  catalog_handle=4"));

  ASSERT_EQ(server.SetNetworkMode(false), Error::kNone);
  server.TriggerLinkedLayerGroups(9, "m", tile, client::CancellationContext());
  const auto configurations = bundles_->ConfigurationCalls();
  EXPECT_EQ(configurations.front(), std::make_pair(std::string("l"), client::OnlineIfNotFound));
  // Once the server is offline, the configuration of the linked group is looked up in the cache
  // only; the first lookup, made online, was allowed to use the network.
  EXPECT_EQ(configurations.back(), std::make_pair(std::string("l"), client::CacheOnly));
}

}  // namespace server_load_test
}  // namespace
}  // namespace tesk::quellan::datastore::catalog_manager_test
