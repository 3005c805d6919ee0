// A program that caches a tile through a data-store server with immediate
// flushes off, lets go of the server in one of the ways a caller may, and
// returns from main at once: whatever the server's shutdown still had to do
// must be done before the process ends, so the next process finds the tile.
//
//   server_exit_child <mode> <lookup endpoint> <mutable folder> <protected folder>
//     on_layer: the load's first on_layer drops the last server reference.
//     held: after the load, main drops the server while another thread is
//       inside a server call that is delivering its answer, then lets that
//       thread go on and returns.
//     client: a client over the server loads the tile 14 times; once every
//       answer has arrived, main drops the client, then the server.
//     client_then: as client, but the last load's answer drops the client,
//       the server's last holder, inside its Then.
//     on_done: the load's on_done drops the last server reference.
//     prefetch, update, removal (over the update catalog at 7, group "A"):
//       the answer of PrefetchMapRegions of region 1, of UpdateMapRegions to
//       8 after that prefetch, or of RemoveMapRegions of region 1 after it,
//       drops the last server reference.
//     static (with exit only): the server stays in a static that the exit
//       destroys; the first on_layer calls exit.
//     A mode prefixed "own_" runs the server on a scheduler of the
//     program's own (threads over one queue, nothing of the library's)
//     that lives until the process ends.
//     Exit 0 once main returns; 1 when the tile could not be loaded or an
//     offline answer was a failure.
//
//   server_exit_child <mode> <lookup endpoint> <mutable folder> <protected folder> exit
//     The same, but the callback that drops the last reference (on_layer,
//     on_done, the client's last Then, the prefetch's or the update's
//     answer) then calls exit(7) at once; the server modes issue 12 loads
//     and the first callback does it. main never returns by itself.

#include <atomic>
#include <cstdlib>
#include <chrono>
#include <future>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "mapsdk/datastore/client/DataStoreClient.h"
#include "mapsdk/datastore/server/DataStoreServer.h"
#include "platform/core/client/TeskClientSettingsFactory.h"
#include "mapsdk/offline/manager/AbstractCacheUpdateManager.h"
#include "platform/core/thread/ThreadPoolTaskScheduler.h"
#include "tests/support/CallersTaskScheduler.h"
#include "tests/support/Gate.h"

namespace {

using tesk::quellan::datastore::DataStoreServer;
using tesk::quellan::datastore::Error;
using Done = tesk::client::ApiResponse<tesk::client::ApiNoResult, Error>;

constexpr char kCatalog[] = "vkn:local:data::acct:roads";
constexpr int kExitCode = 7;

// Built before main, so they outlast everything the exit waits for.
std::atomic<bool> g_exit_inside{false};
std::atomic<bool> g_exiting{false};

// Lets go inside a callback as `drop` does. With "exit" only the first
// callback that gets here lets go, and then ends the process with its code.
template <typename Drop>
void LetGoInside(Drop&& drop) {
  if (!g_exit_inside.load()) {
    drop();
    return;
  }
  if (!g_exiting.exchange(true)) {
    drop();
    std::exit(kExitCode);
  }
}

// Built before main, so they outlast everything the exit waits for.
tesk::test::Gate g_held;
tesk::test::Gate g_release;
tesk::test::Gate g_issued;
// Destroyed by the exit (before the gates its callbacks use), after the exit
// handlers registered later.
std::shared_ptr<DataStoreServer> g_static_server;

// Loads through a client, the way an application does, and lets go of
// client and server without waiting for anything.
int RunClient(bool drop_inside_then, std::shared_ptr<std::shared_ptr<DataStoreServer>> server) {
  using tesk::quellan::datastore::DataStoreClient;
  using LoadAnswer = tesk::client::ApiResponse<tesk::quellan::datastore::TileLoadResult, Error>;
  constexpr int kLoads = 14;
  auto client = std::make_shared<std::shared_ptr<DataStoreClient>>(
      std::make_shared<DataStoreClient>(*server, tesk::quellan::datastore::DataStoreClientSettings{64}));
  tesk::quellan::datastore::ClientCatalogSettings catalog;
  catalog.version = 180;
  if (!(*client)->AddCatalog(kCatalog, std::move(catalog)).IsSuccessful()) {
    std::cerr << "add client catalog failed" << std::endl;
    return 1;
  }
  if (drop_inside_then) {
    server->reset();
  }
  tesk::quellan::datastore::TileLoadRequest request;
  request.WithTileKey(tesk::geo::TileKey(300, 400, 10))
      .WithLayer("B", tesk::quellan::datastore::ServerLoadRequest::LayerDataType::Encoded);
  auto loaded = std::make_shared<std::promise<bool>>();
  auto answered = std::make_shared<std::atomic<int>>(0);
  auto succeeded = std::make_shared<std::atomic<bool>>(true);
  for (int i = 0; i < kLoads; ++i) {
    (*client)->Load(request).Then([client, loaded, answered, succeeded, drop_inside_then](LoadAnswer answer) {
      if (!answer.IsSuccessful() || answer.GetResult().empty() || !answer.GetResult()[0].IsSuccessful()) {
        succeeded->store(false);
      }
      if (answered->fetch_add(1) + 1 == kLoads) {
        if (drop_inside_then) {
          LetGoInside([&client] { client->reset(); });
        }
        loaded->set_value(succeeded->load());
      }
    });
  }
  if (!loaded->get_future().get()) {
    std::cerr << "the tile did not load" << std::endl;
    return 1;
  }
  client->reset();
  server->reset();
  return 0;
}

// Installs region 1 and, for `mode` update or removal, updates or removes
// it; the last answer drops the server's last reference.
int RunOffline(const std::string& mode, std::shared_ptr<std::shared_ptr<DataStoreServer>> server) {
  using Manager = tesk::quellan::datastore::AbstractCacheUpdateManager;
  tesk::quellan::datastore::AddCatalogSettings catalog;
  catalog.version = 7;
  catalog.prewarm_catalog = false;
  const auto added = (*server)->AddCatalog(kCatalog, catalog);
  Manager* manager = (*server)->GetCacheUpdateManager();
  if (!added.IsSuccessful() || manager == nullptr) {
    std::cerr << "add catalog failed" << std::endl;
    return 1;
  }
  const tesk::quellan::datastore::CatalogHandle handle = added.GetResult();
  std::promise<bool> read;
  manager->GetMapRegions(handle, [&read](Manager::MapRegionsResponse answer) { read.set_value(answer.IsSuccessful()); });
  if (!read.get_future().get()) {
    std::cerr << "the regions did not read" << std::endl;
    return 1;
  }
  tesk::quellan::datastore::MapRegionsPrefetchRequest region;
  region.region_ids = {1};
  region.layer_groups = {"A"};
  auto answered = std::make_shared<std::promise<bool>>();
  const auto drop = [server, answered](bool succeeded) {
    LetGoInside([&server] { server->reset(); });
    answered->set_value(succeeded);
  };
  if (mode == "prefetch") {
    manager->PrefetchMapRegions(
        handle, region, [drop](Manager::PrefetchResponse answer) { drop(answer.IsSuccessful()); }, nullptr);
    return answered->get_future().get() ? 0 : 1;
  }
  std::promise<bool> installed;
  manager->PrefetchMapRegions(
      handle, region, [&installed](Manager::PrefetchResponse answer) { installed.set_value(answer.IsSuccessful()); },
      nullptr);
  if (!installed.get_future().get()) {
    std::cerr << "the region did not install" << std::endl;
    return 1;
  }
  if (mode == "update") {
    tesk::quellan::datastore::MapRegionsUpdateRequest request;
    request.target_version = 8;
    request.task_count = 1;
    manager->UpdateMapRegions(
        handle, request, [drop](Manager::UpdateResponse answer) { drop(answer.IsSuccessful()); }, nullptr);
  } else {
    manager->RemoveMapRegions(handle, {1},
                              [drop](Manager::RemoveMapRegionsResponse answer) { drop(answer.IsSuccessful()); });
  }
  return answered->get_future().get() ? 0 : 1;
}

int Run(std::string mode, const std::string& lookup, const std::string& mutable_folder,
        const std::string& protected_folder) {
  tesk::quellan::datastore::DataStoreServerSettings settings;
  if (mode.rfind("own_", 0) == 0) {
    mode = mode.substr(4);
    // Never destroyed: a program's scheduler that lives as long as the
    // process, whose threads may still run the server's tasks as main
    // returns.
    static auto* const scheduler = new std::shared_ptr<tesk::thread::TaskScheduler>(
        std::make_shared<tesk::test::CallersTaskScheduler>(3));
    settings.task_scheduler = *scheduler;
  } else {
    settings.task_scheduler = std::make_shared<tesk::thread::ThreadPoolTaskScheduler>(2);
  }
  const bool offline = mode == "prefetch" || mode == "update" || mode == "removal";
  // A prefetch downloads several bundles at once.
  settings.network = tesk::client::TeskClientSettingsFactory::CreateDefaultNetworkRequestHandler(offline ? 16 : 2);
  settings.lookup_endpoint_provider = [lookup](const std::string&) { return lookup; };
  settings.retry_settings.max_attempts = 0;
  settings.cache_settings.disk_path_mutable = mutable_folder;
  settings.cache_settings.disk_path_protected = protected_folder;
  settings.cache_settings.enforce_immediate_flush = false;
  auto server = std::make_shared<std::shared_ptr<DataStoreServer>>(std::make_shared<DataStoreServer>(settings));
  if ((*server)->Initialize() != Error::kNone) {
    std::cerr << "initialize failed" << std::endl;
    return 1;
  }
  if (offline) {
    return RunOffline(mode, std::move(server));
  }
  tesk::quellan::datastore::AddCatalogSettings catalog;
  catalog.version = 180;
  catalog.default_cache_expiration = 2592000;
  catalog.prewarm_catalog = false;
  const auto added = (*server)->AddCatalog(kCatalog, catalog);
  if (!added.IsSuccessful()) {
    std::cerr << "add catalog failed" << std::endl;
    return 1;
  }
  if (mode == "client" || mode == "client_then") {
    return RunClient(mode == "client_then", std::move(server));
  }
  tesk::quellan::datastore::ServerLoadRequest request;
  request.tile_key = tesk::geo::TileKey(300, 400, 10);
  request.AddLayer(added.GetResult(), "B", tesk::quellan::datastore::ServerLoadRequest::LayerDataType::Encoded);

  const bool kept_in_static = mode == "static";
  const bool drop_inside = mode == "on_layer";
  const bool drop_at_end = mode == "on_done";
  if (kept_in_static) {
    g_static_server = std::move(*server);
  }
  auto loaded = std::make_shared<std::promise<bool>>();
  auto answered = std::make_shared<std::atomic<bool>>(false);
  {
    // main's own reference while it issues the loads; the callbacks go on
    // once it is gone.
    std::shared_ptr<DataStoreServer> issuing = kept_in_static ? g_static_server : *server;
    for (int i = 0; i < (g_exit_inside.load() ? 12 : 1); ++i) {
      issuing->Load(
          request,
          [server, drop_inside, kept_in_static, answered](DataStoreServer::LayerResponse answer) {
            g_issued.Wait();
            answered->store(answer.IsSuccessful());
            if (drop_inside) {
              LetGoInside([&server] { server->reset(); });
            } else if (kept_in_static) {
              LetGoInside([] {});
            }
          },
          [server, drop_at_end, loaded, answered, i](Done) {
            g_issued.Wait();
            if (drop_at_end) {
              LetGoInside([&server] { server->reset(); });
            }
            if (i == 0) {
              loaded->set_value(answered->load());
            }
          },
          tesk::client::CancellationContext());
    }
  }
  g_issued.Open();
  if (!loaded->get_future().get()) {
    std::cerr << "the tile did not load" << std::endl;
    return 1;
  }
  if (drop_inside || drop_at_end || kept_in_static) {
    return 0;
  }
  // An invalid load answers inside its call: the call holds the server on
  // that thread while the caller lets go.
  DataStoreServer* const call = server->get();
  std::thread([call] {
    call->Load(
        tesk::quellan::datastore::ServerLoadRequest{}, [](DataStoreServer::LayerResponse) {},
        [](Done) {
          g_held.Open();
          g_release.Wait(std::chrono::minutes(1));
        },
        tesk::client::CancellationContext());
  }).detach();
  if (!g_held.Wait()) {
    return 1;
  }
  server->reset();
  g_release.Open();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool exit_inside = argc == 6 && std::string(argv[5]) == "exit";
  if (argc != 5 && !exit_inside) {
    std::cerr << "usage: server_exit_child "
                 "[own_]<on_layer|on_done|held|client|client_then|prefetch|update|removal|static> "
                 "<lookup endpoint> <mutable folder> <protected folder> [exit]"
              << std::endl;
    return 2;
  }
  g_exit_inside.store(exit_inside);
  const int code = Run(argv[1], argv[2], argv[3], argv[4]);
  // The exit comes from a callback: main waits for it, also when the
  // answers that the exit's shutdown cancelled made Run fail; a second exit
  // beside the first would be undefined.
  if (exit_inside && (code == 0 || g_exiting.load())) {
    for (;;) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
  }
  return code;
}
