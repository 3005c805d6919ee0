#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "mapsdk/datastore/client/tests/ServerBackedClientFixture.h"
#include "mapsdk/datastore/common/ShutdownHandOver.h"
#include "tests/support/ChildProgram.h"
#include "tests/support/Gate.h"
#include "tests/support/WatchedChild.h"

namespace tesk::quellan::datastore::catalog_manager_test {
namespace {
namespace shutdown_wait_test {

using Type = ServerLoadRequest::LayerDataType;
using Done = client::ApiResponse<client::ApiNoResult, Error>;
using LoadAnswer = client::ApiResponse<TileLoadResult, Error>;

constexpr char kWaiting[] = "Waiting for shutdowns that are still running";

class ShutdownWaitTest : public ServerBackedClientFixture {
 protected:
  ServerLoadRequest LayerRequest() const {
    ServerLoadRequest request;
    request.tile_key = root_;
    request.AddLayer(server_handle_, "A", Type::Encoded);
    request.AddLayer(server_handle_, "B", Type::Encoded);
    return request;
  }

  TileLoadRequest ClientRequest() const {
    TileLoadRequest request;
    request.WithTileKey(root_).WithLayer("B", Type::Encoded);
    return request;
  }

  /// Waits for the drop's thread to be done with it.
  static void Await(std::future<void> future, const char* what) {
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << what << " did not happen within 10 s";
      std::abort();
    }
  }
};

/// How the caller lets go of its last server reference.
enum class Drop { kFromTheCallersThread, kInsideOnDone, kInsideAClientCallback };

// A server call that delivers inside itself (an invalid load answers its
// on_done before the call returns) is held at a gate on another thread, so
// that thread holds the server's implementation. Meanwhile the caller lets
// go of its last reference. WaitForHandedOver waits for the shutdown that
// thread then runs: once it returns, a new server opens the same folders.
TEST_F(ShutdownWaitTest, WaitForHandedOverCoversAShutdownAnotherThreadHeldBack) {
  for (const Drop drop : {Drop::kFromTheCallersThread, Drop::kInsideOnDone, Drop::kInsideAClientCallback}) {
    SCOPED_TRACE(static_cast<int>(drop));
    if (!server_) {
      server_ = MakeInitializedServer();
      const auto added = server_->AddCatalog(kCatalog, Loader(180, false));
      ASSERT_TRUE(added.IsSuccessful());
      server_handle_ = added.GetResult();
    }
    auto server = std::make_shared<std::shared_ptr<DataStoreServer>>(std::move(server_));
    auto client = std::make_shared<std::shared_ptr<DataStoreClient>>();
    if (drop == Drop::kInsideAClientCallback) {
      server_ = *server;
      *client = MakeClient();
      server_.reset();
    }
    test::Gate held;
    test::Gate release;
    // The call alone holds the implementation: the caller may let go of the
    // server while one of its calls still runs.
    std::thread holder([call = server->get(), &held, &release] {
      call->Load(
          ServerLoadRequest{}, [](DataStoreServer::LayerResponse) {},
          [&](Done) {
            held.Open();
            release.Wait();
          },
          client::CancellationContext());
    });
    ASSERT_TRUE(held.Wait());

    auto dropped = std::make_shared<std::promise<void>>();
    switch (drop) {
      case Drop::kFromTheCallersThread:
        server->reset();
        dropped->set_value();
        break;
      case Drop::kInsideOnDone:
        (*server)->Load(
            LayerRequest(), [](DataStoreServer::LayerResponse) {},
            [server, dropped](Done) {
              server->reset();
              dropped->set_value();
            },
            client::CancellationContext());
        break;
      case Drop::kInsideAClientCallback:
        server->reset();
        (*client)->Load(ClientRequest()).Then([client, dropped](LoadAnswer) {
          client->reset();
          dropped->set_value();
        });
        break;
    }
    Await(dropped->get_future(), "the drop");
    // The held call goes on only once a wait for the shutdown has begun: a
    // wait that returned before would find the folders still held.
    std::thread opener([&] {
      logs_.WaitForLine([](const std::string& line) { return line.find(kWaiting) != std::string::npos; });
      release.Open();
    });
    ShutdownHandOver::WaitForHandedOver();
    {
      std::unique_ptr<DataStoreServer> again = MakeServer(settings_);
      EXPECT_EQ(again->Initialize(), Error::kNone);
    }
    release.Open();
    opener.join();
    holder.join();
    ShutdownHandOver::WaitForHandedOver();
  }
}

// A callback that throws is caught where the library calls it and logged
// as an error naming it; its request ends as if it had returned, so every
// other answer still arrives and the drop afterwards returns.
TEST_F(ShutdownWaitTest, AThrowingCallbackEndsItsRequestAsIfItReturned) {
  struct Case {
    const char* name;
    bool throw_in_on_layer;
    const char* logged;
  };
  for (const Case& c : {Case{"on_layer", true, "The Load on_layer callback threw an exception, what='thrown'"},
                        Case{"on_done", false, "The Load on_done callback threw an exception, what='thrown'"}}) {
    SCOPED_TRACE(c.name);
    if (!server_) {
      server_ = MakeInitializedServer();
      const auto added = server_->AddCatalog(kCatalog, Loader(180, false));
      ASSERT_TRUE(added.IsSuccessful());
      server_handle_ = added.GetResult();
    }
    auto ended = std::make_shared<std::promise<void>>();
    auto layers = std::make_shared<std::atomic<int>>(0);
    const bool throw_in_on_layer = c.throw_in_on_layer;
    server_->Load(
        LayerRequest(),
        [layers, throw_in_on_layer](DataStoreServer::LayerResponse) {
          layers->fetch_add(1);
          if (throw_in_on_layer) {
            throw std::runtime_error("thrown");
          }
        },
        [ended, throw_in_on_layer](Done) {
          ended->set_value();
          if (!throw_in_on_layer) {
            throw std::runtime_error("thrown");
          }
        },
        client::CancellationContext());
    Await(ended->get_future(), "the load's end");
    EXPECT_EQ(layers->load(), 2);
    test::ReturnsWithin([this] { server_.reset(); }, "dropping the server after a throwing callback");
    EXPECT_TRUE(logs_.Contains(c.logged));
    ShutdownHandOver::WaitForHandedOver();
  }
  server_ = MakeInitializedServer();
  ASSERT_TRUE(server_->AddCatalog(kCatalog, Loader(180, false)).IsSuccessful());
  std::unique_ptr<DataStoreClient> client = MakeClient();
  auto thrown = std::make_shared<std::promise<void>>();
  client->Load(ClientRequest()).Then([thrown](LoadAnswer) {
    thrown->set_value();
    throw std::runtime_error("thrown");
  });
  Await(thrown->get_future(), "the client's answer");
  test::ReturnsWithin(
      [&] {
        client.reset();
        server_.reset();
      },
      "dropping client and server after a throwing Then");
  EXPECT_TRUE(logs_.Contains("The Then callback threw an exception, what='thrown'"));
}

// A process with immediate flushes off caches a tile, lets go of its server
// (inside on_layer, whose shutdown goes to a thread of its own; inside
// on_done; from main while another thread is inside a server call that
// delivers; or, having loaded it through a client, from main or inside the
// client's last Then) and returns from main at once, also with a scheduler
// of its own whose threads still run as main returns. Exit waits for the
// shutdown and for the caches' close: the process ends well (under the
// sanitizers, nothing is read after exit destroyed it) and the next process
// finds the tile in the cache.
TEST_F(ShutdownWaitTest, AProcessThatReturnsFromMainWhileItsServerShutsDownKeepsItsCache) {
  const std::string lookup = service_.Settings(network_).lookup_endpoint_provider("");
  for (const char* mode :
       {"on_layer", "on_done", "held", "client", "client_then", "own_on_done", "own_client_then", "own_client"}) {
    SCOPED_TRACE(mode);
    const std::string mutable_folder = temp_.Join(std::string(mode) + "/mutable");
    const std::string protected_folder = temp_.Join(std::string(mode) + "/protected");
    test::ChildProgram child;
    child.arguments = {TESK_TOOL_SERVER_EXIT_CHILD, mode, lookup, mutable_folder, protected_folder};
    // A sanitizer's report ends the run there: a process that reports a use
    // after free may not get to its exit.
    std::string report;
    const test::WatchedOutcome outcome = test::RunWatchedChild(
        child,
        [&report](const std::string& line) {
          if (!report.empty() || line.find("ERROR: AddressSanitizer") != std::string::npos) {
            report += line + "\n";
          }
          return report.size() > 4096;
        },
        std::chrono::seconds(60));
    EXPECT_FALSE(outcome.killed) << report;
    EXPECT_EQ(outcome.exit_code, 0) << report;

    DataStoreServerSettings settings = settings_;
    settings.cache_settings.disk_path_mutable = mutable_folder;
    settings.cache_settings.disk_path_protected = protected_folder;
    std::unique_ptr<DataStoreServer> reader = MakeServer(settings);
    ASSERT_EQ(reader->Initialize(), Error::kNone);
    const auto added = reader->AddCatalog(kCatalog, Loader(180, false));
    ASSERT_TRUE(added.IsSuccessful());
    EXPECT_TRUE(reader->IsCached(added.GetResult(), TileCacheRequest{root_, kGroup}));
  }
}

// A process calls exit(7) inside a callback of the library: inside
// on_layer, on_done or a client's last Then, each right after letting go of
// its last reference, or inside on_layer with the server in a static that
// the exit itself destroys; with the library's pool or a scheduler of its
// own. The exit never waits for the answer the exiting thread is giving:
// the process ends with its code within seconds, and the next process
// opens the same folders at its first attempt.
TEST_F(ShutdownWaitTest, AProcessThatExitsInsideACallbackEndsWithItsCodeAndLeavesTheFoldersFree) {
  for (const std::string mode :
       {"on_layer", "on_done", "client_then", "static", "own_on_layer", "own_on_done", "own_client_then", "own_static"}) {
    SCOPED_TRACE(mode);
    ExpectAnExitWithItsCode(TESK_TOOL_SERVER_EXIT_CHILD, mode);
  }
}

}  // namespace shutdown_wait_test
}  // namespace
}  // namespace tesk::quellan::datastore::catalog_manager_test
