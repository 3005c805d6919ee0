#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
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

/// The callback whose run lets go of the caller's last server (and client).
enum class Inside { kOnLayer, kOnDone, kClientThen };

/// A caller's program with memory short on one thread: loads in flight, all
/// waiting for one download; the first callback to run lets go of the last
/// references to its client and server while that thread is short. The drop
/// returns, every load is answered once, and once WaitForHandedOver returned
/// the folders are free for a new server.
class DropWhileShortTest : public ServerBackedClientFixture {
 protected:
  static constexpr int kLoads = 14;

  struct Run {
    std::shared_ptr<DataStoreServer> server;
    std::shared_ptr<DataStoreClient> client;
    std::array<std::atomic<int>, kLoads> answers{};
    std::atomic<bool> drop_taken{false};
    std::promise<void> dropped;
    std::atomic<int> answered{0};
    std::promise<void> all_answered;
    Shortage shortage{};

    /// The first caller to get here lets go, short of memory.
    void DropOnce() {
      if (drop_taken.exchange(true)) {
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
      }
      dropped.set_value();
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

  void DropInside(Inside inside, const Shortage& shortage, int round) {
    SCOPED_TRACE(shortage.name);
    // Folders of the run's own: nothing is cached from an earlier run, so
    // every load waits for the held download.
    const std::string folder = "run-" + std::to_string(round);
    const DataStoreServerSettings settings = InFolders(folder);
    auto run = std::make_shared<Run>();
    run->shortage = shortage;
    run->server = MakeServer(settings);
    ASSERT_EQ(run->server->Initialize(), Error::kNone);
    const auto added = run->server->AddCatalog(kCatalog, Loader(180, false));
    ASSERT_TRUE(added.IsSuccessful());
    const CatalogHandle handle = added.GetResult();
    if (inside == Inside::kClientThen) {
      run->client = std::make_shared<DataStoreClient>(run->server, DataStoreClientSettings{64});
      ClientCatalogSettings catalog;
      catalog.version = 180;
      ASSERT_TRUE(run->client->AddCatalog(kCatalog, std::move(catalog)).IsSuccessful());
    }
    auto hold = std::make_shared<test::Gate>();
    service_.ScriptHeld(BundlePath(), test::LoopbackAnswer(200, service_.BlobBody(kGroup, BundleHandle())), hold);

    for (int load = 0; load < kLoads; ++load) {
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

    Await(run->dropped.get_future(), "the drop inside the first callback returning");
    Await(run->all_answered.get_future(), "every load's answer");
    test::ReturnsWithin([] { ShutdownHandOver::WaitForHandedOver(); }, "WaitForHandedOver");
    for (int load = 0; load < kLoads; ++load) {
      EXPECT_EQ(run->answers[load].load(), 1) << "load " << load;
    }
    std::unique_ptr<DataStoreServer> again = MakeServer(settings);
    EXPECT_EQ(again->Initialize(), Error::kNone) << "the dropped server's folders are still held";
    again.reset();
    ShutdownHandOver::WaitForHandedOver();
    // The caches keep space reserves: each run's folders go once checked.
    std::filesystem::remove_all(temp_.Join(folder));
  }

  void EveryShortage(Inside inside) {
    // The fixture's own server is not used.
    server_.reset();
    ShutdownHandOver::WaitForHandedOver();
    int round = 0;
    for (const Shortage& shortage : kShortages) {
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

}  // namespace drop_while_short_test
}  // namespace
}  // namespace tesk::quellan::datastore::catalog_manager_test
