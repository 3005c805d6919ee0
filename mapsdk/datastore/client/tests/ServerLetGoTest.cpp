#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "mapsdk/datastore/client/tests/ServerBackedClientFixture.h"
#include "mapsdk/datastore/common/ShutdownHandOver.h"
#include "platform/core/thread/ThreadPoolTaskScheduler.h"
#include "tests/support/CallersTaskScheduler.h"
#include "tests/support/Gate.h"

namespace tesk::quellan::datastore::catalog_manager_test {
namespace {
namespace server_let_go_test {

using Type = ServerLoadRequest::LayerDataType;
using Done = client::ApiResponse<client::ApiNoResult, Error>;
using LoadAnswer = client::ApiResponse<TileLoadResult, Error>;

/// Where the caller lets go of the last of its server and client.
enum class Drop { kOnTheCallersThread, kInsideAClientThen, kInsideAServerOnDone };

/// The caller's copies of its server and the clients built over it are the
/// server's only holders: once the caller let go of all of them, the
/// server's shutdown is owed, and WaitForHandedOver is all a caller needs
/// before it opens the same cache folders again.
class ServerLetGoTest : public ServerBackedClientFixture {
 protected:
  static constexpr int kLoads = 14;

  TileLoadRequest ClientRequest() const {
    TileLoadRequest request;
    request.WithTileKey(root_).WithLayer("B", Type::Encoded);
    return request;
  }

  ServerLoadRequest LayerRequest() const {
    ServerLoadRequest request;
    request.tile_key = root_;
    request.AddLayer(server_handle_, "B", Type::Encoded);
    return request;
  }

  /// Waits for `future`; a program whose answer never comes ends instead of
  /// hanging the suite.
  static void Await(std::future<void> future, const char* what) {
    if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << what << " did not happen within 20 s";
      std::abort();
    }
  }

  /// `count` loads through `client`, each answered through Then; returns
  /// once every Then has run.
  void LoadAndAwait(DataStoreClient& client, int count) {
    auto answered = std::make_shared<std::atomic<int>>(0);
    auto all = std::make_shared<std::promise<void>>();
    for (int i = 0; i < count; ++i) {
      client.Load(ClientRequest()).Then([answered, all, count](LoadAnswer answer) {
        EXPECT_TRUE(answer.IsSuccessful());
        if (answered->fetch_add(1) + 1 == count) {
          all->set_value();
        }
      });
    }
    Await(all->get_future(), "every Then");
  }

  /// One round of the caller's program: a server (made over `settings_`
  /// unless one is there), clients over it, loads whose answers all
  /// arrived; other clients are dropped on threads of their own just
  /// before; then the caller lets go of its client and its server as
  /// `drop` says, waits for handed-over shutdowns and opens a new server
  /// over the same folders, which must initialise at its first attempt.
  void LetGoAndReopen(Drop drop) {
    if (!server_) {
      server_ = MakeInitializedServer();
      const auto added = server_->AddCatalog(kCatalog, Loader(180, false));
      ASSERT_TRUE(added.IsSuccessful());
      server_handle_ = added.GetResult();
    }
    // Other clients, each with a load that may still be on its way when
    // it is dropped.
    std::vector<std::unique_ptr<DataStoreClient>> others;
    for (int i = 0; i < 2; ++i) {
      others.push_back(MakeClient());
      others.back()->Load(ClientRequest()).Then([](LoadAnswer) {});
    }
    auto client = std::make_shared<std::shared_ptr<DataStoreClient>>(MakeClient());
    LoadAndAwait(**client, kLoads);
    std::vector<std::thread> droppers;
    for (auto& other : others) {
      droppers.emplace_back([other = std::move(other)]() mutable { other.reset(); });
    }
    for (std::thread& dropper : droppers) {
      dropper.join();
    }

    auto server = std::make_shared<std::shared_ptr<DataStoreServer>>(std::move(server_));
    auto dropped = std::make_shared<std::promise<void>>();
    switch (drop) {
      case Drop::kOnTheCallersThread:
        client->reset();
        server->reset();
        dropped->set_value();
        break;
      case Drop::kInsideAClientThen:
        server->reset();
        (*client)->Load(ClientRequest()).Then([client, dropped](LoadAnswer) {
          client->reset();
          dropped->set_value();
        });
        break;
      case Drop::kInsideAServerOnDone:
        client->reset();
        (*server)->Load(
            LayerRequest(), [](DataStoreServer::LayerResponse) {},
            [server, dropped](Done) {
              server->reset();
              dropped->set_value();
            },
            client::CancellationContext());
        break;
    }
    Await(dropped->get_future(), "the drop");
    ShutdownHandOver::WaitForHandedOver();
    std::unique_ptr<DataStoreServer> again = MakeServer(settings_);
    ASSERT_EQ(again->Initialize(), Error::kNone);
    again.reset();
    ShutdownHandOver::WaitForHandedOver();
  }
};

// The shape of a caller's program: a server, clients over it, loads whose
// answers all arrived; other clients are dropped on threads of their own
// just before; then the caller lets go of its client and its server, waits
// for handed-over shutdowns and opens a new server over the same folders.
TEST_F(ServerLetGoTest, ANewServerOpensTheFoldersOnceTheCallerLetGoOfServerAndClients) {
  constexpr int kRounds = 50;
  for (const Drop drop : {Drop::kOnTheCallersThread, Drop::kInsideAClientThen, Drop::kInsideAServerOnDone}) {
    for (int round = 0; round < kRounds; ++round) {
      SCOPED_TRACE(testing::Message() << "drop " << static_cast<int>(drop) << ", round " << round);
      LetGoAndReopen(drop);
      if (HasFatalFailure()) {
        return;
      }
    }
  }
}

// The same program with a scheduler of the caller's own, which runs the
// server's tasks bare: a task still unwinding after it delivered the answer
// that dropped the server may hold the caches; the wait lasts until they
// are closed.
TEST_F(ServerLetGoTest, ANewServerOpensTheFoldersAfterTheDropWithASchedulerOfTheCallersOwn) {
  constexpr int kRounds = 5;
  server_.reset();
  ShutdownHandOver::WaitForHandedOver();
  auto scheduler = std::make_shared<test::CallersTaskScheduler>(4);
  settings_.task_scheduler = scheduler;
  for (const Drop drop : {Drop::kOnTheCallersThread, Drop::kInsideAClientThen, Drop::kInsideAServerOnDone}) {
    for (int round = 0; round < kRounds; ++round) {
      SCOPED_TRACE(testing::Message() << "drop " << static_cast<int>(drop) << ", round " << round);
      LetGoAndReopen(drop);
      if (HasFatalFailure()) {
        return;
      }
    }
  }
}

// A caller retries a server that was refused its folders and keeps it:
// server A is refused (the fixture's server B holds the folders); B goes
// and C takes the folders; A's drop then waits for none of C's, while C
// lives and serves; after C's drop a new server opens them at once.
TEST_F(ServerLetGoTest, AKeptServerThatWasRefusedItsFoldersWaitsForNobodysFolders) {
  const auto serves = [this](DataStoreServer& server) {
    auto answered = std::make_shared<std::promise<void>>();
    auto ok = std::make_shared<std::atomic<bool>>(false);
    server.Load(
        LayerRequest(), [ok](DataStoreServer::LayerResponse answer) { ok->store(answer.IsSuccessful()); },
        [answered](Done) { answered->set_value(); }, client::CancellationContext());
    Await(answered->get_future(), "the load's end");
    return ok->load();
  };
  std::unique_ptr<DataStoreServer> refused = MakeServer(settings_);
  ASSERT_EQ(refused->Initialize(), Error::kCacheIO);
  server_.reset();
  test::ReturnsWithin([] { ShutdownHandOver::WaitForHandedOver(); }, "the wait for the holder's drop");
  server_ = MakeInitializedServer();
  const auto added = server_->AddCatalog(kCatalog, Loader(180, false));
  ASSERT_TRUE(added.IsSuccessful());
  server_handle_ = added.GetResult();
  EXPECT_TRUE(serves(*server_));

  refused.reset();
  test::ReturnsWithin([] { ShutdownHandOver::WaitForHandedOver(); }, "the wait after the refused server's drop",
                      std::chrono::seconds(1));
  EXPECT_TRUE(serves(*server_));
  server_.reset();
  ShutdownHandOver::WaitForHandedOver();
  EXPECT_EQ(MakeServer(settings_)->Initialize(), Error::kNone);
}

/// Whose threads run the server's catalog work in the program below.
enum class Pool { kTheLibrarys, kTheCallersOwn };

/// Where the program below lets go of its client and server.
enum class LetGo { kFromMain, kInsideTheClientsAnswer };

// A caller's program, round after round: a server (with a pool of the
// library's that the server alone holds, or a scheduler of the caller's own)
// and a client over it; loads of both whose callbacks capture the server and
// the client, as a caller writes them; once every answer arrived, the drops
// of client and server (from main, or the server first and then the client,
// the server's last holder, inside its last answer); WaitForHandedOver; and
// the next round's server over the same folders, which must initialise at
// its first attempt. The callbacks still run, or are still held, as main
// lets go: the last reference may go on any thread, inside an answer or as
// the client lets go of its server; the wait covers it and its folders.
TEST_F(ServerLetGoTest, EveryRoundsNewServerOpensTheFoldersAtItsFirstAttempt) {
  constexpr int kRounds = 20;
  server_.reset();
  ShutdownHandOver::WaitForHandedOver();
  auto own = std::make_shared<test::CallersTaskScheduler>(4);
  for (const Pool pool : {Pool::kTheLibrarys, Pool::kTheCallersOwn}) {
    for (const LetGo let_go : {LetGo::kFromMain, LetGo::kInsideTheClientsAnswer}) {
      for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(testing::Message() << "pool " << static_cast<int>(pool) << ", drop "
                                        << static_cast<int>(let_go) << ", round " << round);
        DataStoreServerSettings settings = settings_;
        settings.task_scheduler = pool == Pool::kTheCallersOwn
                                      ? std::shared_ptr<thread::TaskScheduler>(own)
                                      : std::make_shared<thread::ThreadPoolTaskScheduler>(2);
        auto server = std::make_shared<DataStoreServer>(std::move(settings));
        ASSERT_EQ(server->Initialize(), Error::kNone) << "the folders were still held after the last round's wait";
        const auto added = server->AddCatalog(kCatalog, Loader(180, false));
        ASSERT_TRUE(added.IsSuccessful());
        server_ = server;
        server_handle_ = added.GetResult();
        std::shared_ptr<DataStoreClient> client = MakeClient();
        server_.reset();
        auto answered = std::make_shared<std::atomic<int>>(0);
        auto all = std::make_shared<std::promise<void>>();
        if (let_go == LetGo::kFromMain) {
          const auto count = [answered, all] {
            if (answered->fetch_add(1) + 1 == 2 * kLoads) {
              all->set_value();
            }
          };
          for (int i = 0; i < kLoads; ++i) {
            client->Load(ClientRequest()).Then([client, count](LoadAnswer answer) {
              EXPECT_TRUE(answer.IsSuccessful());
              count();
            });
            server->Load(
                LayerRequest(),
                [server](DataStoreServer::LayerResponse answer) { EXPECT_TRUE(answer.IsSuccessful()); },
                [server, count](Done) { count(); }, client::CancellationContext());
          }
          Await(all->get_future(), "every answer");
          client.reset();
          server.reset();
        } else {
          server.reset();
          auto holder = std::make_shared<std::shared_ptr<DataStoreClient>>(std::move(client));
          for (int i = 0; i < kLoads; ++i) {
            (*holder)->Load(ClientRequest()).Then([holder, all, answered](LoadAnswer answer) {
              EXPECT_TRUE(answer.IsSuccessful());
              if (answered->fetch_add(1) + 1 == kLoads) {
                holder->reset();
                all->set_value();
              }
            });
          }
          Await(all->get_future(), "the drop inside the last answer");
        }
        ShutdownHandOver::WaitForHandedOver();
      }
    }
  }
  DataStoreServerSettings settings = settings_;
  std::unique_ptr<DataStoreServer> last = MakeServer(settings);
  EXPECT_EQ(last->Initialize(), Error::kNone);
}

}  // namespace server_let_go_test
}  // namespace
}  // namespace tesk::quellan::datastore::catalog_manager_test
