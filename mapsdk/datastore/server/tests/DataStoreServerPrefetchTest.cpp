/*
 * Exercises tile prefetches, asset requests and size estimates of a data store server against a
 * scripted service. The test class publishes a configuration and, for two layer groups, the same
 * level-10 root as index, bundle and quad tree, so that a test body needs little more than a
 * server, a catalog and a request. A request refused at once gives its error as the return value;
 * a started one answers through a callback, which mostly hands the response to the test's thread
 * through a promise. Several tests reset the server before they read their call counters, because
 * that ends its remaining work. Others refuse allocations one after another, or let a callback
 * drop the last server reference.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "mapsdk/catalog/LayerGroupSize.h"
#include "mapsdk/datastore/server/DataStoreServerImpl.h"
#include "mapsdk/datastore/server/IsTileOrAncestorIn.h"
#include "mapsdk/datastore/server/tests/DataStoreServerFixture.h"
#include "mapsdk/datastore/server/tests/HeldRequestStarts.h"
#include "platform/core/geo/GeoCoordinates.h"
#include "tests/support/FixtureCatalog.h"
#include "tests/support/Gate.h"
#include "tests/support/RefusedAllocations.h"

namespace tesk::quellan::datastore::catalog_manager_test {
namespace {
namespace server_prefetch_test {

// Expected log texts below spell this name out, as in "@rendering" and "layer_group=rendering", so
// a new value has to be carried over to them.
constexpr char kGroup[] = "rendering";
constexpr char kVirtualGroup[] = "isa";
// Path of the configuration blob at the service. Tests script it with a 503, or with a 503 held
// behind a gate, to make a request fail or hang at its configuration.
constexpr char kConfigurationBlob[] = "/blob/v1/layers/configuration/data/hg";

using PrefetchResponse = client::ApiResponse<MultiRequestResult<PrefetchResult>, Error>;
using SizesResponse = client::ApiResponse<std::vector<LayerGroupSizeEstimate>, Error>;
using AssetsResponse = client::ApiResponse<AssetsResult, Error>;

/// A server over the fixture catalog: one layer group whose index lists
/// `root_` (level 10) and whose bundle of that root is published.
class DataStoreServerPrefetchTest : public DataStoreServerFixture {
 protected:
  // Publishes all the catalog data before a test body makes its server. `root_` can be used here
  // because members are initialized before the constructor's body runs.
  DataStoreServerPrefetchTest() {
    // kGroup, and kVirtualGroup with layers at 12 and 14 and virtual tiling
    // at 12.
    namespace proto = com::varnok::platform::schema::quellan::v1::configuration;
    proto::Configuration configuration;
    auto& plain = (*configuration.mutable_layer_groups())[kGroup];
    (*plain.mutable_layers_extended())["Road-10"].set_layer_bitset_index(1);
    // The two layer levels decide how many tiles virtual tiling adds: one tile at level 12 and
    // sixteen at level 14 below each level-12 ancestor.
    auto& tiled = (*configuration.mutable_layer_groups())[kVirtualGroup];
    (*tiled.mutable_layers_extended())["Road-12"].set_layer_bitset_index(1);
    (*tiled.mutable_layers_extended())["Road-14"].set_layer_bitset_index(2);
    tiled.set_virtual_tiling_enabled(true);
    tiled.set_virtual_tiling_level(12);
    catalog_test::PublishConfiguration(service_, configuration);

    test::FixtureCatalog fixture(service_);
    // Both groups get the same root, so a test can switch groups and keep its tiles. The quad tree
    // for the level-10 root is stored at level 6: coordinates 300 and 400 divided by 16 give 18
    // and 25 there. The data handle is "b", the group and the root's tile id joined, which keeps
    // the two groups' bundles apart.
    for (const std::string group : {kGroup, kVirtualGroup}) {
      fixture.PublishIndex(group, {root_.ToQuadKey64()});
      fixture.PublishBundle(group, root_, test::FixtureCatalog::RootBundle({{1, "payload"}}));
      // Prefetches look the bundle up in the quad tree four levels above it.
      service_.SetQuadTree(group, root_.ChangedLevelTo(root_.Level() - 4).ToTileId(), 4,
                           R"({"subQuads":[{"subQuadKey":")" + std::to_string(root_.GetSubQuadKey64(4)) +
                               R"(","version":7,"dataHandle":"b)" + group + root_.ToTileId() +
                               R"("}],"parentQuads":[]})");
    }
  }

  // Adds the fixture catalog at the given version and returns its handle. A failed add is reported
  // but does not end the test, so the failures that follow it in the same test may be mere
  // consequences.
  CatalogHandle AddCatalog(DataStoreServer& server, std::int64_t version) {
    const auto added = server.AddCatalog(kCatalog, Loader(version, false));
    EXPECT_TRUE(added.IsSuccessful()) << ErrorToString(added.GetError());
    return added.GetResult();
  }

  // Builds a request for one layer group. Neither argument is checked, so that refusal tests can
  // pass an empty tile list or an empty group name.
  static PrefetchRequest Tiles(std::vector<geo::TileKey> tiles, std::string group = kGroup) {
    PrefetchRequest request;
    request.tile_keys = std::move(tiles);
    request.layer_group = std::move(group);
    return request;
  }

  /// North below south.
  static geo::GeoRectangle EmptyRectangle() {
    // The south edge is at 1 degree and the north edge at 0, which the server takes as no
    // rectangle at all; an estimate with it goes by its `area` alone.
    return geo::GeoRectangle(geo::GeoCoordinates::FromDegrees(1.0, 0.0), geo::GeoCoordinates::FromDegrees(0.0, 0.0));
  }

  // Counts the log lines that hold the text, a line with several matches once. The log spans every
  // server a test makes, so callers compare the result with a running total rather than with one.
  int CountLines(const std::string& text) const {
    const std::vector<std::string> lines = logs_.Lines();
    return static_cast<int>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.find(text) != std::string::npos; }));
  }

  // The published bundle root. Tiles made from it with GetChild lie inside its bundle, which is
  // why prefetches and estimates of such tiles find data.
  const geo::TileKey root_{300, 400, 10};
};

// The set holds the level-12 ancestor of a level-14 tile: 5000 and 6000 divided by 4 give 1250 and
// 1500.
TEST(IsTileOrAncestorInTest, FindsAncestorsUpToLevelZero) {
  const geo::TileKey tile(5000, 6000, 14);
  std::set<geo::TileKey, geo::TileKeyOrder> tiles = {tile.ChangedLevelTo(12)};
  EXPECT_TRUE(IsTileOrAncestorIn(tiles, tile));
  EXPECT_TRUE(IsTileOrAncestorIn(tiles, tile.ChangedLevelTo(12)));
  // A level-11 tile contains the set's entry but is not contained by it, so the lookup must go
  // upwards alone.
  EXPECT_FALSE(IsTileOrAncestorIn(tiles, tile.ChangedLevelTo(11)));
  // Shifting one coordinate to 6008 gives 1502 at level 12 instead of 1500, so this tile has
  // another ancestor there and is not covered.
  EXPECT_FALSE(IsTileOrAncestorIn(tiles, geo::TileKey(5000, 6008, 14)));
  // The single level-0 tile is an ancestor of every tile; the search has to include level 0 itself
  // and not stop at level 1.
  EXPECT_TRUE(IsTileOrAncestorIn({geo::TileKey(0, 0, 0)}, tile));
  EXPECT_FALSE(IsTileOrAncestorIn({}, tile));
}

TEST_F(DataStoreServerPrefetchTest, RefusalsAnswerAtOnceWithoutCallback) {
  auto server = MakeInitializedServer();
  auto never = [](PrefetchResponse) { ADD_FAILURE() << "a refused prefetch calls nobody"; };
  const geo::TileKey tile = root_.GetChild(0);
  // The log form of a request gives its first and last tile, the tile count and the group. With
  // one tile the same id stands on both sides of the dash.
  const std::string request_text = "tiles:[" + tile.ToTileId() + "-" + tile.ToTileId() + "](1)@rendering";

  EXPECT_EQ(server->Prefetch({}, Tiles({tile}), never, nullptr).GetError(), Error::kInvalidArgument);
  EXPECT_TRUE(logs_.Contains("Prefetch no catalog handles, catalog_handles=, request=" + request_text));
  // Handles 1 and 2 belong to no catalog, yet the error is about the argument: the request itself
  // is checked before any handle is looked up. The next call shows the same for an empty tile
  // list.
  EXPECT_EQ(server->Prefetch({1, 2}, Tiles({tile}, ""), never, nullptr).GetError(), Error::kInvalidArgument);
  EXPECT_EQ(server->Prefetch({1, 2}, Tiles({}, "g"), never, nullptr).GetError(), Error::kInvalidArgument);
  EXPECT_TRUE(logs_.Contains("Prefetch request is invalid, catalog_handles=1, 2, request=[](0)@g"));
  // A lone unknown handle is refused at once. With several handles the call starts even if all are
  // unknown, and the error comes through the callback instead.
  EXPECT_EQ(server->Prefetch({987654}, Tiles({tile}), never, nullptr).GetError(), Error::kUnknownCatalogHandle);
  EXPECT_TRUE(logs_.Contains("Failed to prefetch assets, catalog not found, catalog_handle=987654"));

  // Offline before any lookup.
  ASSERT_EQ(server->SetNetworkMode(false), Error::kNone);
  // A handle not used before, so that its absence from the log proves the mode is checked before
  // the catalog lookup. The handle above has already been logged and could not show that.
  EXPECT_EQ(server->Prefetch({987655}, Tiles({tile}), never, nullptr).GetError(), Error::kOffline);
  EXPECT_TRUE(logs_.Contains("[WARN] DataStoreServer - Prefetch not allowed in offline mode, request=" + request_text));
  EXPECT_FALSE(logs_.Contains("catalog_handle=987655"));
}

// Each allocation of a prefetch on the calling thread refused in turn: the
// call either throws and its callback is never called, even once the server
// has ended all its work, or it does not throw and the callback is called
// once (a refused call, never).
TEST_F(DataStoreServerPrefetchTest, ShortageEitherThrowsAndNeverAnswersOrAnswersOnce) {
  // Cached in memory alone: work that reaches the cache database on the
  // refused thread (a prefetch whose answer comes back on it) would end the
  // process there, as that database does when it runs out of memory.
  settings_.cache_settings.disk_path_mutable.reset();
  settings_.cache_settings.disk_path_protected.reset();
  auto server = MakeInitializedServer();
  const CatalogHandle handle = AddCatalog(*server, 180);
  // Server, catalog and request are all made before the shortage, so the allowance is spent on the
  // prefetch call and not on the setup.
  const PrefetchRequest request = Tiles({root_.GetChild(1)});
  // What one run should have led to. `answers` is true if the call neither threw nor was refused,
  // so that its callback is owed exactly one call.
  struct Outcome {
    std::string name;
    std::size_t allowed;
    bool answers;
  };
  // Bounds the runs of both cases together and sizes the counters. They are created all at once
  // because atomics cannot be moved by a growing vector, and callbacks keep pointers to them.
  constexpr std::size_t kMostRuns = 4096;
  std::vector<std::atomic<int>> answers(kMostRuns);
  std::vector<Outcome> outcomes;
  outcomes.reserve(kMostRuns);
  // The same handle given twice is enough to make the server treat the request as one over several
  // catalogs, with a prefetch for each entry.
  const std::pair<std::string, std::vector<CatalogHandle>> cases[] = {{"one catalog", {handle}},
                                                                      {"two catalogs", {handle, handle}}};
  for (const auto& [name, handles] : cases) {
    bool refused = true;
    // Each run allows one allocation more than the last, until a run has none refused. A call with
    // three allocations would run with 0, 1 and 2 allowed, each refusing another one first, and
    // end with 3.
    for (std::size_t allowed = 0; refused && outcomes.size() < kMostRuns; ++allowed) {
      // Counted through a plain pointer: the callback allocates nothing of
      // the test's own under the shortage.
      std::atomic<int>* counter = &answers[outcomes.size()];
      bool threw = false;
      bool started = false;
      {
        // The shortage lasts just for this block. The bookkeeping after it allocates too and must
        // not be refused.
        const test::RefusedAllocations no_memory(allowed);
        try {
          started = server->Prefetch(handles, request, [counter](PrefetchResponse) { counter->fetch_add(1); }, nullptr)
                        .IsSuccessful();
        } catch (const std::bad_alloc&) {
          threw = true;
        }
        // Has to be asked while the shortage is still in place, since the object goes at the end
        // of the block.
        refused = no_memory.AnyRefused();
      }
      // Pushed after the run, so the outcome lands at the same index as the counter that the run's
      // callback was given.
      outcomes.push_back({name, allowed, !threw && started});
    }
    EXPECT_FALSE(refused) << name << ": the call never got all the memory it asked for";
    // The last run is the one with nothing refused. Without this check the test would also pass if
    // each call were simply refused.
    EXPECT_TRUE(!outcomes.empty() && outcomes.back().answers) << name << ": the call with all its memory did not start";
  }
  // Every prefetch still going on answers (cancelled) or ends here.
  server.reset();
  // The counts are final only now that the server is gone. The reset also has to come before
  // `answers` is destroyed, because callbacks point into it, and `answers` would otherwise go
  // before the server, being declared later.
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    EXPECT_EQ(answers[i].load(), outcomes[i].answers ? 1 : 0)
        << outcomes[i].name << ", allowed " << outcomes[i].allowed;
  }
}

/// A catalog manager whose tile prefetches are held for the test to answer
/// on its own thread.
class HeldPrefetchCatalogManager : public CatalogManager {
 public:
  using CatalogManager::CatalogManager;

  // Keeps the callback and returns without answering. The context is ignored, so cancelling has no
  // effect on a held prefetch; it stays open until the test calls the callback or lets go of it.
  void Prefetch(CatalogHandle /*handle*/, const PrefetchRequest& /*request*/, client::CancellationContext /*context*/,
                PrefetchCallback callback, PrefetchStatusCallback /*status_callback*/) override {
    std::lock_guard lock(mutex_);
    held_.push_back(std::move(callback));
    changed_.notify_all();
  }

  /// The `count` prefetches held next, once they all are.
  std::vector<PrefetchCallback> Take(std::size_t count) {
    // Waits up to ten seconds for the prefetches to arrive, giving the lock up meanwhile so that
    // Prefetch can add to them. On a timeout it reports a failure and returns what there is, so
    // callers must check the size before they index.
    std::unique_lock lock(mutex_);
    const bool all = changed_.wait_for(lock, std::chrono::seconds(10), [&] { return held_.size() >= count; });
    EXPECT_TRUE(all) << "the catalogs' prefetches never reached the catalog manager";
    std::vector<PrefetchCallback> taken;
    // Takes everything held, even beyond `count`, and leaves the list empty so that the next round
    // waits for its own prefetches.
    taken.swap(held_);
    return taken;
  }

 private:
  // Guards `held_`, which the server may fill from its own threads while the test waits for it.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<PrefetchCallback> held_;
};

// A prefetch over two catalogs whose answers arrive on the test's thread
// with each allocation of them refused in turn, once: the prefetch answers
// once, only after its last catalog, and a failure names out of memory
// when that ended it.
TEST_F(DataStoreServerPrefetchTest, ASingleRefusalAmongTheCatalogsAnswersOnceAfterTheLast) {
  // The completions run on the test's thread under refusal and may reach the cache from there, so
  // the cache must stay in memory, as in the shortage test above.
  settings_.cache_settings.disk_path_mutable.reset();
  settings_.cache_settings.disk_path_protected.reset();
  std::shared_ptr<HeldPrefetchCatalogManager> manager;
  DataStoreServerImpl::Parts parts;
  // Keeps a reference to the manager the server gets, so that the test can reach the callbacks
  // held in it.
  parts.make_catalog_manager = [&manager](const DataStoreServerSettings& settings) {
    manager = std::make_shared<HeldPrefetchCatalogManager>(settings);
    return manager;
  };
  // Built directly rather than through the fixture, because the server has to be given the parts
  // with the replaced catalog manager. It therefore needs its own Initialize call.
  auto server = std::make_unique<DataStoreServerImpl>(settings_, parts);
  ASSERT_EQ(server->Initialize(), Error::kNone);
  const auto added = server->AddCatalog(kCatalog, Loader(180, false));
  ASSERT_TRUE(added.IsSuccessful()) << ErrorToString(added.GetError());
  const CatalogHandle handle = added.GetResult();
  const geo::TileKey tile = root_.GetChild(1);

  struct Case {
    const char* name;
    // How the second catalog's tile prefetch ends; the first's succeeds.
    bool second_fails;
  };
  for (const Case& c : {Case{"both succeed", false}, Case{"the second fails", true}}) {
    bool whole = false;
    // The allowance grows until both completions run with nothing refused. The limit of 5000 keeps
    // the loop finite if that never happens, and the check after the loop then fails.
    for (std::size_t allowed = 0; !whole && allowed < 5000; ++allowed) {
      SCOPED_TRACE(testing::Message() << c.name << ", allowed " << allowed);
      // The test keeps the answer in room made before the refusal. A
      // catalog whose work threw is answered where the last copy of its
      // completion goes, which may be another thread, a little later.
      struct Heard {
        std::atomic<int> answers{0};
        std::optional<PrefetchResponse> answer;
        test::Gate answered;
      };
      // Shared with the callback, so a late answer from another thread still finds it alive after
      // an assertion has ended the test early.
      auto heard = std::make_shared<Heard>();
      ASSERT_TRUE(server
                      ->Prefetch(
                          {handle, handle}, Tiles({tile}),
                          [heard](PrefetchResponse response) {
                            // The order matters: the answer is stored and counted before the gate
                            // opens, so whoever has passed the gate sees both.
                            heard->answer.emplace(std::move(response));
                            heard->answers.fetch_add(1);
                            heard->answered.Open();
                          },
                          nullptr)
                      .IsSuccessful());
      std::vector<CatalogManager::PrefetchCallback> held = manager->Take(2);
      ASSERT_EQ(held.size(), 2u);
      // The catalogs' answers are built before the shortage so that the allowance is spent in the
      // completions. They name the fetched root, not the requested tile below it.
      dataservice::read::PrefetchTilesResult fetched{
          std::make_shared<dataservice::read::PrefetchTileResult>(root_, client::ApiNoResult{})};
      dataservice::read::PrefetchTilesResponse first(fetched);
      const client::ApiError not_found(client::ErrorCode::kNotFound, "not found");
      dataservice::read::PrefetchTilesResponse second = c.second_fails
                                                            ? dataservice::read::PrefetchTilesResponse(not_found)
                                                            : dataservice::read::PrefetchTilesResponse(fetched);
      int answers_before_last = 0;
      {
        // One refusal after `allowed` successes, counted across both completions: with 2 allowed
        // the third allocation fails and the fourth works again. The code that handles the failure
        // can therefore allocate, and the point of failure moves from the first catalog's
        // completion into the second's.
        const test::RefusedAllocations refused(allowed, std::size_t{1});
        // A completion whose work threw lets the exception go on to the
        // catalog manager that called it; the prefetch is answered all the
        // same.
        try {
          held[0](std::move(first));
        } catch (const std::bad_alloc&) {
        }
        // Read between the two completions and kept in a plain variable. The check waits until the
        // block is over, since reporting a failure allocates and would disturb the count.
        answers_before_last = heard->answers.load();
        try {
          held[1](std::move(second));
        } catch (const std::bad_alloc&) {
        }
        whole = !refused.AnyRefused();
      }
      // Drops the test's copies of the completions. If a catalog's work threw, its answer comes
      // when the last copy goes, so with these still alive the wait below could run out.
      held.clear();
      EXPECT_EQ(answers_before_last, 0) << "answered before its last catalog";
      ASSERT_TRUE(heard->answered.Wait()) << "never answered";
      ASSERT_EQ(heard->answers.load(), 1);
      const PrefetchResponse& answer = *heard->answer;
      if (answer.IsSuccessful()) {
        // The result is keyed by handle, so the two entries for one catalog give one key. This
        // holds too when the second entry failed, as the first one's success is enough.
        EXPECT_EQ(answer.GetResult().count(handle), 1u);
      } else {
        // Running out of memory is the one accepted cause of failure here. If the second catalog's
        // "not found" became the answer for the whole prefetch, this would catch it.
        EXPECT_EQ(answer.GetError(), Error::kUnknown);
        EXPECT_NE(answer.GetReason().find("out of memory"), std::string::npos) << answer.GetReason();
      }
    }
    EXPECT_TRUE(whole) << c.name;
  }
  server.reset();
}

TEST_F(DataStoreServerPrefetchTest, KnownAndUnknownCatalogsAnswerTheKnownOnes) {
  auto server = MakeInitializedServer();
  const CatalogHandle handle = AddCatalog(*server, 180);
  const geo::TileKey tile = root_.GetChild(2).GetChild(1);
  // Assumes that handles are not given out a thousand apart; this test adds one catalog alone.
  const CatalogHandle unknown = handle + 1000;

  std::promise<PrefetchResponse> answered;
  std::atomic<int> calls{0};
  const auto started = server->Prefetch(
      {handle, unknown}, Tiles({tile}),
      [&](PrefetchResponse response) {
        // Just the first call sets the promise, because a second set_value would throw inside the
        // server's callback. A surplus call shows in the counter instead.
        if (calls.fetch_add(1) == 0) {
          answered.set_value(std::move(response));
        }
      },
      nullptr);
  ASSERT_TRUE(started.IsSuccessful()) << ErrorToString(started.GetError());
  auto future = answered.get_future();
  const PrefetchResponse response = Take(future);
  ASSERT_TRUE(response.IsSuccessful()) << ErrorToString(response.GetError());
  EXPECT_TRUE(logs_.Contains("Failed to prefetch assets, catalog not found, catalog_handle=" + std::to_string(unknown)));
  // The unknown catalog leaves a log line and no entry in the result, so a caller finds out what
  // is missing by comparing the keys with its handles.
  ASSERT_EQ(response.GetResult().size(), 1u);
  const PrefetchResult& result = response.GetResult().at(handle);
  EXPECT_EQ(result.layer_group, kGroup);
  // The bundle's root was fetched; the requested tile below it is covered.
  EXPECT_EQ(result.tile_keys, std::vector<geo::TileKey>{tile});
  EXPECT_EQ(calls.load(), 1);

  // Every catalog unknown: the first failure, not an empty success.
  std::promise<PrefetchResponse> failed;
  // The call still starts although no handle is known, because the handles of a request over
  // several catalogs are judged on the way to the callback.
  ASSERT_TRUE(server
                  ->Prefetch(
                      {unknown, unknown + 1}, Tiles({tile}),
                      [&](PrefetchResponse r) { failed.set_value(std::move(r)); }, nullptr)
                  .IsSuccessful());
  auto failed_future = failed.get_future();
  EXPECT_EQ(Take(failed_future).GetError(), Error::kUnknownCatalogHandle);
}

TEST_F(DataStoreServerPrefetchTest, VirtualTilingAddsTheGroupsTilesToTheRequest) {
  auto server = MakeInitializedServer();
  const CatalogHandle handle = AddCatalog(*server, 180);
  // Four steps below level 10 make a level-14 tile. Its last two steps are child 0 and child 3, so
  // in tile order it comes early among the sixteen level-14 tiles under its level-12 ancestor.
  const geo::TileKey tile = root_.GetChild(0).GetChild(0).GetChild(0).GetChild(3);
  const geo::TileKey virtual_root = tile.ChangedLevelTo(12);

  std::promise<PrefetchResponse> answered;
  ASSERT_TRUE(server
                  ->Prefetch(
                      {handle}, Tiles({tile}, kVirtualGroup),
                      [&](PrefetchResponse response) { answered.set_value(std::move(response)); }, nullptr)
                  .IsSuccessful());
  auto future = answered.get_future();
  const PrefetchResponse response = Take(future);
  ASSERT_TRUE(response.IsSuccessful()) << ErrorToString(response.GetError());
  // The group's tiles under the level-12 ancestor, in tile order, then the
  // requested tile; each is covered by the one bundle.
  const std::vector<geo::TileKey>& covered = response.GetResult().at(handle).tile_keys;
  // One tile at level 12 and sixteen at level 14 make 17; the group has no layer at level 13. The
  // requested tile is one of the sixteen, so it adds nothing to the number.
  ASSERT_EQ(covered.size(), 17u);
  EXPECT_EQ(covered.front(), virtual_root);
  // By tile order the requested tile would stand near the front. Finding it last, and once, shows
  // that it was left out of the group's tiles and put after them.
  EXPECT_EQ(covered.back(), tile);
  EXPECT_EQ(std::count(covered.begin(), covered.end(), tile), 1);
}

TEST_F(DataStoreServerPrefetchTest, OneCatalogPassesItsFailureOn) {
  auto server = MakeInitializedServer();
  const CatalogHandle handle = AddCatalog(*server, 180);
  // Scripted after the catalog was added, so the failure meets the prefetch, which is what needs
  // the configuration.
  service_.Script(kConfigurationBlob, {test::LoopbackAnswer(503)});
  std::promise<PrefetchResponse> answered;
  ASSERT_TRUE(server
                  ->Prefetch(
                      {handle}, Tiles({root_}),
                      [&](PrefetchResponse response) { answered.set_value(std::move(response)); }, nullptr)
                  .IsSuccessful());
  auto future = answered.get_future();
  const PrefetchResponse response = Take(future);
  EXPECT_FALSE(response.IsSuccessful());
  EXPECT_NE(response.GetError(), Error::kNone);
  // A failed response can still be asked for its result, which is then empty rather than partly
  // filled.
  EXPECT_TRUE(response.GetResult().empty());
  EXPECT_TRUE(logs_.Contains("Failed to prefetch configuration, catalog_handle=" + std::to_string(handle) +
                             ", layer_group=rendering, error=" + ErrorToString(response.GetError())));
}

// A callback may drop the last reference to its server: the drop returns at
// once and the server shuts down on the shutdown thread, without waiting for
// the very request that is answering. The wait below only guards against a
// hang.
TEST_F(DataStoreServerPrefetchTest, ACallbackMayDropTheLastServerReference) {
  using Answer = DataStoreServer::StartAnswer;
  using Tile = client::ApiResponse<::quellan::decoder::QuellanTile, Error>;
  using Start = std::function<Answer(DataStoreServer&, CatalogHandle, std::function<void()>)>;
  const struct {
    const char* name;
    Start start;
  } cases[] = {
      {"one-catalog prefetch",
       [this](DataStoreServer& server, CatalogHandle handle, std::function<void()> drop) {
         return server.Prefetch({handle}, Tiles({root_}), [drop](PrefetchResponse) { drop(); }, nullptr);
       }},
      {"tile load",
       [this](DataStoreServer& server, CatalogHandle handle, std::function<void()> drop) {
         return server.Load(handle, TileRequest{root_, kGroup, {}, client::OnlineIfNotFound},
                            [drop](Tile) { drop(); });
       }},
  };
  // Counts the servers dropped so far, since the log keeps the lines of the earlier cases.
  int destroyed = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each server caches in folders of its own: one dropped inside its own
    // callback closes its caches only once that callback has returned, and
    // a database still open is in use to the next server, never repaired.
    settings_.cache_settings.disk_path_mutable = temp_.Join(std::string(c.name) + "/mutable");
    settings_.cache_settings.disk_path_protected = temp_.Join(std::string(c.name) + "/protected");
    std::shared_ptr<DataStoreServer> server = MakeInitializedServer();
    const CatalogHandle handle = AddCatalog(*server, 180);
    // A shared box around the server pointer. The local pointer is moved into it, so emptying the
    // box from the callback drops the last reference the test has.
    auto holder = std::make_shared<std::shared_ptr<DataStoreServer>>(std::move(server));
    auto dropped = std::make_shared<std::promise<std::chrono::steady_clock::duration>>();
    // Measures the drop itself, on the thread that runs the callback. The time goes through a
    // promise, which also tells the test that the drop has returned.
    std::function<void()> drop = [holder, dropped] {
      const auto start = std::chrono::steady_clock::now();
      holder->reset();
      dropped->set_value(std::chrono::steady_clock::now() - start);
    };
    const Answer started = c.start(**holder, handle, std::move(drop));
    ASSERT_TRUE(started.IsSuccessful()) << ErrorToString(started.GetError());
    auto future = dropped->get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(120)), std::future_status::ready) << "the shutdown hangs";
    // The drop has to come back long before the wait above would give up. A drop that waited for
    // its own request could not return at all, since that request is still inside this callback.
    EXPECT_LT(future.get(), std::chrono::seconds(10));
    ++destroyed;
    // The shutdown runs on another thread and may still be going on when the drop has returned.
    // Without this wait the line counted next might not be logged yet.
    ShutdownHandOver::WaitForHandedOver();
    EXPECT_EQ(CountLines("Server destroyed, this="), destroyed);
    EXPECT_EQ(CountLines("still waiting"), 0);
  }
}

// The callback may also drop the last reference while the call that
// started its request is still running on another thread: the calling
// thread is held right after each request it starts until the callback has
// dropped the server, and then returns through the rest of the call.
TEST_F(DataStoreServerPrefetchTest, ACallbackMayDropTheServerWhileItsStartIsStillRunning) {
  using Tile = client::ApiResponse<::quellan::decoder::QuellanTile, Error>;
  using Drop = std::function<void()>;
  using Start = std::function<bool(DataStoreServer&, CatalogHandle, Drop)>;
  // Captured by reference in the asset cases, so it has to outlive the loop that runs them.
  AssetsRequest assets;
  assets.resources.push_back(ResourceRequest{root_, "Road", "icon.png", "icon"});
  const struct {
    const char* name;
    Start start;
  } cases[] = {
      {"tile load",
       [this](DataStoreServer& server, CatalogHandle handle, Drop drop) {
         return server.Load(handle, TileRequest{root_, kGroup, {}, client::OnlineIfNotFound}, [drop](Tile) { drop(); })
             .IsSuccessful();
       }},
      {"layer load",
       [this](DataStoreServer& server, CatalogHandle handle, Drop drop) {
         ServerLoadRequest request;
         request.tile_key = root_;
         request.AddLayer(handle, "Road", ServerLoadRequest::LayerDataType::Decoded);
         // The drop hangs on the completion callback and not on the one for single layers, which
         // does nothing here. This form gives the case no start answer to check, hence the plain
         // true.
         server.Load(
             request, [](DataStoreServer::LayerResponse) {},
             [drop](client::ApiResponse<client::ApiNoResult, Error>) { drop(); }, client::CancellationContext());
         return true;
       }},
      {"one-catalog prefetch",
       [this](DataStoreServer& server, CatalogHandle handle, Drop drop) {
         return server.Prefetch({handle}, Tiles({root_}), [drop](PrefetchResponse) { drop(); }, nullptr)
             .IsSuccessful();
       }},
      {"asset load",
       [&assets](DataStoreServer& server, CatalogHandle handle, Drop drop) {
         return server.LoadAssets(handle, assets, [](const ResourcePayloadData&) {}, [drop](AssetsResponse) { drop(); })
             .IsSuccessful();
       }},
      {"asset prefetch",
       [&assets](DataStoreServer& server, CatalogHandle handle, Drop drop) {
         return server.PrefetchAssets(handle, assets, [drop](AssetsResponse) { drop(); }).IsSuccessful();
       }},
  };
  int destroyed = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto holder = std::make_shared<std::shared_ptr<DataStoreServer>>(MakeInitializedServer());
    const CatalogHandle handle = AddCatalog(**holder, 180);
    // Taken before the request starts, because the callback empties the holder while the call is
    // still running on this thread. The call must reach the server without going through the
    // holder again.
    DataStoreServer& server = **holder;
    auto dropped = std::make_shared<test::Gate>();
    bool gone_at_drop = false;
    {
      test_support::HeldRequestStarts held(dropped);
      // `destroyed` is captured by value, so the callback compares with the number of servers gone
      // before this case.
      EXPECT_TRUE(c.start(server, handle, [this, holder, dropped, &gone_at_drop, destroyed] {
        holder->reset();
        // Looked up before the gate opens. Once it is open the calling thread may leave the
        // server's code, and the shutdown could then be logged quite rightly.
        gone_at_drop = CountLines("Server destroyed, this=") > destroyed;
        dropped->Open();
      }));
    }
    EXPECT_TRUE(dropped->IsOpen()) << "the callback did not drop the server while its start was held";
    // Dropping the last outside reference must not destroy the server at that moment: the held
    // call is still inside it and has to keep it alive until it returns.
    EXPECT_FALSE(gone_at_drop) << "the server went while the call that started the request still used it";
    // The shutdown ran as the call returned.
    EXPECT_EQ(CountLines("Server destroyed, this="), ++destroyed);
    EXPECT_EQ(CountLines("still waiting"), 0);
  }
}

TEST_F(DataStoreServerPrefetchTest, CancellingSeveralCatalogsAnswersOnce) {
  auto server = MakeInitializedServer();
  // Two versions of the same catalog count as two catalogs with handles of their own, so the
  // prefetch takes the path for several.
  const CatalogHandle newer = AddCatalog(*server, 180);
  const CatalogHandle older = AddCatalog(*server, 179);
  auto hold = std::make_shared<test::Gate>();
  // One held answer for each catalog's configuration read. Neither can finish before the cancel,
  // so the cancelled answer cannot lose a race against a 503.
  service_.ScriptHeld(kConfigurationBlob, test::LoopbackAnswer(503), hold);
  service_.ScriptHeld(kConfigurationBlob, test::LoopbackAnswer(503), hold);

  std::promise<PrefetchResponse> answered;
  std::atomic<int> calls{0};
  const auto started = server->Prefetch(
      {newer, older}, Tiles({root_}),
      [&](PrefetchResponse response) {
        if (calls.fetch_add(1) == 0) {
          answered.set_value(std::move(response));
        }
      },
      nullptr);
  ASSERT_TRUE(started.IsSuccessful());
  started.GetResult().Cancel();
  auto future = answered.get_future();
  const PrefetchResponse response = Take(future);
  EXPECT_EQ(response.GetError(), Error::kRequestCancelled);
  EXPECT_TRUE(response.GetResult().empty());
  // The held answers are let go after the cancelled response has arrived. Whatever they still set
  // off ends with the server's reset, and the counter then shows that nothing answered a second
  // time.
  hold->Open();
  server.reset();
  EXPECT_EQ(calls.load(), 1);
}

TEST_F(DataStoreServerPrefetchTest, AssetRequestsCheckTheirResourcesFirst) {
  auto server = MakeInitializedServer();
  auto never = [](AssetsResponse) { ADD_FAILURE() << "a refused asset request calls nobody"; };
  AssetsRequest empty;
  // The handle is unknown as well, yet the error is about the empty list: resources are checked
  // before the catalog is looked up. The log check two lines on confirms that no lookup took
  // place.
  EXPECT_EQ(server->LoadAssets(987654, empty, nullptr, never).GetError(), Error::kBadRequest);
  EXPECT_TRUE(logs_.Contains("[WARN] DataStoreServer - Failed to load assets, list of requested resources is empty"));
  EXPECT_FALSE(logs_.Contains("catalog_handle=987654"));
  EXPECT_EQ(server->PrefetchAssets(987654, empty, never).GetError(), Error::kBadRequest);
  EXPECT_TRUE(logs_.Contains("Failed to prefetch assets, list of requested resources is empty"));

  AssetsRequest one;
  one.resources.push_back(ResourceRequest{root_, "Road", "icon.png", "icon"});
  // The same handle with one resource in the request gets past the first check and fails at the
  // lookup.
  EXPECT_EQ(server->PrefetchAssets(987654, one, never).GetError(), Error::kUnknownCatalogHandle);
  EXPECT_TRUE(logs_.Contains("Failed to prefetch assets, catalog not found, catalog_handle=987654"));
}

TEST_F(DataStoreServerPrefetchTest, AssetRequestsWithoutConfigurationAnswerTheError) {
  auto server = MakeInitializedServer();
  const CatalogHandle handle = AddCatalog(*server, 180);
  AssetsRequest request;
  request.resources.push_back(ResourceRequest{root_, "Road", "icon.png", "icon"});

  // Prefetch goes first, then load. The 503 is scripted anew in each round because a scripted list
  // with one answer serves one read, and the second round has to ask the service again.
  for (const bool load : {false, true}) {
    service_.Script(kConfigurationBlob, {test::LoopbackAnswer(503)});
    std::promise<AssetsResponse> answered;
    // Refers to the promise of this round, so the round must receive its answer before it ends.
    auto callback = [&](AssetsResponse response) { answered.set_value(std::move(response)); };
    const auto started = load ? server->LoadAssets(handle, request, [](const ResourcePayloadData&) {}, callback)
                              : server->PrefetchAssets(handle, request, callback);
    ASSERT_TRUE(started.IsSuccessful());
    auto future = answered.get_future();
    const AssetsResponse response = Take(future);
    EXPECT_FALSE(response.IsSuccessful());
    EXPECT_EQ(response.GetError(), Error::kServiceUnavailable) << ErrorToString(response.GetError());
  }
  EXPECT_TRUE(HasLineMatching("Failed to load assets, not able to get catalog configuration, catalog_handle=" +
                              std::to_string(handle) + "; error=kServiceUnavailable"));
}

TEST_F(DataStoreServerPrefetchTest, SizeEstimateRefusals) {
  auto server = MakeInitializedServer();
  const CatalogHandle handle = AddCatalog(*server, 180);
  // A proper rectangle of one by one degree, used in the rows where something else has to be the
  // cause of the refusal.
  const geo::GeoRectangle rectangle(geo::GeoCoordinates::FromDegrees(10.0, 10.0),
                                    geo::GeoCoordinates::FromDegrees(11.0, 11.0));
  const geo::GeoRectangle empty = EmptyRectangle();
  // One refused request with its expected error and log text. The fields from `groups` to `handle`
  // go into the call unchanged.
  struct Case {
    const char* name;
    std::vector<std::string> groups;
    geo::GeoRectangle rectangle;
    std::vector<geo::TileKey> area;
    std::uint32_t min_level;
    std::uint32_t max_level;
    CatalogHandle handle;
    Error error;
    std::string line;
  };
  // Each row breaks one rule and keeps the others, so the log text tells which check refused it.
  // Unlike a prefetch, an estimate reports an unknown catalog as a failed precondition and not as
  // an unknown handle.
  const std::vector<Case> cases = {
      {"no layer groups", {}, rectangle, {}, 0, 10, handle, Error::kNotImplemented,
       "Size estimation for all layers is not implemented"},
      {"max level 32", {kGroup}, rectangle, {}, 0, 32, handle, Error::kPreconditionFailed,
       "Correct Min/Max levels must be specified for geo rectangle"},
      {"min above max", {kGroup}, rectangle, {}, 5, 4, handle, Error::kPreconditionFailed,
       "Correct Min/Max levels must be specified for geo rectangle"},
      {"neither rectangle nor area", {kGroup}, empty, {}, 0, 10, handle, Error::kPreconditionFailed,
       "Both GeoRectangle and Area are empty"},
      {"unknown catalog", {kGroup}, rectangle, {}, 0, 10, handle + 1000, Error::kPreconditionFailed,
       "Catalog not found, catalog_handle=" + std::to_string(handle + 1000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EstimatedSizeRequest request;
    request.layer_groups = c.groups;
    request.geo_rectangle = c.rectangle;
    request.area = c.area;
    request.min_level = c.min_level;
    request.max_level = c.max_level;
    const auto answer = server->GetEstimatedSize(c.handle, request, [](SizesResponse) {
      ADD_FAILURE() << "a refused estimate calls nobody";
    });
    EXPECT_EQ(answer.GetError(), c.error);
    EXPECT_TRUE(logs_.Contains("[WARN] DataStoreServer - " + c.line));
  }
}

// Each allocation of an estimate over cached data refused in turn on the
// calling thread, every later one or only that one: the call either throws
// and never answers, or answers once, also when its reads answer on that
// thread while memory is short.
TEST_F(DataStoreServerPrefetchTest, SizeEstimateUnderAShortageThrowsBeforeItStartsOrAnswersOnce) {
  settings_.cache_settings.disk_path_mutable.reset();
  settings_.cache_settings.disk_path_protected.reset();
  auto server = MakeInitializedServer();
  const CatalogHandle handle = AddCatalog(*server, 180);
  EstimatedSizeRequest request;
  request.layer_groups = {kGroup};
  // A level-12 tile inside the published bundle. Together with the empty rectangle it makes the
  // estimate depend on the area alone.
  request.area = {root_.GetChild(1).GetChild(1)};
  request.geo_rectangle = EmptyRectangle();
  {
    // The clean run reads the index and the configuration into the cache.
    std::promise<SizesResponse> answered;
    ASSERT_TRUE(server->GetEstimatedSize(handle, request, [&](SizesResponse response) {
                        answered.set_value(response);
                      }).IsSuccessful());
    auto future = answered.get_future();
    ASSERT_TRUE(Take(future).IsSuccessful());
  }
  // Offline from here on, so the estimates must live on what the clean run cached. If that run
  // were left out, they would have nothing to read.
  ASSERT_EQ(server->SetNetworkMode(false), Error::kNone);
  constexpr std::size_t kMostRuns = 4096;
  std::vector<std::atomic<int>> answers(kMostRuns);
  // One run with its kind of shortage. Here a call that does not throw must have started, so
  // `threw` alone decides whether an answer is owed.
  struct Outcome {
    bool only_next;
    std::size_t allowed;
    bool threw;
  };
  std::vector<Outcome> outcomes;
  outcomes.reserve(kMostRuns);
  // The two kinds reach different code: if every later allocation fails, handling the failure is
  // short of memory too; if just one fails, the call can carry on or clean up with memory
  // available.
  for (const bool only_next : {false, true}) {
    bool refused = true;
    for (std::size_t allowed = 0; refused && outcomes.size() < kMostRuns; ++allowed) {
      std::atomic<int>* counter = &answers[outcomes.size()];
      bool threw = false;
      {
        // Covers the call and any reads that answer within it on this thread. It ends before the
        // outcome is stored, which may need memory again.
        const test::RefusedAllocations no_memory(
            allowed, only_next ? test::RefusedAllocations::Refusal::kOnlyTheNext
                               : test::RefusedAllocations::Refusal::kEveryLater);
        try {
          const auto started =
              server->GetEstimatedSize(handle, request, [counter](SizesResponse) { counter->fetch_add(1); });
          EXPECT_TRUE(started.IsSuccessful()) << "allowed " << allowed;
        } catch (const std::bad_alloc&) {
          threw = true;
        }
        refused = no_memory.AnyRefused();
      }
      outcomes.push_back({only_next, allowed, threw});
    }
    // Still true if the runs hit the limit first, in which case not all allocations were tried.
    EXPECT_FALSE(refused) << "the call never got all the memory it asked for";
  }
  // Every estimate still going on answers or ends here.
  server.reset();
  // Read after the server's reset, when no callback can add to a count any more. A run that threw
  // owes no answer and any other run exactly one.
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    EXPECT_EQ(answers[i].load(), outcomes[i].threw ? 0 : 1)
        << (outcomes[i].only_next ? "only the next" : "every later") << ", allowed " << outcomes[i].allowed;
  }
}

TEST_F(DataStoreServerPrefetchTest, SizeEstimateListsEveryRequestedGroup) {
  auto server = MakeInitializedServer();
  const CatalogHandle handle = AddCatalog(*server, 180);
  EstimatedSizeRequest request;
  // The configuration has no group "rails". It must still appear in the answer, in the order of
  // the request.
  request.layer_groups = {kGroup, "rails"};
  request.area = {root_.GetChild(1).GetChild(1)};
  request.geo_rectangle = EmptyRectangle();
  // Levels are checked for a rectangle only.
  request.min_level = 5;
  // Min 5 above max 4 would be refused with a rectangle, as the refusal test shows. With the area
  // in use the estimate must start all the same.
  request.max_level = 4;
  std::promise<SizesResponse> answered;
  const auto started =
      server->GetEstimatedSize(handle, request, [&](SizesResponse response) { answered.set_value(response); });
  ASSERT_TRUE(started.IsSuccessful()) << ErrorToString(started.GetError());
  auto future = answered.get_future();
  const SizesResponse response = Take(future);
  ASSERT_TRUE(response.IsSuccessful()) << ErrorToString(response.GetError());
  ASSERT_EQ(response.GetResult().size(), 2u);
  EXPECT_EQ(response.GetResult()[0].layer_group, kGroup);
  // An unknown group gives zeros and no bundles instead of an error or a gap, so the results line
  // up with the requested groups by index.
  EXPECT_EQ(response.GetResult()[1], (LayerGroupSizeEstimate{"rails", 0, 0, {}}));
}

TEST_F(DataStoreServerPrefetchTest, SizeEstimateCountsTheBundlesOfTheArea) {
  auto server = MakeInitializedServer();
  const CatalogHandle handle = AddCatalog(*server, 180);
  EstimatedSizeRequest request;
  request.layer_groups = {kGroup};
  // Tiles of level 12 and level 11, in different children of the root, so neither contains the
  // other.
  request.area = {root_.GetChild(1).GetChild(1), root_.GetChild(2)};
  request.max_level = 20;
  std::promise<SizesResponse> answered;
  ASSERT_TRUE(server->GetEstimatedSize(handle, request, [&](SizesResponse response) {
                      answered.set_value(response);
                    }).IsSuccessful());
  auto future = answered.get_future();
  const SizesResponse response = Take(future);
  ASSERT_TRUE(response.IsSuccessful()) << ErrorToString(response.GetError());
  // Both tiles lie in the one bundle, published at 1000 bytes.
  ASSERT_EQ(response.GetResult().size(), 1u);
  // 1000 and not 2000: a bundle that several tiles of the area share is counted once.
  EXPECT_EQ(response.GetResult()[0].size, 1000u);
  ASSERT_EQ(response.GetResult()[0].bundles.size(), 1u);
  EXPECT_EQ(response.GetResult()[0].bundles[0].root, root_);
}

TEST_F(DataStoreServerPrefetchTest, CancellingASizeEstimateAnswersOnce) {
  auto server = MakeInitializedServer();
  const CatalogHandle handle = AddCatalog(*server, 180);
  auto hold = std::make_shared<test::Gate>();
  // An estimate reads both the configuration and the group's index, so both are held. Whichever it
  // asks for first, it is still waiting when the cancel comes.
  service_.ScriptHeld(kConfigurationBlob, test::LoopbackAnswer(503), hold);
  service_.ScriptHeld(std::string("/blob/v1/layers/index/data/i") + kGroup, test::LoopbackAnswer(503), hold);
  EstimatedSizeRequest request;
  request.layer_groups = {kGroup};
  request.area = {root_};
  std::promise<SizesResponse> answered;
  std::atomic<int> calls{0};
  const auto started = server->GetEstimatedSize(handle, request, [&](SizesResponse response) {
    if (calls.fetch_add(1) == 0) {
      answered.set_value(std::move(response));
    }
  });
  ASSERT_TRUE(started.IsSuccessful());
  started.GetResult().Cancel();
  auto future = answered.get_future();
  EXPECT_EQ(Take(future).GetError(), Error::kRequestCancelled);
  // Opened after the cancelled answer has been received, so that late service answers meet a
  // finished estimate. The server's reset then ends what is left before the calls are counted.
  hold->Open();
  server.reset();
  EXPECT_EQ(calls.load(), 1);
}

}  // namespace server_prefetch_test
}  // namespace
}  // namespace tesk::quellan::datastore::catalog_manager_test
