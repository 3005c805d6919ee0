#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "mapsdk/datastore/client/tests/ServerBackedClientFixture.h"
#include "mapsdk/datastore/common/ShutdownHandOver.h"
#include "tests/support/Gate.h"

namespace tesk::quellan::datastore::catalog_manager_test {
namespace {
namespace drop_inside_delivery_test {

using Type = ServerLoadRequest::LayerDataType;
using LoadAnswer = client::ApiResponse<TileLoadResult, Error>;
using Done = client::ApiResponse<client::ApiNoResult, Error>;

/// A callback may drop the last reference to its server (or client) while
/// its thread still owes answers that it can give only once the callback has
/// returned: the rest of the callback's own load, or the next loads that one
/// shared download answers. The drop returns at once, every caller is still
/// answered once, and the server shuts down for good.
class ClientDropInsideDeliveryTest : public ServerBackedClientFixture {
 protected:
  /// Waits for `future`; a drop that waits for its own thread never returns,
  /// and the program ends instead of hanging the suite.
  static void Within(std::future<void>& future, const char* what) {
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << what << " did not happen within 10 s";
      std::abort();
    }
    future.get();
  }

  /// The dropped server shut down: its shutdown ended without a wait that
  /// outlasted its bound, the thread it was handed to is joined, and a new
  /// server opens the same cache folders (a server still alive would hold
  /// them) and reads the catalog from them.
  void ExpectTheServerGone() {
    const auto destroyed = [](const std::string& line) {
      return line.find("Server destroyed, this=") != std::string::npos;
    };
    if (logs_.WaitForLine(destroyed).empty()) {
      ADD_FAILURE() << "the server was not destroyed within 10 s";
      std::abort();
    }
    ShutdownHandOver::WaitForHandedOver();
    EXPECT_FALSE(logs_.Contains("still waiting"));
    std::shared_ptr<DataStoreServer> again = MakeInitializedServer();
    ASSERT_TRUE(again->AddCatalog(kCatalog, Loader(180, false)).IsSuccessful());
  }

  /// Two asset loads of a layer the catalog lacks, through the client
  /// (whose first callback destroys the client, the server's last holder)
  /// or through the server (whose first callback drops it). The catalog's
  /// configuration is already decoded but its partition list no longer
  /// cached: both loads join one download of the list, held until both have
  /// joined, and its answer completes both loads on one thread, one after
  /// the other (each needs nothing more than the decoded configuration).
  void FirstOfTwoLoadsDrops(bool through_client) {
    using AssetsAnswer = client::ApiResponse<AssetsResult, Error>;
    auto client = std::make_shared<std::shared_ptr<DataStoreClient>>(through_client ? MakeClient() : nullptr);
    auto server = std::make_shared<std::shared_ptr<DataStoreServer>>(std::move(server_));
    {
      auto decoded = std::make_shared<std::promise<void>>();
      (*server)->Load(
          LayerRequest({"Missing"}), [](DataStoreServer::LayerResponse) {}, [decoded](Done) { decoded->set_value(); },
          client::CancellationContext());
      auto decoded_future = decoded->get_future();
      Within(decoded_future, "the first load");
    }
    ASSERT_TRUE((*server)->ClearCache());
    auto hold = std::make_shared<test::Gate>();
    service_.ScriptHeld("/query/v1/layers/configuration/partitions",
                        test::LoopbackAnswer(200, service_.PartitionsBody("configuration")), hold);
    if (through_client) {
      server->reset();
    }
    const auto start = [&](std::function<void()> answered) {
      AssetsRequest assets;
      assets.resources.push_back(ResourceRequest{root_, "Missing", "icon.png", "icon"});
      const auto callback = [answered](AssetsAnswer) { answered(); };
      const auto data = [](const ResourcePayloadData&) {};
      const bool started = through_client
                               ? (*client)->LoadAssets(0, assets, data, callback).IsSuccessful()
                               : (*server)->LoadAssets(server_handle_, assets, data, callback).IsSuccessful();
      ASSERT_TRUE(started);
    };
    const auto logged = [this](const char* text) {
      return !logs_.WaitForLine([text](const std::string& line) { return line.find(text) != std::string::npos; })
                  .empty();
    };
    auto dropped = std::make_shared<std::promise<void>>();
    auto second = std::make_shared<std::promise<void>>();
    auto second_answers = std::make_shared<std::atomic<int>>(0);
    start([client, server, dropped] {
      client->reset();
      server->reset();
      dropped->set_value();
    });
    start([second, second_answers] {
      if (second_answers->fetch_add(1) == 0) {
        second->set_value();
      }
    });
    ASSERT_TRUE(logged("Another callback aggregated for metadata of version=180"));
    hold->Open();
    auto dropped_future = dropped->get_future();
    Within(dropped_future, "the drop inside the first answer returning");
    auto second_future = second->get_future();
    Within(second_future, "the second load's answer");
    ExpectTheServerGone();
    EXPECT_EQ(second_answers->load(), 1);
  }

  ServerLoadRequest LayerRequest(std::vector<std::string> layers) const {
    ServerLoadRequest request;
    request.tile_key = root_;
    for (std::string& layer : layers) {
      request.AddLayer(server_handle_, std::move(layer), Type::Encoded);
    }
    return request;
  }
};

// The server's on_layer drops the last server reference while the same load
// still has a layer and its end to answer on that thread.
TEST_F(ClientDropInsideDeliveryTest, OnLayerMayDropTheLastServerReference) {
  auto holder = std::make_shared<std::shared_ptr<DataStoreServer>>(std::move(server_));
  auto dropped = std::make_shared<std::promise<void>>();
  auto done = std::make_shared<std::promise<void>>();
  auto layers = std::make_shared<std::atomic<int>>(0);
  auto dones = std::make_shared<std::atomic<int>>(0);
  (*holder)->Load(
      LayerRequest({"A", "B"}),
      [holder, dropped, layers](DataStoreServer::LayerResponse) {
        if (layers->fetch_add(1) == 0) {
          holder->reset();
          dropped->set_value();
        }
      },
      [done, dones](Done) {
        if (dones->fetch_add(1) == 0) {
          done->set_value();
        }
      },
      client::CancellationContext());
  auto dropped_future = dropped->get_future();
  Within(dropped_future, "the drop inside on_layer returning");
  auto done_future = done->get_future();
  Within(done_future, "the load's end");
  ExpectTheServerGone();
  EXPECT_EQ(layers->load(), 2);
  EXPECT_EQ(dones->load(), 1);
}

// Two loads wait for one download, held at a gate until both have joined;
// once it arrives, one thread answers both loads in turn. The first answer
// drops the last reference; the second load is still answered, once, after
// the drop has returned.
TEST_F(ClientDropInsideDeliveryTest, TheFirstOfTwoClientLoadsAnsweredByOneDownloadMayDestroyClientAndServer) {
  FirstOfTwoLoadsDrops(true);
}

TEST_F(ClientDropInsideDeliveryTest, TheFirstOfTwoServerLoadsAnsweredByOneDownloadMayDropTheServer) {
  FirstOfTwoLoadsDrops(false);
}

}  // namespace drop_inside_delivery_test
}  // namespace
}  // namespace tesk::quellan::datastore::catalog_manager_test
