#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "mapsdk/datastore/client/tests/ServerBackedClientFixture.h"
#include "mapsdk/datastore/common/ShutdownHandOver.h"
#include "tests/support/Gate.h"
#include "tests/support/RefusedAllocations.h"

namespace tesk::quellan::datastore::catalog_manager_test {
namespace {
namespace drop_while_short_test {

using Type = ServerLoadRequest::LayerDataType;
using Done = client::ApiResponse<client::ApiNoResult, Error>;
using LoadAnswer = client::ApiResponse<TileLoadResult, Error>;
using TileAnswer = client::ApiResponse<DataStoreClient::QuellanTile, Error>;

/// How short the dropping thread is while it lets go: `allowed` more
/// allocations and then none until the drop returns (a limit that stays),
/// or `refused` ones refused and the later ones granted again (a shortage
/// that passes).
struct Shortage {
  const char* name;
  std::size_t allowed;
  std::size_t refused;  // 0: every one after the allowed ones
};

constexpr std::array<Shortage, 15> kShortages{{
    {"none at all", 0, 0},
    {"1 then none", 1, 0},       {"2 then none", 2, 0},       {"3 then none", 3, 0},
    {"5 then none", 5, 0},       {"8 then none", 8, 0},       {"13 then none", 13, 0},
    {"40 then none", 40, 0},     {"the next 1 refused", 0, 1}, {"the next 2 refused", 0, 2},
    {"the next 3 refused", 0, 3}, {"the next 5 refused", 0, 5}, {"the next 8 refused", 0, 8},
    {"the next 13 refused", 0, 13}, {"the next 40 refused", 0, 40},
}};

/// The callback whose run lets go of the caller's last server (and client):
/// a server load's, an AsyncResult's Then, a one-catalog LoadAsync's.
enum class Inside { kOnLayer, kOnDone, kClientThen, kClientLoadAsync };

/// A caller's program with memory short on one thread: loads in flight, all
/// waiting for one download; the first callback to run lets go of the last
/// references to its client and server while that thread is short. The drop
/// returns, every load is answered once, and once WaitForHandedOver returned
/// the folders are free for a new server.
class DropWhileShortTest : public ServerBackedClientFixture {
 protected:
  static constexpr int kLoads = 14;

  /// A shortage that lasts until the release it was met in returns: made
  /// in the callback that lets go, it ends as the caller's server goes,
  /// which is where the client's release ends, on the dropping thread.
  struct UntilTheRelease {
    std::unique_ptr<test::RefusedAllocations> scope;
    std::thread::id thread;
    bool refused_any = false;
    std::atomic<bool> ended_there{false};

    void End() {
      if (scope && std::this_thread::get_id() == thread) {
        refused_any = scope->AnyRefused();
        scope.reset();
        ended_there.store(true);
      }
    }
  };

  struct Run {
    std::shared_ptr<DataStoreServer> server;
    std::shared_ptr<DataStoreClient> client;
    std::array<std::atomic<int>, kLoads> answers{};
    std::atomic<bool> drop_taken{false};
    test::Gate dropped;
    std::atomic<int> answered{0};
    std::promise<void> all_answered;
    Shortage shortage{};
    bool refused_any = false;
    // Set for a shortage that lasts until the release returns.
    std::shared_ptr<UntilTheRelease> until_the_release;

    /// The first caller to get here lets go, short of memory.
    void DropOnce() {
      if (drop_taken.exchange(true)) {
        return;
      }
      if (until_the_release) {
        // The client's continuation that runs this callback holds the
        // client: its release runs as that continuation ends, after this
        // returns, and the thread stays short until then.
        UntilTheRelease& until = *until_the_release;
        until.thread = std::this_thread::get_id();
        until.scope = shortage.refused == 0
                          ? std::make_unique<test::RefusedAllocations>(shortage.allowed)
                          : std::make_unique<test::RefusedAllocations>(shortage.allowed, shortage.refused);
        client.reset();
        server.reset();
        dropped.Open();
        return;
      }
      {
        std::optional<test::RefusedAllocations> short_of_memory;
        if (shortage.refused == 0) {
          short_of_memory.emplace(shortage.allowed);
        } else {
          short_of_memory.emplace(shortage.allowed, shortage.refused);
        }
        client.reset();
        server.reset();
        refused_any = short_of_memory->AnyRefused();
      }
      dropped.Open();
    }

    void Answered(int load) {
      if (answers[load].fetch_add(1) == 0 && answered.fetch_add(1) + 1 == kLoads) {
        all_answered.set_value();
      }
    }
  };

  /// Waits for `future`; a program whose answer never comes ends instead
  /// of hanging the suite.
  static void Await(std::future<void> future, const std::string& what) {
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << what << " did not happen within 10 s";
      std::abort();
    }
  }

  /// What one run of the program saw.
  struct Outcome {
    bool refused_any = false;  // the drop met a refused allocation
    int unanswered = 0;        // loads never answered
  };

  /// Runs the program once. A load left unanswered fails the test and ends
  /// the program, unless `counting`: it is then only counted.
  Outcome DropInside(Inside inside, const Shortage& shortage, int round, bool counting = false) {
    Outcome outcome;
    DropInsideOnce(inside, shortage, round, counting, outcome);
    return outcome;
  }

  void DropInsideOnce(Inside inside, const Shortage& shortage, int round, bool counting, Outcome& outcome) {
    SCOPED_TRACE(shortage.name);
    // Folders of the run's own: nothing is cached from an earlier run, so
    // every load waits for the held download.
    const std::string folder = "run-" + std::to_string(round);
    const DataStoreServerSettings settings = InFolders(folder);
    auto run = std::make_shared<Run>();
    run->shortage = shortage;
    if (inside == Inside::kClientLoadAsync) {
      auto until = std::make_shared<UntilTheRelease>();
      run->until_the_release = until;
      run->server = std::shared_ptr<DataStoreServer>(MakeServer(settings).release(), [until](DataStoreServer* server) {
        until->End();
        delete server;
      });
    } else {
      run->server = MakeServer(settings);
    }
    ASSERT_EQ(run->server->Initialize(), Error::kNone);
    const auto added = run->server->AddCatalog(kCatalog, Loader(180, false));
    ASSERT_TRUE(added.IsSuccessful());
    const CatalogHandle handle = added.GetResult();
    const bool through_client = inside == Inside::kClientThen || inside == Inside::kClientLoadAsync;
    if (through_client) {
      run->client = std::make_shared<DataStoreClient>(run->server, DataStoreClientSettings{64});
      ClientCatalogSettings catalog;
      catalog.version = 180;
      ASSERT_TRUE(run->client->AddCatalog(kCatalog, std::move(catalog)).IsSuccessful());
    }
    auto hold = std::make_shared<test::Gate>();
    service_.ScriptHeld(BundlePath(), test::LoopbackAnswer(200, service_.BlobBody(kGroup, BundleHandle())), hold);

    for (int load = 0; load < kLoads; ++load) {
      if (inside == Inside::kClientLoadAsync) {
        const TileRequest request{root_, kGroup, {"B"}, client::OnlineIfNotFound};
        const AsyncLoadStart start = run->client->LoadAsync(0, request, [run, load](TileAnswer) {
          run->Answered(load);
          run->DropOnce();
        });
        ASSERT_TRUE(start.started) << "load " << load;
        continue;
      }
      if (inside == Inside::kClientThen) {
        TileLoadRequest request;
        request.WithTileKey(root_).WithLayer("B", Type::Encoded);
        run->client->Load(std::move(request)).Then([run, load](LoadAnswer) {
          run->Answered(load);
          run->DropOnce();
        });
        continue;
      }
      ServerLoadRequest request;
      request.tile_key = root_;
      request.AddLayer(handle, "A", Type::Encoded);
      request.AddLayer(handle, "B", Type::Encoded);
      const bool on_layer = inside == Inside::kOnLayer;
      run->server->Load(
          request,
          [run, on_layer](DataStoreServer::LayerResponse) {
            if (on_layer) {
              run->DropOnce();
            }
          },
          [run, load, on_layer](Done) {
            run->Answered(load);
            if (!on_layer) {
              run->DropOnce();
            }
          },
          client::CancellationContext());
    }
    // From here the callbacks hold the caller's last references.
    hold->Open();

    if (!run->dropped.Wait()) {
      ADD_FAILURE() << "the drop inside the first callback did not return within 10 s";
      std::abort();
    }
    if (counting) {
      // Every answer that can still come comes with the shutdowns' ends.
      test::ReturnsWithin([] { ShutdownHandOver::WaitForHandedOver(); }, "WaitForHandedOver");
      run->all_answered.get_future().wait_for(std::chrono::seconds(2));
    } else {
      Await(run->all_answered.get_future(), "every load's answer");
      test::ReturnsWithin([] { ShutdownHandOver::WaitForHandedOver(); }, "WaitForHandedOver");
    }
    outcome.refused_any = run->refused_any;
    if (run->until_the_release) {
      EXPECT_TRUE(run->until_the_release->ended_there.load()) << "the release did not end on the dropping thread";
      outcome.refused_any = run->until_the_release->refused_any;
    }
    for (int load = 0; load < kLoads; ++load) {
      outcome.unanswered += run->answers[load].load() == 0 ? 1 : 0;
      if (!counting) {
        EXPECT_EQ(run->answers[load].load(), 1) << "load " << load;
      }
    }
    std::unique_ptr<DataStoreServer> again = MakeServer(settings);
    EXPECT_EQ(again->Initialize(), Error::kNone) << "the dropped server's folders are still held";
    again.reset();
    ShutdownHandOver::WaitForHandedOver();
    // The caches keep space reserves: each run's folders go once checked.
    std::filesystem::remove_all(temp_.Join(folder));
  }

  /// As EveryShortage, over every count of allocations the drop may still
  /// make before none is granted, up to the first count the whole drop
  /// needs no more than: each allocation of the release is refused in turn.
  void EveryCount(Inside inside) {
    server_.reset();
    ShutdownHandOver::WaitForHandedOver();
    int round = 0;
    for (std::size_t allowed = 0;; ++allowed) {
      const std::string name = std::to_string(allowed) + " then none";
      if (!DropInside(inside, Shortage{name.c_str(), allowed, 0}, round++).refused_any || HasFailure()) {
        return;
      }
    }
  }

  /// `passing_only`: only the shortages that pass (EveryCount covers the
  /// limits that stay).
  void EveryShortage(Inside inside, bool passing_only = false) {
    // The fixture's own server is not used.
    server_.reset();
    ShutdownHandOver::WaitForHandedOver();
    int round = 0;
    for (const Shortage& shortage : kShortages) {
      if (passing_only && shortage.refused == 0) {
        continue;
      }
      DropInside(inside, shortage, round++);
      if (HasFatalFailure()) {
        return;
      }
    }
  }
};

TEST_F(DropWhileShortTest, OnLayerLetsGoOfTheLastServer) { EveryShortage(Inside::kOnLayer); }

TEST_F(DropWhileShortTest, OnDoneLetsGoOfTheLastServer) { EveryShortage(Inside::kOnDone); }

TEST_F(DropWhileShortTest, AClientsThenLetsGoOfTheLastClientAndServer) { EveryShortage(Inside::kClientThen); }

TEST_F(DropWhileShortTest, ALoadAsyncCallbackLetsGoOfTheLastClientAndServer) {
  EveryShortage(Inside::kClientLoadAsync, true);
}

TEST_F(DropWhileShortTest, ALoadAsyncCallbackLetsGoWhicheverAllocationOfTheDropIsRefused) {
  EveryCount(Inside::kClientLoadAsync);
}

// Not a check but a measurement, run by hand: TESK_DROP_TRIAL_REPETITIONS=10
// repeats each setting that often and prints, per callback and shortage
// (the next N allocations refused, or every one), in how many repetitions
// every load was answered and how many loads were not.
TEST_F(DropWhileShortTest, MeasuredTrial) {
  const char* repetitions_text = std::getenv("TESK_DROP_TRIAL_REPETITIONS");
  if (repetitions_text == nullptr) {
    GTEST_SKIP() << "a measurement: set TESK_DROP_TRIAL_REPETITIONS to run it";
  }
  const int repetitions = std::atoi(repetitions_text);
  server_.reset();
  ShutdownHandOver::WaitForHandedOver();
  const std::pair<Inside, const char*> insides[] = {
      {Inside::kOnLayer, "on_layer"},
      {Inside::kOnDone, "on_done"},
      {Inside::kClientThen, "Then"},
      {Inside::kClientLoadAsync, "LoadAsync"}};
  const Shortage shortages[] = {{"next 1 refused", 0, 1},  {"next 2 refused", 0, 2},   {"next 3 refused", 0, 3},
                                {"next 5 refused", 0, 5},  {"next 8 refused", 0, 8},   {"next 13 refused", 0, 13},
                                {"next 40 refused", 0, 40}, {"every one refused", 0, 0}};
  int round = 0;
  int holding = 0;
  for (const auto& [inside, name] : insides) {
    for (const Shortage& shortage : shortages) {
      int held = 0;
      int unanswered = 0;
      for (int repetition = 0; repetition < repetitions; ++repetition) {
        const Outcome outcome = DropInside(inside, shortage, round++, true);
        held += outcome.unanswered == 0 ? 1 : 0;
        unanswered += outcome.unanswered;
      }
      holding += held == repetitions ? 1 : 0;
      std::printf("%-9s %-17s every load answered in %d of %d, %d of %d loads unanswered\n", name, shortage.name,
                  held, repetitions, unanswered, repetitions * kLoads);
    }
  }
  std::printf("%d of %zu settings hold\n", holding, std::size(insides) * std::size(shortages));
}

}  // namespace drop_while_short_test
}  // namespace
}  // namespace tesk::quellan::datastore::catalog_manager_test
